// The shortcut views of the personal-storage drive: "\Share\Sharing" and
// "\Favorite" show each shared or favourite item as a ".lnk" file that
// points to the item on the disk. The nodes live in the node index; the two
// shortcut maps point to them by target path. A map's lock is never held
// while the index's lock is taken (the index's removals take the maps'
// locks), and a shortcut's target is read and written under its map's lock.
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "NuCommon/DuplicateNameCounter.h"
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/ThreadPool/ThreadPool.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbCommon/ShellHelpers.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"

namespace {

const char16_t kTag[] = u"Shortcuts";
const char16_t kShortcutIdPrefix[] = u"Shortcuts_";
constexpr int kUniqueNameCandidates = 26;  // the plain name, then " (A)" to " (Y)"

// A name from the server that cannot be one component of a shortcut path.
bool IsUsableName(const CString& name) {
  const std::u16string_view text = name.View();
  return !text.empty() && text != u"." && text != u".." &&
         text.find_first_of(std::u16string_view(u"\\/\0", 3)) == std::u16string_view::npos;
}

// Logs a skipped item once per text in the process.
void LogSkippedOnce(const CString& what, const CString& item) {
  static std::mutex lock;
  static std::set<std::u16string> logged;
  const std::u16string key = std::u16string(what.View()) + u'\0' + std::u16string(item.View());
  {
    std::lock_guard guard(lock);
    if (logged.size() >= 4096 || !logged.insert(key).second) return;
  }
  OrbLogger(u"Shortcuts").Warn("No shortcut for {}: {}", Platform::Utf16ToUtf8(item.View()),
                               Platform::Utf16ToUtf8(what.View()));
}

// The file name of a shortcut path without its extension.
CString ShortcutStem(const CString& clientPath) { return OrbCommon::GetPathPart(clientPath, 4); }

// One image build at a time in the process.
std::mutex& ImageLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

CString MakeUniqueShortcutName(CLockedMap<CString, CNode*>& map, CString name) {
  // Compared without case: the drive's index would give two names that
  // differ only by case one node.
  std::set<CString> taken;
  {
    OrbCommon::CLockGuard guard(map.Lock());
    for (const auto& [target, node] : map.Map())
      if (node) {
        CString stem = ShortcutStem(node->m_ClientPath);
        stem.MakeLower();
        taken.insert(stem);
      }
  }
  for (int i = 0; i < kUniqueNameCandidates; ++i) {
    CString candidate = name;
    if (i > 0) candidate.AppendFormat(u" (%c)", static_cast<char16_t>(u'A' + i - 1));
    CString folded = candidate;
    folded.MakeLower();
    if (!taken.count(folded)) return candidate + u".lnk";
  }
  return CString();
}

CLockedMap<CString, CNode*>* CDrive::ShortcutMapOf(const CString& path) {
  if (OrbCommon::IsSameOrSubPath(path, LocalizedRootNames.SharingPath)) return &m_SharingShortcutMap;
  if (OrbCommon::IsSameOrSubPath(path, LocalizedRootNames.FavoritePath)) return &m_FavoriteShortcutMap;
  return nullptr;
}

int CDrive::MakeSharingShortcuts() {
  return BuildShortcuts(m_SharingMap, m_SharingShortcutMap, LocalizedRootNames.SharingPath, kRunOnceSharingShortcuts);
}

int CDrive::MakeFavoriteShortcuts() {
  return BuildShortcuts(m_FavoriteMap, m_FavoriteShortcutMap, LocalizedRootNames.FavoritePath,
                        kRunOnceFavoriteShortcuts);
}

int CDrive::BuildShortcuts(CLockedMap<CString, SharedItemRecord>& items, CLockedMap<CString, CNode*>& shortcuts,
                           const CString& root, BYTE builtBit) {
  OrbCommon::CScopeTimer timer(kTag, u"CDrive::MakeShortcuts");
  NuUtility::DuplicateNameCounter counter;
  // Names of this build without case: the index takes names that differ
  // only by case (" (a)" beside " (A)") for one node.
  std::set<CString> used;
  struct Planned {
    CString path, id, target;
  };
  std::vector<Planned> planned;
  {
    OrbCommon::CLockGuard guard(items.Lock());
    for (const auto& [key, item] : items.Map()) {
      if (item.id.IsEmpty()) continue;
      if (!IsUsableName(item.name)) {
        LogSkippedOnce(u"its name is no file name", item.clientPath);
        continue;
      }
      CString counted = item.name;
      if (counter.foldCase == 0) counted.MakeLower();
      CString name;
      while (name.IsEmpty() && counter.counts[counted] < NuUtility::kDuplicateNameSuffixCount) {
        const int n = counter.counts[counted]++;
        const CString candidate = item.name + NuUtility::DuplicateNameSuffixes[n] + u".lnk";
        CString folded = candidate;
        folded.MakeLower();
        if (used.insert(folded).second) name = candidate;
      }
      if (name.IsEmpty()) {
        LogSkippedOnce(u"every suffix of its name is taken", item.clientPath);
        continue;
      }
      planned.push_back({OrbCommon::CombinePath(root, name, u"\\"), CString(kShortcutIdPrefix) + item.id,
                         item.clientPath});
    }
  }
  shortcuts.RemoveAll();
  for (const Planned& entry : planned) {
    CNode* node = GetOrCreateNode(entry.path, nullptr, nullptr);
    node->m_Type = NT_FILE;
    node->SetID(entry.id);
    {
      OrbCommon::CLockGuard info(&node->m_InfoLock);
      node->m_ItemSize = kShortcutFileSize;
    }
    OrbCommon::CLockGuard guard(shortcuts.Lock());
    if (node->m_ShortcutTarget != entry.target) {
      // An image made for another target is stale.
      node->m_ShortcutTarget = entry.target;
      ReleaseVirtualFileData(node);
    }
    shortcuts.SetAt(entry.target, node);
  }
  m_nRunOnceFlags |= builtBit;
  return 1;
}

void CDrive::ForgetShortcut(CNode* node) {
  if (!node) return;
  for (CLockedMap<CString, CNode*>* map : {&m_SharingShortcutMap, &m_FavoriteShortcutMap}) {
    OrbCommon::CLockGuard guard(map->Lock());
    std::erase_if(map->Map(), [node](const auto& entry) { return entry.second == node; });
  }
}

void CDrive::UpdateShortcut(CString root, CString oldTarget, CString newTarget, int recursive) {
  OrbCommon::CScopeTimer timer(kTag, u"CDrive::UpdateShortcut");
  // Lets the change that caused the push settle on the drive first.
  Sleep(100);
  if (m_dwDriveKind != kDriveKindQuillet) return;
  CLockedMap<CString, CNode*>* map = nullptr;
  if (root == CString(LocalizedRootNames.SharingPath)) {
    if (m_nRunOnceFlags & kRunOnceSharingShortcuts) map = &m_SharingShortcutMap;
  } else if (root == CString(LocalizedRootNames.FavoritePath)) {
    if (m_nRunOnceFlags & kRunOnceFavoriteShortcuts) map = &m_FavoriteShortcutMap;
  }
  if (!map) return;
  CNode* rootNode = m_NodeMap.Lookup(root);
  if (!rootNode) return;
  CString oldKey = oldTarget, newKey = newTarget;
  oldKey.MakeLower();
  newKey.MakeLower();

  if (!oldTarget.IsEmpty() && !newTarget.IsEmpty() && !OrbCommon::IsEqualNoCase(oldTarget, newTarget)) {
    CNode* moved = nullptr;
    {
      OrbCommon::CLockGuard guard(map->Lock());
      auto& entries = map->Map();
      if (recursive == 1) {
        std::map<CString, CNode*> below;
        for (auto it = entries.begin(); it != entries.end();) {
          if (!OrbCommon::IsSubPath(it->first, oldKey)) {
            ++it;
            continue;
          }
          CNode* node = it->second;
          ReleaseVirtualFileData(node);
          node->m_ShortcutTarget = OrbCommon::ReplaceFirst(node->m_ShortcutTarget, oldTarget, newTarget, true);
          CString key = node->m_ShortcutTarget;
          key.MakeLower();
          below[key] = node;
          it = entries.erase(it);
        }
        for (auto& [key, node] : below) entries[key] = node;
      }
      if (auto it = entries.find(oldKey); it != entries.end()) {
        moved = it->second;
        ReleaseVirtualFileData(moved);
        entries.erase(it);
      }
    }
    if (moved) {
      CString last = newTarget;
      last.Replace(u'/', u'\\');
      last = OrbCommon::GetLastPathComponent(last);
      const CString name = IsUsableName(last) ? MakeUniqueShortcutName(*map, last) : CString();
      if (name.IsEmpty()) {
        // The moved target keeps no shortcut: its node leaves the view.
        LogSkippedOnce(u"no free shortcut name", newTarget);
        rootNode->AddRefreshInfo(RT_DELETE, moved);
        RemoveNode(moved->m_ClientPath, 1);
      } else {
        const CString path = OrbCommon::CombinePath(root, name, u"\\");
        {
          OrbCommon::CLockGuard index(m_NodeMap.Lock());
          const CString previous = moved->m_ClientPath;
          if (m_NodeMap.Lookup(previous) == moved) m_NodeMap.RemoveKey(previous);
          moved->SetClientPath(path);
          m_NodeMap.SetAt(path, moved);
        }
        {
          OrbCommon::CLockGuard guard(map->Lock());
          moved->m_ShortcutTarget = newTarget;
          map->SetAt(newTarget, moved);
        }
        rootNode->AddRefreshInfo(RT_MODIFY, moved);
      }
    }
  } else if (oldTarget.IsEmpty() && !newTarget.IsEmpty()) {
    CNode* target = m_NodeMap.Lookup(newTarget);
    CString last = newTarget;
    last.Replace(u'/', u'\\');
    last = OrbCommon::GetLastPathComponent(last);
    const CString name = target && IsUsableName(last) ? MakeUniqueShortcutName(*map, last) : CString();
    if (target && name.IsEmpty()) LogSkippedOnce(u"no usable or free shortcut name", newTarget);
    if (!name.IsEmpty()) {
      CNode* node = GetOrCreateNode(OrbCommon::CombinePath(root, name, u"\\"), nullptr, nullptr);
      node->m_Type = NT_FILE;
      node->SetID(CString(kShortcutIdPrefix) + target->m_ID);
      {
        OrbCommon::CLockGuard info(&node->m_InfoLock);
        node->m_ItemSize = kShortcutFileSize;
      }
      {
        OrbCommon::CLockGuard guard(map->Lock());
        node->m_ShortcutTarget = newTarget;
        map->SetAt(newTarget, node);
      }
      rootNode->AddRefreshInfo(RT_ADD, node);
    }
  } else if (!oldTarget.IsEmpty() && newTarget.IsEmpty()) {
    std::vector<CString> gone;
    {
      OrbCommon::CLockGuard guard(map->Lock());
      for (const auto& [key, node] : map->Map())
        if (key == oldKey || (recursive == 1 && OrbCommon::IsSubPath(key, oldKey))) {
          rootNode->AddRefreshInfo(RT_DELETE, node);
          gone.push_back(node->m_ClientPath);
        }
    }
    // The removal takes the nodes out of the map as well.
    for (const CString& path : gone) RemoveNode(path, 1);
  }
  RefreshExplorer(root);
}

void CDrive::MakeShortcutFiles(CLockedMap<CString, CNode*>& map) {
  OrbCommon::CScopeTimer timer(kTag, u"CDrive::MakeShortcutFiles");
  std::lock_guard build(ImageLock());
  struct Job {
    CNode* node;
    CString target;
    BYTE* block = nullptr;
  };
  std::vector<Job> jobs;
  {
    OrbCommon::CLockGuard guard(map.Lock());
    for (const auto& [key, node] : map.Map()) {
      std::shared_ptr<VirtualFileBuffer> held;
      if (node && !m_VirtualFileDataMap.Lookup(node, held)) jobs.push_back({node, node->m_ShortcutTarget});
    }
  }
  if (jobs.empty()) return;
  std::mutex lock;
  std::condition_variable done;
  std::size_t left = jobs.size();
  const CString letter = m_strDriveLetter;
  for (Job& job : jobs) {
    // Counted as the drive's queued work: its end waits for the builds.
    m_VirtualFileDataMap.AddQueued();
    GetProgramThreadPool().Submit([&, letter] {
      int count = 0;
      BYTE* block = OrbCommon::GetShortcutsContents(letter + job.target, job.target, count);
      m_VirtualFileDataMap.DoneQueued();
      // Told under the lock: the waiter's lock and signal live until it has it.
      std::lock_guard guard(lock);
      job.block = block;
      --left;
      done.notify_all();
    });
  }
  {
    // Each build is a bounded piece of work without a wait of its own.
    std::unique_lock guard(lock);
    done.wait(guard, [&] { return left == 0; });
  }
  OrbCommon::CLockGuard guard(map.Lock());
  for (Job& job : jobs) {
    // A node that left the map meanwhile, or whose target moved, gets nothing.
    bool current = false;
    for (const auto& [key, node] : map.Map())
      if (node == job.node) current = node->m_ShortcutTarget == job.target;
    if (job.block && current) {
      m_VirtualFileDataMap.SetAt(job.node, std::make_shared<VirtualFileBuffer>(job.block, kShortcutFileSize));
    } else {
      if (!job.block) OrbCommon::WriteLog(u"Error", u"\tNo shortcut image for %s", job.target.GetString());
      free(job.block);
    }
  }
}
