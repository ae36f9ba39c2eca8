/*
 * Finds an X11 window by its exact title and asks for it to be shown in front.
 * activate_window_titled opens its own display connection, interns the atoms, walks the candidate
 * windows and compares titles until one matches. That window is mapped if it is minimised, raised,
 * and named in an activation message to the window manager. Since windows can disappear at any
 * moment, X errors are ignored from before the first query until the final sync.
 */
#include "platform/window_activation/window_activation.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <optional>
#include <string>
#include <vector>

namespace omra::platform {

namespace {

// Windows may vanish while we look at them; such errors only mean "not this one".
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

struct Atoms {
  Atom client_list, net_wm_name, utf8_string, wm_state, net_wm_state, net_wm_state_hidden,
      net_active_window;
  explicit Atoms(Display* d)
      : client_list(XInternAtom(d, "_NET_CLIENT_LIST", False)),
        net_wm_name(XInternAtom(d, "_NET_WM_NAME", False)),
        utf8_string(XInternAtom(d, "UTF8_STRING", False)),
        wm_state(XInternAtom(d, "WM_STATE", False)),
        net_wm_state(XInternAtom(d, "_NET_WM_STATE", False)),
        net_wm_state_hidden(XInternAtom(d, "_NET_WM_STATE_HIDDEN", False)),
        net_active_window(XInternAtom(d, "_NET_ACTIVE_WINDOW", False)) {}
};

// Owns the buffer Xlib allocates for a property. Use a fresh one for each query and do not copy
// it: a second query would lose the first buffer, and a copy would free it twice.
struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;
  ~Property() {
    if (data) XFree(data);
  }
};

// Reads at most 65536 units of 32 bits, or 256 KiB; the rest of a longer value is dropped. True
// can still come with a count of zero or an unexpected format, so callers check those themselves.
bool get_property(Display* d, Window w, Atom name, Atom type, Property& out) {
  unsigned long after = 0;
  int r = XGetWindowProperty(d, w, name, 0, 1 << 16, False, type, &out.type, &out.format,
                             &out.count, &after, &out.data);
  return r == Success && out.data != nullptr && out.type != None;
}

std::vector<Window> long_list(const Property& p) {
  std::vector<Window> out;
  if (p.format != 32) return out;
  // Format 32 data come as an array of longs whatever the size of long.
  auto* items = reinterpret_cast<const unsigned long*>(p.data);
  out.assign(items, items + p.count);
  return out;
}

std::string latin1_to_utf8(const unsigned char* s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Latin-1 codes equal the Unicode code points, so two bytes are enough: 0xE9 becomes 0xC3
      // 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Prefers the UTF-8 title of _NET_WM_NAME and falls back to the older WM_NAME, converted according
// to its encoding. Nothing is returned when neither can be read.
std::optional<std::string> window_title(Display* d, Window w, const Atoms& atoms) {
  {
    Property p;
    if (get_property(d, w, atoms.net_wm_name, atoms.utf8_string, p) && p.format == 8)
      return std::string(reinterpret_cast<const char*>(p.data), p.count);
  }
  XTextProperty tp{};
  if (!XGetWMName(d, w, &tp) || !tp.value) return std::nullopt;
  std::optional<std::string> title;
  if (tp.encoding == XA_STRING && tp.format == 8) {
    title = latin1_to_utf8(tp.value, tp.nitems);
  } else if (tp.encoding == atoms.utf8_string && tp.format == 8) {
    title = std::string(reinterpret_cast<const char*>(tp.value), tp.nitems);
  } else {
    char** list = nullptr;
    int n = 0;
    // A positive result counts characters that could not be converted and is still usable;
    // failures are negative.
    if (Xutf8TextPropertyToTextList(d, &tp, &list, &n) >= Success && list) {
      std::string joined;
      for (int i = 0; i < n; ++i) joined += list[i];
      title = joined;
      XFreeStringList(list);
    }
  }
  XFree(tp.value);
  return title;
}

// The managed client windows when a window manager lists them; otherwise the children of
// the root and their children (frames hold the client one level down).
std::vector<Window> top_level_windows(Display* d, Window root, const Atoms& atoms) {
  {
    Property p;
    if (get_property(d, root, atoms.client_list, XA_WINDOW, p)) {
      auto list = long_list(p);
      if (!list.empty()) return list;
    }
  }
  std::vector<Window> out;
  Window r = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, root, &r, &parent, &children, &n)) return out;
  for (unsigned int i = 0; i < n; ++i) out.push_back(children[i]);
  if (children) XFree(children);
  // Fixed before the loop, since the list grows while it runs; otherwise the search would go on
  // below the second level. A window that has vanished fails its query and adds nothing.
  std::size_t top = out.size();
  for (std::size_t i = 0; i < top; ++i) {
    Window* inner = nullptr;
    unsigned int m = 0;
    if (XQueryTree(d, out[i], &r, &parent, &inner, &m)) {
      for (unsigned int j = 0; j < m; ++j) out.push_back(inner[j]);
      if (inner) XFree(inner);
    }
  }
  return out;
}

// Checks the ICCCM state first, then the hidden flag of the window manager's own state list;
// either one is enough.
bool is_minimised(Display* d, Window w, const Atoms& atoms) {
  {
    Property p;
    if (get_property(d, w, atoms.wm_state, atoms.wm_state, p) && p.format == 32 && p.count >= 1) {
      if (reinterpret_cast<const unsigned long*>(p.data)[0] == IconicState) return true;
    }
  }
  Property p;
  if (get_property(d, w, atoms.net_wm_state, XA_ATOM, p)) {
    for (Window a : long_list(p))
      if (a == atoms.net_wm_state_hidden) return true;
  }
  return false;
}

void request_activation(Display* d, Window root, Window w, const Atoms& atoms) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = atoms.net_active_window;
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // the request comes from a tool acting for the user
  ev.xclient.data.l[1] = CurrentTime;
  ev.xclient.data.l[2] = 0;
  // Sent to the root window with the substructure masks, because that is where a window manager
  // listens for such requests.
  XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

}  // namespace

bool activate_window_titled(std::string_view title) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  // Xlib's default handler ends the process on an error such as a window that no longer exists.
  // The handler is shared by the whole process, so the previous one is put back below.
  auto previous = XSetErrorHandler(ignore_x_errors);
  Atoms atoms(d);
  Window root = DefaultRootWindow(d);

  std::optional<Window> found;
  for (Window w : top_level_windows(d, root, atoms)) {
    auto t = window_title(d, w, atoms);
    if (t && *t == title) {
      found = w;
      break;
    }
  }
  if (found) {
    // Mapping an iconic window is how a client asks for it back; the activation request
    // then brings it to the front under a window manager.
    if (is_minimised(d, *found, atoms)) XMapRaised(d, *found);
    XRaiseWindow(d, *found);
    request_activation(d, root, *found, atoms);
  }
  // Requests are buffered and their errors arrive later. The sync sends them and collects those
  // errors while they are still ignored; restoring the handler first could let one reach the
  // previous handler.
  XSync(d, False);
  XSetErrorHandler(previous);
  XCloseDisplay(d);
  // True means a window with the title was found, not that the window manager granted the
  // activation.
  return found.has_value();
}

}  // namespace omra::platform
