/*
 * Remembers shown notices in a map by uuid and mirrors that map to a JSON file. The constructor
 * loads the file once; afterwards the map is what queries read, and a change rewrites the whole
 * file while the lock is still held, so writes reach the disk in the order of the changes.
 * Problems with the file are logged and not reported to the caller, so the map can be ahead of the
 * disk after a failed write.
 */
#include "NuExplorer/KelmoDrive/Update/NoticeReadHistory.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/ReplaceFile.h"

namespace fs = std::filesystem;

namespace {

OrbLogger Log() { return OrbLogger(u"Notice"); }

// UTF-16LE with FF FE, UTF-8 with or without its mark, as text.
std::string DecodeText(const std::string& bytes) {
  // The casts matter where char is signed: the byte 0xFF would otherwise compare as -1 and the
  // mark would be missed.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string wide;
    // Low byte first: 41 00 gives U+0041. An odd byte at the end is dropped.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return Platform::Utf16ToUtf8(wide);
  }
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return bytes.substr(3);
  return bytes;
}

// Starts with the mark that DecodeText looks for; without it the next load would take the UTF-16
// bytes for UTF-8.
std::string EncodeText(const std::string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t unit : Platform::Utf8ToUtf16(text)) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// A missing key or a value of another type, such as the string "5", reads as 0, so one bad field
// does not lose the entry.
std::int64_t Integer(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

}  // namespace

NoticeReadHistory::NoticeReadHistory(fs::path file) : m_file(std::move(file)) { Load(); }

void NoticeReadHistory::Load() {
  std::error_code error;
  // The overload with an error code does not throw; a path that cannot be examined is treated as
  // missing.
  if (!fs::exists(m_file, error)) {
    Log().Info("{} is not exist at the time init notice read history", m_file.string());
    return;
  }
  std::ifstream in(m_file, std::ios::binary);
  if (!in || !fs::is_regular_file(m_file, error)) {
    Log().Error("Failed to read {}", m_file.string());
    return;
  }
  std::string bytes;
  try {
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  } catch (const std::exception& e) {
    Log().Error("read file error: {}", std::string(e.what()));
    return;
  }
  // With exceptions off, bad JSON yields a discarded value, which is no array either, so the one
  // check below catches both cases.
  const nlohmann::json root = nlohmann::json::parse(DecodeText(bytes), nullptr, false);
  if (!root.is_array()) {
    Log().Error("ParseJson error: {},path: {}", std::string(root.is_discarded() ? "not JSON" : "not an array"),
                m_file.string());
    return;
  }
  std::lock_guard guard(m_lock);
  for (const nlohmann::json& element : root) {
    if (!element.is_object()) continue;
    const auto uuid = element.find("uuid");
    if (uuid == element.end() || !uuid->is_string() || uuid->get<std::string>().empty()) continue;
    // emplace keeps the first entry when a uuid occurs twice in the file.
    m_entries.emplace(uuid->get<std::string>(), Entry{Integer(element, "update"), Integer(element, "lastpopuptime")});
  }
}

void NoticeReadHistory::Write() const {
  // An empty history creates no file and leaves an existing one alone.
  if (m_entries.empty()) return;
  std::error_code error;
  fs::create_directories(m_file.parent_path(), error);
  if (error) {
    Log().Error("Failed to create dir: {}", m_file.parent_path().string());
    return;
  }
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [uuid, entry] : m_entries)
    list.push_back({{"lastpopuptime", entry.lastPopupTime}, {"update", entry.update}, {"uuid", uuid}});
  // The replace handler substitutes invalid UTF-8 in a uuid; the default handler would throw from
  // here.
  const std::string bytes = EncodeText(list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  // A new file renamed over the old: a crash leaves one or the other whole.
  if (Platform::ReplaceFileContents(m_file.string(), bytes, {}) != 0)
    Log().Error("Failed to write notice read history to {}", m_file.string());
}

void NoticeReadHistory::MarkNoticeRead(const std::string& uuid, std::int64_t updateTime, std::int64_t now) {
  if (uuid.empty()) return;
  std::lock_guard guard(m_lock);
  // Adds the notice or overwrites both of its times.
  m_entries[uuid] = Entry{updateTime, now};
  Write();
}

void NoticeReadHistory::RenewNoticePopupTime(const std::string& uuid, std::int64_t now) {
  if (uuid.empty()) return;
  std::lock_guard guard(m_lock);
  const auto found = m_entries.find(uuid);
  if (found == m_entries.end()) return;
  // The update time stays as it was, so renewing does not change what IsNoticePopupDue answers.
  found->second.lastPopupTime = now;
  Write();
}

bool NoticeReadHistory::IsNoticePopupDue(const std::string& uuid, std::int64_t updateTime) const {
  std::lock_guard guard(m_lock);
  const auto found = m_entries.find(uuid);
  // With a stored update time of 100, asking with 100 gives false, while 120 and also 90 give
  // true. The last pop-up time plays no part.
  return found == m_entries.end() || found->second.update != updateTime;
}

bool NoticeReadHistory::IsNoticeRead(const std::string& uuid) const {
  std::lock_guard guard(m_lock);
  // Unlike IsNoticePopupDue, this ignores the update time: a notice that has since been updated
  // still counts as read.
  return m_entries.contains(uuid);
}
