/*
 * Condenses a stream of raw directory records into one entry per path. Merge numbers a record and
 * pairs it with a waiting removal or old name where it can; Store then folds the result into the
 * entry already held for that path. TakeBatch hands the entries over in sequence order. Records
 * must arrive in the order they happened, because a pair is recognised only at its second half.
 * Find, Erase and Store take no lock and rely on the one Merge holds.
 */
#include "NuExplorer/Sync/PendingFileActions.h"

#include <algorithm>

#include "Platform/Win32/DirectoryChanges.h"

using OrbFileSystem::WinPath;

namespace {

bool EndsWithNoCase(const std::u16string& text, const std::u16string& tail) {
  return tail.size() <= text.size() && EqualsNoCase(std::u16string_view(text).substr(text.size() - tail.size()), tail);
}

}  // namespace

FileActionInformation* PendingFileActions::Find(const WinPath& path) {
  auto it = m_pending.find(FoldNoCase(path.native()));
  return it == m_pending.end() ? nullptr : &it->second;
}

void PendingFileActions::Erase(const WinPath& path) { m_pending.erase(FoldNoCase(path.native())); }

void PendingFileActions::Merge(DWORD rawAction, const WinPath& p) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  FileActionInformation local;
  local.sequence = m_counter++;
  switch (rawAction) {
    case FILE_ACTION_ADDED: {
      local.action = FileAction::Added;
      local.path = p;
      local.created = true;
      if (m_pendingRemoval) {
        const WinPath removal = *m_pendingRemoval;
        if (EndsWithNoCase(p.native(), removal.filename().native())) {
          // The removal may have left with an earlier batch; the record then stays a plain
          // addition. Otherwise Removed x/a.txt and Added y/a.txt become one Moved entry, unless
          // the content had changed, in which case both entries stay.
          if (FileActionInformation* x = Find(removal)) {
            if (EqualsNoCase(p.native(), removal.native())) {
              local.action = FileAction::Modified;
              local.changed = true;
              Erase(removal);
            } else if (!x->changed) {
              local.action = FileAction::Moved;
              local.oldPath = x->previousMoved ? x->previousOldPath : removal;
              local.created = false;
              Erase(removal);
            }
          }
        }
        m_pendingRemoval.reset();
      }
      break;
    }
    case FILE_ACTION_REMOVED: {
      WinPath path = p;
      local.action = FileAction::Removed;
      local.path = path;
      if (FileActionInformation* x = Find(path)) {
        // Created and removed within one batch leaves nothing to report.
        if (x->created) {
          Erase(path);
          return;
        }
        // A file moved from a to b and then removed counts as the removal of a. The old path is
        // copied out before Erase destroys the entry.
        if (x->action == FileAction::Moved) {
          const WinPath from = x->oldPath;
          Erase(path);
          path = from;
          local.path = from;
        }
      }
      m_pendingRemoval = path;
      break;
    }
    case FILE_ACTION_MODIFIED:
      local.action = FileAction::Modified;
      local.path = p;
      local.changed = true;
      break;
    case FILE_ACTION_RENAMED_OLD_NAME: {
      local.action = FileAction::RenamedOldName;
      local.path = p;
      // The entry goes and this record leaves no old name waiting, so the new name that follows is
      // stored as a plain addition.
      if (FileActionInformation* x = Find(p); x && x->created) {
        Erase(p);
        return;
      }
      m_pendingOldName = p;
      break;
    }
    case FILE_ACTION_RENAMED_NEW_NAME: {
      local.action = FileAction::Added;
      local.path = p;
      local.created = true;
      if (m_pendingOldName) {
        const WinPath old = *m_pendingOldName;
        if (EqualsNoCase(p.parent_path().native(), old.parent_path().native())) {
          if (FileActionInformation* x = Find(old)) {
            if (!x->changed) {
              local.action = FileAction::Renamed;
              // Two renames collapse into one: after a to b, the old-name record for b makes Store
              // remember a with previousMoved 1, so b to c is recorded as a to c.
              local.oldPath = x->previousMoved ? x->previousOldPath : old;
              local.moved = 1;
              local.created = false;
              if (x->previousAction == FileAction::Renamed) {
                local.previousAction = FileAction::Removed;
                local.previousPath = x->previousOldPath;
                local.previousMoved = 0;
              }
              Erase(old);
            } else {
              // With changed content the rename is split: the old name becomes a removal and the
              // new one an addition.
              x->action = FileAction::Removed;
            }
          }
        }
        m_pendingOldName.reset();
      }
      break;
    }
    default:
      return;
  }
  Store(std::move(local));
}

void PendingFileActions::Store(FileActionInformation local) {
  FileActionInformation* x = Find(local.path);
  if (!x) {
    std::u16string key = FoldNoCase(local.path.native());
    m_pending.emplace(std::move(key), std::move(local));
    return;
  }
  // If b was removed and a is then renamed to b, the entry for b is about to be overwritten. The
  // copy keeps the removal, and its lower sequence number puts it ahead of the rename.
  if (local.moved && x->action == FileAction::Removed) m_deferred.push(*x);
  if (local.previousAction == FileAction::Removed) {
    x->previousAction = local.previousAction;
    x->previousOldPath = local.previousOldPath;
    x->previousPath = local.previousPath;
    x->previousMoved = local.previousMoved;
  } else if (x->previousAction != FileAction::Removed) {
    // For a rename of a to b followed by a change of b, the previous half becomes the removal of a
    // and the current half the change.
    if (x->action == FileAction::Renamed) {
      x->action = FileAction::Removed;
      x->path = x->oldPath;
    }
    x->previousAction = x->action;
    x->previousOldPath = x->oldPath;
    x->previousPath = x->path;
    x->previousMoved = x->moved;
  }
  x->action = local.action;
  x->oldPath = local.oldPath;
  x->path = local.path;
  x->moved = local.moved;
  x->changed = x->changed || local.changed;
  x->created = x->created || local.created;
  // A file added as number 3 and modified as number 5 stays at 3, its place of creation; other
  // merges take the newer number.
  if (!(x->action == FileAction::Modified && x->created)) x->sequence = local.sequence;
}

// Looks at the pending entries only; deferred ones do not count.
bool PendingFileActions::Empty() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return m_pending.empty();
}

std::vector<FileActionInformation> PendingFileActions::TakeBatch() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  std::vector<FileActionInformation> batch;
  batch.reserve(m_pending.size() + m_deferred.size());
  for (auto& [key, entry] : m_pending) batch.push_back(std::move(entry));
  for (; !m_deferred.empty(); m_deferred.pop()) {
    const FileActionInformation& entry = m_deferred.top();
    // Removals pass even when their path is pending, since Store sets them aside to go out beside
    // the newer entry. The map's values have been moved out but its keys are intact, so the clear
    // has to come after this loop.
    if (entry.action != FileAction::Removed && m_pending.count(FoldNoCase(entry.path.native()))) continue;
    batch.push_back(entry);
  }
  m_pending.clear();
  std::stable_sort(batch.begin(), batch.end(),
                   [](const FileActionInformation& a, const FileActionInformation& b) { return a.sequence < b.sequence; });
  return batch;
}

void PendingFileActions::Defer(FileActionInformation entry) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_deferred.push(std::move(entry));
}
