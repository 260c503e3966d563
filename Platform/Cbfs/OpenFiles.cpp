/*
 * Keeps one shared record per open path and counts the handles on it: an open acquires the record,
 * a close releases it, and a rename moves it to its new key. One mutex guards the map and the
 * counts.
 */
#include "Platform/Cbfs/OpenFiles.h"

#include <vector>

namespace Platform::Cbfs {

std::shared_ptr<OpenFile> OpenFiles::Acquire(const std::u16string& path) {
  std::lock_guard guard(lock_);
  auto& file = files_[path];
  if (!file) {
    file = std::make_shared<OpenFile>();
    file->path = path;
  }
  ++file->handles;
  return file;
}

void OpenFiles::Release(const std::shared_ptr<OpenFile>& file) {
  std::lock_guard guard(lock_);
  if (--file->handles > 0) return;
  auto it = files_.find(file->path);
  // A rename may have given this key to another record, so a replaced file's last release must
  // leave the newcomer's entry alone.
  if (it != files_.end() && it->second == file) files_.erase(it);
}

std::shared_ptr<OpenFile> OpenFiles::Find(const std::u16string& path) {
  std::lock_guard guard(lock_);
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : it->second;
}

void OpenFiles::Rename(const std::u16string& from, const std::u16string& to) {
  std::lock_guard guard(lock_);
  std::vector<std::shared_ptr<OpenFile>> moved;
  // The separator keeps siblings out: renaming \a moves \a\b but not \ab.
  const std::u16string below = from + u"\\";
  for (auto it = files_.begin(); it != files_.end();) {
    const std::u16string& key = it->first;
    if (key == from || key.starts_with(below)) {
      // Re-inserted only after the walk, which would otherwise meet the new keys.
      moved.push_back(it->second);
      it = files_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& file : moved) {
    file->path = to + file->path.substr(from.size());
    // A file open at the target before the rename is replaced.
    files_[file->path] = file;
  }
}

std::size_t OpenFiles::Count() {
  std::lock_guard guard(lock_);
  return files_.size();
}

}  // namespace Platform::Cbfs
