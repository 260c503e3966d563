#include "upgrader/engine/ZipEntryName.h"

#include <sys/stat.h>

#include <Poco/Exception.h>
#include <Poco/Zip/SkipCallback.h>
#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipCommon.h>

#include <cctype>
#include <cstring>
#include <istream>
#include <new>
#include <optional>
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

std::uint64_t LittleEndian(const char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

// The zip library reads the records after an entry's data one after another
// and takes a zip64 end record's extensible data in one allocation of its
// declared size. Walk those records from the stream's position as the library
// will and say whether such a size is more than the rest of the stream.
bool OversizedEndRecordAhead(std::istream& in) {
  const std::ios::iostate state = in.rdstate();
  const std::streampos start = in.tellg();
  if (start < 0) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  std::streamoff at = start;
  bool oversized = false;
  while (!oversized && end - at >= 4) {
    char record[56];
    in.clear();
    in.seekg(at);
    in.read(record, sizeof record);
    const std::streamoff got = in.gcount();
    if (got >= 34 && std::memcmp(record, "PK\x01\x02", 4) == 0) {
      at += 46 + LittleEndian(record + 28, 2) + LittleEndian(record + 30, 2) + LittleEndian(record + 32, 2);
    } else if (got >= 22 && std::memcmp(record, "PK\x05\x06", 4) == 0) {
      at += 22 + LittleEndian(record + 20, 2);
    } else if (got >= 12 && std::memcmp(record, "PK\x06\x06", 4) == 0) {
      const std::uint64_t size = LittleEndian(record + 4, 8);
      oversized = size > static_cast<std::uint64_t>(end - at - 12);
      at += 12 + static_cast<std::streamoff>(size) + 20;
    } else {
      break;
    }
  }
  in.clear();
  in.seekg(start);
  in.clear(state);
  return oversized;
}

constexpr const char* kOversizedEndRecord = "a zip64 end record is larger than the package";

// Skips each entry's data as the library does, then looks at what follows.
class EndRecordCheck : public Poco::Zip::SkipCallback {
 public:
  bool handleZipEntry(std::istream& zipStream, const Poco::Zip::ZipLocalFileHeader& header) override {
    const bool handled = SkipCallback::handleZipEntry(zipStream, header);
    if (OversizedEndRecordAhead(zipStream)) {
      oversized = true;
      throw Poco::DataFormatException(kOversizedEndRecord);
    }
    return handled;
  }
  bool oversized = false;
};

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
  if (OversizedEndRecordAhead(in)) return kOversizedEndRecord;
  EndRecordCheck check;
  std::optional<Poco::Zip::ZipArchive> parsed;
  try {
    parsed.emplace(in, check);
  } catch (const Poco::Exception&) {
    if (check.oversized) return kOversizedEndRecord;
    throw;
  } catch (const std::bad_alloc&) {
    // Past garbage the library searches for the next record, so such a
    // record can also sit where the walk above does not look.
    return kOversizedEndRecord;
  }
  const Poco::Zip::ZipArchive& archive = *parsed;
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
