#include "platform/instance_lock.hpp"

#include <windows.h>

#include "platform/win/wide.hpp"

namespace omra::platform {

void InstanceLock::CloseHandle::operator()(void* handle) const {
  if (handle != nullptr) ::CloseHandle(handle);
}

InstanceLock InstanceLock::acquire(std::string_view name) {
  // Not inheritable: a started game must not keep the name alive after the launcher.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, win::widen(name).c_str());
  const DWORD error = ::GetLastError();
  if (mutex == nullptr) return InstanceLock(InstanceLockState::unavailable, Handle());
  // Either way this instance keeps a handle, so the name lives on while any launcher runs.
  return InstanceLock(error == ERROR_ALREADY_EXISTS ? InstanceLockState::held_elsewhere
                                                    : InstanceLockState::acquired,
                      Handle(mutex));
}

void InstanceLock::keep_until_exit() { (void)handle_.release(); }

}  // namespace omra::platform
