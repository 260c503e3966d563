// The conflicts that the engine settled by keeping both versions, per
// account, in memory, with a separately locked table of counts that the
// tray and the user interface read often.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "OrbCommon/FileClock.h"
#include "OrbFileSystem/WinPath.h"

class ConflictList {
 public:
  struct Item {
    OrbFileSystem::WinPath path;
    OrbFileSystem::WinPath firstCopy;
    OrbCommon::FileTime firstTime{};
    OrbFileSystem::WinPath secondCopy;
    OrbCommon::FileTime secondTime{};
    OrbCommon::FileTime recorded{};
  };

  void Add(const std::string& accountId, const OrbFileSystem::WinPath& path, const OrbFileSystem::WinPath& firstCopy,
           OrbCommon::FileTime firstTime, const OrbFileSystem::WinPath& secondCopy, OrbCommon::FileTime secondTime);
  // Whether the account had a list.
  bool Clear(const std::string& accountId);
  // Newest first.
  std::vector<Item> List(const std::string& accountId);
  // The newest item of the path (case ignored, towlower).
  std::optional<Item> Find(const std::string& accountId, const OrbFileSystem::WinPath& path);
  // Removes every item whose three paths all match (case ignored).
  std::size_t Remove(const std::string& accountId, const OrbFileSystem::WinPath& path,
                     const OrbFileSystem::WinPath& firstCopy, const OrbFileSystem::WinPath& secondCopy);
  void Recount(const std::string& accountId);
  std::int64_t Count(const std::string& accountId) const;

 private:
  std::recursive_mutex m_mutex;
  std::map<std::string, std::vector<Item>> m_items;
  mutable std::shared_mutex m_countMutex;
  std::map<std::string, std::int64_t> m_counts;
};
