/*
 * Decides whether a path may be changed, brings nodes in step with a server listing and orders
 * nodes for display. CanModifyPath runs the single checks and yields a reason number, and
 * ShowAlert turns some of these numbers into a dialog. The checks read node state from the node
 * map by path. MergeServerList creates or updates a node for each child record, and MakeComparator
 * turns a window's sort columns into one comparison that a sort can use.
 */
#include <cctype>

#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveHost.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/NodeData.h"
#include "NuCommon/LocalizedRootNames.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "Platform/Shell/PropertyKey.h"
#include "Platform/Win32/FileTime.h"

namespace {

// The name after the last "\" split at its last ".".
void SplitName(const CString& path, CString& base, CString& extension) {
  const CString name = path.Mid(path.ReverseFind(u'\\') + 1);
  const int dot = name.ReverseFind(u'.');
  base = dot < 0 ? name : name.Left(dot);
  extension = dot < 0 ? CString() : name.Mid(dot + 1);
  extension.MakeLower();
}

bool IsLockFileOf(const CString& path, std::initializer_list<const char16_t*> extensions) {
  CString base, extension;
  SplitName(path, base, extension);
  // At least one character must follow "~$": "~$a.pptx" has the base "~$a" and matches, while the
  // base of "~$.pptx" is too short. SplitName lowers the extension, so "~$a.PPTX" matches too.
  if (base.GetLength() < 3 || base.Left(2) != u"~$") return false;
  for (const char16_t* wanted : extensions)
    if (extension == wanted) return true;
  return false;
}

bool NodeIsReadOnly(CNode* node) { return node && node->m_ReadOnly != 0; }

// -1, 0 or 1 by the texts' 16-bit values lower-cased with tolower.
int CompareLowered(const CString& a, const CString& b) {
  const int n = std::min(a.GetLength(), b.GetLength());
  for (int i = 0; i < n; ++i) {
    const int x = std::tolower(static_cast<int>(a[i]));
    const int y = std::tolower(static_cast<int>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // After an equal beginning the shorter text comes first. Digits count as plain characters, so
  // "a10" stands before "a2".
  return a.GetLength() == b.GetLength() ? 0 : (a.GetLength() < b.GetLength() ? -1 : 1);
}

template <class T>
int CompareNumbers(T a, T b) {
  return a == b ? 0 : (a < b ? -1 : 1);
}

CString NameOf(CNode* node) { return node->m_ClientPath.Mid(node->m_ClientPath.ReverseFind(u'\\') + 1); }

}  // namespace

bool IsOfficeLockFile(CString path) { return IsLockFileOf(path, {u"xlsx", u"ppt", u"pptx"}); }
bool IsPowerPointLockFile(CString path) { return IsLockFileOf(path, {u"ppt", u"pptx"}); }

int CDrive::CanModifyPath(CString path, int* reason) {
  // -1 means no objection, since 0 is itself a reason. The first match wins: a locked item
  // directly under the root gives 22, not 26.
  int why = -1;
  if (OrbCommon::IsSamePath(path, u"\\System Volume Information") || OrbCommon::IsSamePath(path, u"\\$RECYCLE.BIN"))
    why = 0;
  else if (IsUnderClassifyingFolder(path))
    why = 27;
  else if (OrbCommon::IsDirectChildPath(path, u"\\"))
    why = 22;
  else if (OrbCommon::IsSamePath(path, u"\\autorun.inf"))
    why = 12;
  else if (IsLockedPath(path))
    why = 26;
  else if (IsReadOnlyPath(path))
    why = 5;
  if (why < 0) return 1;
  if (reason) *reason = why;
  return 0;
}

bool CDrive::IsLockedPath(CString path) {
  OrbCommon::CLockGuard guard(m_NodeMap.Lock());
  CNode* node = m_NodeMap.Lookup(path);
  // A path without a node and node data of another type both end as null here, which means not
  // locked.
  auto* data = node ? dynamic_cast<CKelmoDriveNodeData*>(node->m_pNodeData) : nullptr;
  return data && data->m_bLocked;
}

bool CDrive::IsReadOnlyPath(CString path) {
  // Comes before all the other tests, so a desktop.ini with a folder setting is not read-only even
  // below a read-only folder.
  if (HasFolderSetting(path) && OrbCommon::GetFileName(path).CompareNoCase(u"desktop.ini") == 0) return false;
  if (m_dwDriveKind == kDriveKindQuillet || m_dwDriveKind == kDriveKindKelmo) {
    if (IsLockedPath(path)) return true;
    if (!OrbCommon::IsSubPath(path, LocalizedRootNames.CollaborativeDrivePath) &&
        !OrbCommon::IsSubPath(path, LocalizedRootNames.MessagePath))
      return false;
    OrbCommon::CLockGuard guard(m_NodeMap.Lock());
    // Climbs towards the root and lets the nearest node that has node data decide; folders above
    // it are not asked. For "\a\b\c" with data only at "\a\b" and "\a", the flag or the "NONE"
    // permission of "\a\b" is the answer. If no such node is found, the path is not read-only.
    for (CString at = path; !at.IsEmpty() && at != u"\\"; at = OrbCommon::GetParentPath(at, u"\\")) {
      CNode* node = m_NodeMap.Lookup(at);
      if (!node || !node->m_pNodeData) continue;
      if (node->m_ReadOnly) return true;
      auto* data = dynamic_cast<CKelmoDriveNodeData*>(node->m_pNodeData);
      return data && data->m_strPermissionType == u"NONE";
    }
    return false;
  }
  OrbCommon::CLockGuard guard(m_NodeMap.Lock());
  return NodeIsReadOnly(m_NodeMap.Lookup(path)) ||
         NodeIsReadOnly(m_NodeMap.Lookup(OrbCommon::GetParentPath(path, u"\\")));
}

bool CDrive::IsUnderClassifyingFolder(CString path) {
  OrbCommon::CLockGuard guard(&m_ClassifyingFolderLock);
  for (const CString& folder : m_ClassifyingFolderSet)
    if (OrbCommon::IsSubPath(path, folder)) return true;
  return false;
}

void CDrive::ShowAlert(int reason) {
  const char16_t* key = nullptr;
  // Reasons without a case, such as 0 and 27, post nothing.
  switch (reason) {
    case 5:
    case 23: key = u"ALERT_READ_ONLY"; break;
    case 22: key = u"ALERT_ROOT_FOLDER"; break;
    case 26: key = u"alert_lock_delete_limit"; break;
    default: return;
  }
  GetDriveHost().PostMessageDlgRequest(key);
}

void CDrive::DropNode(CNode* node) {
  if (!node) return;
  const CString path = node->m_ClientPath;
  const CString parentPath = OrbCommon::GetParentPath(path, u"\\");
  if (CNode* parent = m_NodeMap.Lookup(parentPath)) {
    // The parent is told while the node is still in the map. RemoveNode then takes it out, with 1
    // so that DeleteExplorer runs as well.
    parent->AddRefreshInfo(RT_DELETE, node);
    RefreshExplorer(parentPath);
  }
  RemoveNode(path, 1);
}

void CDrive::MergeServerList(CNode* folder, const CResourceObjectList& records, CObList* list) {
  if (!folder) return;
  OrbCommon::CLockGuard guard(&folder->m_ListLock);
  // Without a list from the caller the folder's own is used. That can be null too, and then the
  // nodes are updated but not listed.
  if (!list) list = folder->m_pList;
  // Merging starts at record 1, so a listing with a single record adds no child.
  for (std::int32_t i = 1; i < records.GetCount(); ++i) {
    const CResourceObject* record = records[i];
    if (!record) continue;
    const CString path = OrbCommon::CombinePath(folder->m_ClientPath, record->GetFileName(), u"\\");
    if (IsPowerPointLockFile(path)) continue;
    CNode* node = m_NodeMap.Lookup(path);
    if (!node) {
      node = new CNode(path, this);
      m_NodeMap.SetAt(path, node);
    } else {
      node->SetFlag(NF_STALE, false);
      if (node->m_Type == NT_FILE) {
        node->ResetNodeData(nullptr);
        // A time before 1601 is raised to 1601, as the sum below would otherwise be negative and
        // wrap when made unsigned.
        const std::int64_t seconds = std::max<std::int64_t>(record->modifiedTime, -11644473600LL);
        const ULONGLONG serverSeconds = static_cast<ULONGLONG>(seconds + 11644473600LL);
        // Whole seconds are compared, so a fraction of a second in the node's time is no change.
        // The test has to run before the record is passed to SetServerFileInfo, while the node
        // still has its earlier values.
        if (serverSeconds != node->GetLastWriteTime() / Platform::kFileTimeTicksPerSecond ||
            node->GetFileSize() != static_cast<ULONGLONG>(record->size)) {
          node->ReleaseChildren();
          RefreshExplorer(path);
        }
      }
    }
    node->SetServerFileInfo(record);
    if (list && !node->HasFlag(NF_DELETED)) list->AddTail(node);
  }
}

std::function<bool(CNode*, CNode*)> CDrive::MakeComparator(const std::vector<SORTCOLUMN>& columns) {
  using Compare = std::function<int(CNode*, CNode*)>;
  std::vector<Compare> comparators;
  for (const SORTCOLUMN& column : columns) {
    Compare compare;
    if (IsEqualPropertyKey(column.propkey, PKEY_ItemNameDisplay))
      compare = [](CNode* a, CNode* b) { return CompareLowered(NameOf(a), NameOf(b)); };
    else if (IsEqualPropertyKey(column.propkey, PKEY_DateModified))
      compare = [](CNode* a, CNode* b) {
        return CompareNumbers(static_cast<INT64>(a->GetLastWriteTime()), static_cast<INT64>(b->GetLastWriteTime()));
      };
    else if (IsEqualPropertyKey(column.propkey, PKEY_ItemTypeText))
      compare = [](CNode* a, CNode* b) { return CompareLowered(a->GetExtension(), b->GetExtension()); };
    else if (IsEqualPropertyKey(column.propkey, PKEY_Size))
      compare = [](CNode* a, CNode* b) {
        return CompareNumbers(static_cast<INT64>(a->GetFileSize()), static_cast<INT64>(b->GetFileSize()));
      };
    else if (IsEqualPropertyKey(column.propkey, PKEY_DateCreated))
      compare = [](CNode* a, CNode* b) {
        return CompareNumbers(static_cast<INT64>(a->m_CreationTime), static_cast<INT64>(b->m_CreationTime));
      };
    if (!compare) continue;
    // A direction of 0 or less counts as descending, which is made by swapping the two arguments.
    if (column.direction > 0)
      comparators.push_back(std::move(compare));
    else
      comparators.push_back([compare](CNode* a, CNode* b) { return compare(b, a); });
  }
  // A later column is asked only on a tie, and full equality gives false, as the standard sorts
  // require. With no known column all nodes are equal, and a stable sort leaves them as they were.
  return [comparators](CNode* a, CNode* b) {
    for (const Compare& compare : comparators)
      if (const int order = compare(a, b)) return order < 0;
    return false;
  };
}

void CDrive::GetExplorerPaths(const std::vector<CNode*>& nodes, std::vector<CString>& out) {
  // Appends, so the results for several windows gather in one list: "W:" and "\Docs\a.txt" give
  // "W:\Docs\a.txt". The nodes must not be null.
  for (CNode* node : nodes) out.push_back(OrbCommon::CombinePath(m_strDriveLetter, node->m_ClientPath, u"\\"));
}
