// Reads the executable's resources back through the Windows calls that Explorer and the
// loader use, from a program that links the same resource object as the launcher.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "omra/build_settings.hpp"
#include "webview/embedded_assets.hpp"

namespace {

// The first call has no buffer and returns the length in UTF-16 units; the second fills the
// string. The input length is passed explicitly, so no terminator is counted. Empty input returns
// early because MultiByteToWideChar fails on a length of zero, and malformed UTF-8 gives an empty
// string.
std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                              static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      out.data(), n);
  return out;
}

// Returns the version block of the running program, or an empty vector when there is none or it
// cannot be read. The version calls take a file path, so the program first asks for its own.
std::vector<std::byte> own_version_info() {
  std::wstring exe(MAX_PATH, L'\0');
  DWORD len = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
  exe.resize(len);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  std::vector<std::byte> block(size);
  if (size == 0 || !GetFileVersionInfoW(exe.c_str(), 0, size, block.data())) block.clear();
  return block;
}

// The key in the query is language 0000 followed by code page 04B0, the same pair that the
// translation entry must hold. VerQueryValueW returns a pointer into the block, so the text is
// copied out.
std::optional<std::wstring> version_string(std::vector<std::byte>& block, const wchar_t* name) {
  std::wstring query = std::wstring(L"\\StringFileInfo\\000004B0\\") + name;
  void* value = nullptr;
  UINT chars = 0;
  if (!VerQueryValueW(block.data(), query.c_str(), &value, &chars) || value == nullptr)
    return std::nullopt;
  // The reported length can include the terminator, which must go before the text is compared.
  std::wstring text(static_cast<const wchar_t*>(value), chars);
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

// The view points into the loaded module itself, so nothing is copied or freed. It is empty when
// the resource does not exist.
std::string_view resource_bytes(LPCWSTR name, LPCWSTR type) {
  HRSRC found = FindResourceW(nullptr, name, type);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(nullptr, found);
  return {static_cast<const char*>(LockResource(loaded)), SizeofResource(nullptr, found)};
}

// PNG stores its integers with the highest byte first: 00 00 01 00 gives 256. Going through
// unsigned char keeps bytes from 0x80 up from being sign-extended. The caller must make sure that
// four bytes follow the offset.
std::uint32_t big_endian_u32(std::string_view bytes, std::size_t at) {
  auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i]));
  };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

TEST(VersionResource, FixedPartGivesTheVersionAndAnApplicationForWindowsNt) {
  auto block = own_version_info();
  ASSERT_FALSE(block.empty()) << "no version information, error " << GetLastError();
  void* value = nullptr;
  UINT size = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &size));
  ASSERT_EQ(size, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO info;
  std::memcpy(&info, value, sizeof info);
  EXPECT_EQ(info.dwSignature, 0xFEEF04BDu);

  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(omra::build_settings::version, "%u.%u.%u", &major, &minor, &patch), 3);
  // Each half holds two 16-bit numbers. Version 0.1.24 gives 0 << 16 | 1 = 1 here and 24 << 16 =
  // 0x180000 below, with the fourth number left at zero.
  EXPECT_EQ(info.dwFileVersionMS, major << 16 | minor);
  EXPECT_EQ(info.dwFileVersionLS, patch << 16);
  EXPECT_EQ(info.dwProductVersionMS, info.dwFileVersionMS);
  EXPECT_EQ(info.dwProductVersionLS, info.dwFileVersionLS);
  // Only the bits set in the mask are meaningful, so the others are removed first.
  EXPECT_EQ(info.dwFileFlags & info.dwFileFlagsMask, 0u);
  EXPECT_EQ(info.dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(info.dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(VersionResource, OneNeutralUtf16StringTableWithTheBuildSettings) {
  auto block = own_version_info();
  ASSERT_FALSE(block.empty());
  void* value = nullptr;
  UINT size = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &size));
  // One language and code page pair takes 4 bytes; a second string table listed here would make it
  // 8.
  ASSERT_EQ(size, 4u);
  std::array<WORD, 2> translation{};
  std::memcpy(translation.data(), value, 4);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 0x04B0);

  std::wstring product = widen(omra::build_settings::product_name);
  std::wstring version = widen(omra::build_settings::version);
  std::wstring publisher = widen(omra::build_settings::publisher);
  struct Expected {
    const char* name;
    std::wstring text;
  };
  for (const Expected& e : {Expected{"ProductName", product}, Expected{"FileDescription", product},
                            Expected{"FileVersion", version}, Expected{"ProductVersion", version},
                            Expected{"CompanyName", publisher}}) {
    EXPECT_EQ(version_string(block, widen(e.name).c_str()), e.text) << e.name;
  }
  auto legal = version_string(block, L"LegalCopyright");
  ASSERT_TRUE(legal.has_value());
  EXPECT_NE(legal->find(publisher), std::wstring::npos);
  EXPECT_EQ(legal->front(), L'\u00A9') << "the copyright sign must survive as UTF-16";
}

// The wide forms of RT_GROUP_ICON and RT_ICON (the headers give the narrow ones here).
const LPCWSTR group_icon_type = MAKEINTRESOURCEW(14);
const LPCWSTR icon_type = MAKEINTRESOURCEW(3);

#pragma pack(push, 2)
// The packing matches the stored layout: 4 + 2 + 2 + 4 + 2 = 14 bytes. With natural alignment the
// size would be 16, and each entry after the first would be read from the wrong place.
struct GroupIconEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(IconGroup, SixPngImagesInTheLoadersOrderAndTheFirstIsTheWindowIcon) {
  std::string_view group = resource_bytes(MAKEINTRESOURCEW(32512), group_icon_type);
  ASSERT_GE(group.size(), 6u);
  WORD count = 0;
  // The group starts with three 16-bit fields, the last of which is the count, so the entries
  // begin at byte 6.
  std::memcpy(&count, group.data() + 4, 2);
  ASSERT_EQ(count, 6);
  ASSERT_EQ(group.size(), 6u + 6u * sizeof(GroupIconEntry));

  constexpr std::array<unsigned, 6> sides{32, 16, 24, 48, 64, 256};
  constexpr std::string_view png_signature("\x89PNG\r\n\x1a\n", 8);
  for (std::size_t i = 0; i < sides.size(); ++i) {
    GroupIconEntry entry;
    std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
    // The width is a single byte, so 256 is stored as 0, which is what 256 % 256 gives.
    EXPECT_EQ(entry.width, sides[i] % 256) << "image " << i;
    EXPECT_EQ(entry.bit_count, 32) << "image " << i;
    // The directory entry holds only an id; the picture is a separate resource found by it.
    std::string_view image = resource_bytes(MAKEINTRESOURCEW(entry.id), icon_type);
    ASSERT_EQ(image.size(), entry.bytes) << "image " << i;
    ASSERT_TRUE(image.starts_with(png_signature)) << "image " << i << " is not stored as PNG";
    // An 8-byte signature, a 4-byte length and the 4-byte IHDR tag come first, so the width is at
    // 16, the height at 20, the bit depth at 24 and the colour type at 25.
    EXPECT_EQ(big_endian_u32(image, 16), sides[i]) << "image " << i;
    EXPECT_EQ(big_endian_u32(image, 20), sides[i]) << "image " << i;
    EXPECT_EQ(image[24], 8) << "image " << i;  // 8 bits per channel
    EXPECT_EQ(image[25], 6) << "image " << i;  // RGBA
    if (i == 0) {
      EXPECT_EQ(image, omra::webview::embedded_window_icon());
    }
  }

  // The loader picks the images by size; the 48-pixel one must be what it hands out.
  HICON icon = static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(32512), IMAGE_ICON, 48, 48, 0));
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  BITMAP bitmap{};
  GetObjectW(info.hbmColor, sizeof bitmap, &bitmap);
  EXPECT_EQ(bitmap.bmWidth, 48);
  // GetIconInfo creates both bitmaps for the caller, who must delete them apart from the icon
  // itself.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
}

TEST(Manifest, OnlyTheCommonControlsDependencyNoExecutionLevelNoDpiAwareness) {
  // Resource type 24 is a manifest, and id 1 is the one Windows applies to a program when it
  // starts.
  std::string_view manifest = resource_bytes(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_FALSE(manifest.empty());
  std::string text(manifest);
  for (std::string_view wanted :
       {"name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"", "type=\"win32\"",
        "processorArchitecture=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\""}) {
    EXPECT_NE(text.find(wanted), std::string::npos) << wanted;
  }
  auto count = [&](std::string_view word) {
    std::size_t n = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<dependentAssembly>"), 1u);
  EXPECT_EQ(count("requestedExecutionLevel"), 0u);
  // A plain substring search, so this also catches dpiAwareness.
  EXPECT_EQ(count("dpiAware"), 0u);
  EXPECT_EQ(resource_bytes(MAKEINTRESOURCEW(2), MAKEINTRESOURCEW(24)), std::string_view{})
      << "a second manifest";
}

}  // namespace
