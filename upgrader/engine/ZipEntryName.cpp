#include "upgrader/engine/ZipEntryName.h"

#include <sys/stat.h>

#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipCommon.h>

#include <cctype>
#include <istream>
#include <string_view>

namespace {

// Read from the entry's central directory record: byte 5 is the system
// that made it (3 for Unix), bytes 38-41 its external attributes, whose
// upper half holds a Unix file mode.
bool IsLink(const Poco::Zip::ZipFileInfo& info) {
  const std::string record = info.createHeader();
  if (record.size() < 42) return true;
  const auto byte = [&record](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(record[i])); };
  if (byte(5) != 3) return false;
  const std::uint32_t attributes = byte(38) | byte(39) << 8 | byte(40) << 16 | byte(41) << 24;
  return ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

}  // namespace

bool IsSafeZipEntryName(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  if (name.find('\0') != std::string::npos || name.find('\\') != std::string::npos) return false;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  // A drive or scheme ("ab:/") and a home folder ("~/") are no names below
  // the unpack folder; a package's names hold no colon at all.
  if (name.find(':') != std::string::npos) return false;
  if (name == "~" || name.rfind("~/", 0) == 0) return false;
  std::string_view rest(name);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

std::string RefusedZipEntry(std::istream& in, std::uint64_t limit) {
  const Poco::Zip::ZipArchive archive(in);
  for (auto it = archive.headerBegin(); it != archive.headerEnd(); ++it) {
    if (!IsSafeZipEntryName(it->second.getFileName())) return "entry name refused: " + it->second.getFileName();
  }
  std::uint64_t total = 0;
  for (auto it = archive.fileInfoBegin(); it != archive.fileInfoEnd(); ++it) {
    if (!IsSafeZipEntryName(it->second.getFileName())) return "entry name refused: " + it->second.getFileName();
    if (IsLink(it->second)) return "link entry refused: " + it->second.getFileName();
    total += static_cast<std::uint64_t>(it->second.getUncompressedSize());
  }
  if (total > limit) return "the package unpacks to more than " + std::to_string(limit) + " bytes";
  return {};
}
