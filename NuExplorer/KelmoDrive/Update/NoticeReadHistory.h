// Which notices the user has seen: per uuid the notice's update time when it
// was last shown and when it last popped up, kept in "notice.dat" (UTF-16LE
// JSON with its mark), rewritten whole through a temporary file on every
// change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

class NoticeReadHistory {
 public:
  // Loads the file; a missing, unreadable or malformed one (logged) starts
  // an empty history that the next change writes anew.
  explicit NoticeReadHistory(std::filesystem::path file);

  // The notice was shown: its update time and now (seconds since 1970).
  void MarkNoticeRead(const std::string& uuid, std::int64_t updateTime, std::int64_t now);
  // A known, non-empty uuid's pop-up time becomes now; others change nothing.
  void RenewNoticePopupTime(const std::string& uuid, std::int64_t now);
  // Unknown, or last shown for another update time.
  bool IsNoticePopupDue(const std::string& uuid, std::int64_t updateTime) const;
  bool IsNoticeRead(const std::string& uuid) const;

 private:
  struct Entry {
    std::int64_t update = 0;
    std::int64_t lastPopupTime = 0;
  };
  void Load();
  // Under m_lock.
  void Write() const;

  const std::filesystem::path m_file;
  mutable std::mutex m_lock;
  std::unordered_map<std::string, Entry> m_entries;
};
