/*
 * Keeps each account's conflicts in the order they were added and mirrors the length of the list
 * into a table of counts. The lists are guarded by m_mutex, while Count takes only the shared
 * count lock and so never waits for work on a list. Where both locks are held, m_mutex is taken
 * first; new code must keep that order or risk a deadlock.
 */
#include "NuExplorer/Sync/ConflictList.h"

#include <algorithm>
#include <cwctype>

using OrbFileSystem::WinPath;

namespace {

// Folds one UTF-16 unit at a time by the current C locale, so surrogate pairs match only when
// identical.
bool EqualsTowlower(const WinPath& a, const WinPath& b) {
  const std::u16string& x = a.native();
  const std::u16string& y = b.native();
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](char16_t l, char16_t r) {
           return std::towlower(static_cast<wint_t>(l)) == std::towlower(static_cast<wint_t>(r));
         });
}

}  // namespace

void ConflictList::Add(const std::string& accountId, const WinPath& path, const WinPath& firstCopy,
                       OrbCommon::FileTime firstTime, const WinPath& secondCopy, OrbCommon::FileTime secondTime) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_items[accountId].push_back({path, firstCopy, firstTime, secondCopy, secondTime, OrbCommon::FileClock::now()});
  // Recount locks m_mutex a second time, which works only because the mutex is recursive.
  Recount(accountId);
}

bool ConflictList::Clear(const std::string& accountId) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // A list emptied by Remove stays in the map, so Clear still returns true for that account.
  if (!m_items.erase(accountId)) return false;
  std::unique_lock<std::shared_mutex> countLock(m_countMutex);
  m_counts[accountId] = 0;
  return true;
}

std::vector<ConflictList::Item> ConflictList::List(const std::string& accountId) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_items.find(accountId);
  if (it == m_items.end()) return {};
  // Add appends, so the reversed copy starts with the newest item.
  return std::vector<Item>(it->second.rbegin(), it->second.rend());
}

std::optional<ConflictList::Item> ConflictList::Find(const std::string& accountId, const WinPath& path) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_items.find(accountId);
  if (it == m_items.end()) return std::nullopt;
  for (auto item = it->second.rbegin(); item != it->second.rend(); ++item)
    if (EqualsTowlower(item->path, path)) return *item;
  return std::nullopt;
}

std::size_t ConflictList::Remove(const std::string& accountId, const WinPath& path, const WinPath& firstCopy,
                                 const WinPath& secondCopy) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_items.find(accountId);
  if (it == m_items.end()) return 0;
  const std::size_t removed = std::erase_if(it->second, [&](const Item& item) {
    return EqualsTowlower(item.path, path) && EqualsTowlower(item.firstCopy, firstCopy) &&
           EqualsTowlower(item.secondCopy, secondCopy);
  });
  if (removed) Recount(accountId);
  return removed;
}

void ConflictList::Recount(const std::string& accountId) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_items.find(accountId);
  // The count is taken from the list and not adjusted by a difference, so an extra call does no
  // harm.
  const std::int64_t count = it == m_items.end() ? 0 : static_cast<std::int64_t>(it->second.size());
  std::unique_lock<std::shared_mutex> countLock(m_countMutex);
  m_counts[accountId] = count;
}

std::int64_t ConflictList::Count(const std::string& accountId) const {
  std::shared_lock<std::shared_mutex> lock(m_countMutex);
  auto it = m_counts.find(accountId);
  return it == m_counts.end() ? 0 : it->second;
}
