/*
 * Keeps a process-wide table from folder to the items shown for it, guarded by one mutex. Show,
 * close and lookup all pass the folder through Key, so different spellings of a folder meet in one
 * entry.
 */
#include "Platform/Shell/FolderViews.h"

#include <map>
#include <mutex>

namespace Platform {

namespace {

// "C:\Work\" becomes "c:\work"; letters outside ASCII keep their case and so must match exactly.
std::u16string Key(std::u16string folder) {
  while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  for (char16_t& c : folder)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  return folder;
}

struct Views {
  std::mutex lock;
  std::map<std::u16string, std::vector<std::u16string>> items;
};

Views& TheViews() {
  static Views views;
  return views;
}

}  // namespace

void ShowFolderView(const std::u16string& folder, std::vector<std::u16string> items) {
  Views& views = TheViews();
  std::lock_guard guard(views.lock);
  views.items[Key(folder)] = std::move(items);
}

void CloseFolderView(const std::u16string& folder) {
  Views& views = TheViews();
  std::lock_guard guard(views.lock);
  views.items.erase(Key(folder));
}

std::optional<std::vector<std::u16string>> FolderViewItems(const std::u16string& folder) {
  Views& views = TheViews();
  std::lock_guard guard(views.lock);
  auto it = views.items.find(Key(folder));
  if (it == views.items.end()) return std::nullopt;
  // Copied while the lock is held, so the caller's list is unaffected by later changes; a view
  // without items gives an empty list, not nullopt.
  return it->second;
}

}  // namespace Platform
