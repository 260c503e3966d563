#include "OrbCommon/ShellLinkImage.h"

#include <cstdint>

#include "Platform/Text/CodePage.h"

namespace OrbCommon {

namespace {

constexpr std::uint32_t kHeaderSize = 0x4C;
// {00021401-0000-0000-C000-000000000046} in its stored byte order.
constexpr unsigned char kLinkClassId[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr std::uint32_t kHasLinkInfo = 0x2;
constexpr std::uint32_t kHasName = 0x4;
constexpr std::uint32_t kIsUnicode = 0x80;
constexpr std::uint32_t kShowNormal = 1;
// The link information's header with the offsets of the UTF-16 paths.
constexpr std::uint32_t kLinkInfoHeaderSize = 0x24;
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr std::uint32_t kDriveFixed = 3;
constexpr std::uint32_t kVolumeIdSize = 0x11;  // the fields and an empty label

void Put16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void Put32(std::string& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

std::string Utf16Le(std::u16string_view text) { return Platform::Utf16ToUtf16LeBytes(text); }

}  // namespace

std::string MakeShellLinkImage(const CString& targetPath, const CString& description) {
  const std::u16string_view target = targetPath.View();
  if (target.empty()) return std::string();
  const std::u16string_view name = description.View();

  std::string out;
  Put32(out, kHeaderSize);
  out.append(reinterpret_cast<const char*>(kLinkClassId), sizeof kLinkClassId);
  Put32(out, kHasLinkInfo | kIsUnicode | (name.empty() ? 0 : kHasName));
  Put32(out, 0);  // attributes of the target: none known
  for (int i = 0; i < 6; ++i) Put32(out, 0);  // creation, access and write times
  Put32(out, 0);  // file size
  Put32(out, 0);  // icon index
  Put32(out, kShowNormal);
  Put16(out, 0);  // hot key
  out.append(10, '\0');

  // Link information: the volume, the local path in the code page, an empty
  // common suffix, then the same two in UTF-16.
  const std::string ansiPath = Platform::Utf16ToAnsi(target) + '\0';
  const std::string widePath = Utf16Le(target) + std::string(2, '\0');
  const std::uint32_t volumeAt = kLinkInfoHeaderSize;
  const std::uint32_t localAt = volumeAt + kVolumeIdSize;
  const std::uint32_t suffixAt = localAt + static_cast<std::uint32_t>(ansiPath.size());
  const std::uint32_t wideLocalAt = suffixAt + 1;
  const std::uint32_t wideSuffixAt = wideLocalAt + static_cast<std::uint32_t>(widePath.size());
  const std::uint32_t infoSize = wideSuffixAt + 2;
  Put32(out, infoSize);
  Put32(out, kLinkInfoHeaderSize);
  Put32(out, kVolumeIdAndLocalBasePath);
  Put32(out, volumeAt);
  Put32(out, localAt);
  Put32(out, 0);  // no network location
  Put32(out, suffixAt);
  Put32(out, wideLocalAt);
  Put32(out, wideSuffixAt);
  Put32(out, kVolumeIdSize);
  Put32(out, kDriveFixed);
  Put32(out, 0);     // serial number
  Put32(out, 0x10);  // label offset
  out.push_back('\0');
  out += ansiPath;
  out.push_back('\0');
  out += widePath;
  out.append(2, '\0');

  if (!name.empty()) {
    Put16(out, static_cast<std::uint32_t>(name.size()));
    out += Utf16Le(name);
  }
  Put32(out, 0);  // the end of the extra data
  return out;
}

}  // namespace OrbCommon
