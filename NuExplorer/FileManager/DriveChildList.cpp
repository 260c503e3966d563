/*
 * Turns the server's listing of a folder into the nodes the drive shows for it. A record's name is
 * first checked against what a local path can hold and against a few hidden names, then its path
 * is looked up in m_NodeMap, the index shared with other threads. A node that still fits the
 * record is kept and updated; one that does not is removed and a new one made. Nodes not flagged
 * as deleted go to the caller's list.
 */
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuCommon/LocalizedRootNames.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/FileTime.h"

#include <mutex>
#include <set>
#include <string>

namespace {

constexpr std::size_t kMaxNameBytes = 255;

// A server name that cannot be one path component here: a separator, NUL,
// "." or "..", or more than 255 bytes. Each is logged once per run.
bool IsUnrepresentableName(const CString& folder, const CString& name) {
  const std::u16string_view text = name.View();
  // The length 3 makes the NUL part of the searched set. Size is measured in UTF-8: 85 characters
  // of three bytes make 255 and pass, 86 make 258 and do not.
  const bool bad = text.empty() || text == u"." || text == u".." ||
                   text.find_first_of(std::u16string_view(u"\\/\0", 3)) != std::u16string_view::npos ||
                   Platform::Utf16ToUtf8(text).size() > kMaxNameBytes;
  if (!bad) return false;
  static std::mutex lock;
  static std::set<std::u16string> logged;
  const std::u16string key = std::u16string(folder.View()) + u'\0' + std::u16string(text);
  bool first = false;
  {
    std::lock_guard guard(lock);
    // Once 4096 names are stored, first stays false: the set stops growing and further names are
    // left out without a log line.
    if (logged.size() < 4096) first = logged.insert(key).second;
  }
  if (first)
    OrbLogger(u"CBFSWarn").Warn("A server item of {} has a name that is no local name and is left out ({} bytes)",
                                Platform::Utf16ToUtf8(folder.View()), Platform::Utf16ToUtf8(text).size());
  return true;
}

// Names the drive never shows from the server in a folder.
bool IsHiddenFromFolder(const CString& folder, const CString& name) {
  // Root names match in any case; the one under MyDrivePath must match exactly.
  if (folder == u"\\")
    return name.CompareNoCase(u"desktop.ini") == 0 || name.CompareNoCase(u"autorun.inf") == 0 ||
           name.CompareNoCase(u"System Volume Information") == 0;
  return OrbCommon::IsSamePath(folder, LocalizedRootNames.MyDrivePath) && name == u"##__[INTERNAL_DATA]__##";
}

bool IsFolderNode(const CNode* node) { return node->m_Type == NT_FOLDER || node->m_Type == NT_ROOT; }

}  // namespace

// Returns true only if a node was created, not whenever the list got one. Record 0 is skipped, so
// a listing of one record or none adds nothing.
bool CDrive::BuildChildList(CNode* folder, const CResourceObjectList& records, CObList* list) {
  bool created = false;
  int filled = 0;
  for (std::int32_t i = 1; i < records.GetCount(); ++i) {
    const CResourceObject* record = records[i];
    const CString name = record->GetFileName();
    const CString path = OrbCommon::CombinePath(folder->m_ClientPath, name, u"\\");
    if (IsUnrepresentableName(folder->m_ClientPath, name) || IsPowerPointLockFile(name) ||
        IsHiddenFromFolder(folder->m_ClientPath, name))
      continue;
    CNode* node = m_NodeMap.Lookup(path);
    // An upload not finished shows only while this client writes it.
    if (!record->isFolder && !record->isUploaded && !(node && node->m_FileManager.m_hFile != INVALID_HANDLE_VALUE))
      continue;
    if (node) {
      node->SetFlag(NF_STALE, false);
      // A node with an empty ID is not held to be another item; a set ID must equal the record's.
      const bool otherItem = !node->m_ID.IsEmpty() && node->m_ID != record->id;
      const bool otherKind = record->isFolder ? node->m_Type == NT_FILE : IsFolderNode(node);
      if (otherItem || otherKind) {
        if (OrbCommon::g_logOutputFlags)
          OrbCommon::WriteLog(u"CBFSWarn", u"\tCache is invalid. Path: %s, %s in %s %d", path.GetString(),
                              ORB_LOG_WHERE);
        RemoveNode(path, 1);
        // An earlier record with the same path may have listed the node already.
        if (POSITION at = list->Find(node)) list->RemoveAt(at);
        node = nullptr;
      } else if (node->m_Type == NT_FILE) {
        // The check below cuts both times to whole seconds, since the server's comes from a Unix
        // time: 5.7 s here and 5 s there count as unchanged. It must run before SetServerFileInfo
        // gives the node the new record.
        node->ResetNodeData(nullptr);
        // Cached content stays while the item is unchanged on the server.
        if (Platform::FileTimeToUInt64(Platform::FileTimeFromUnix(record->modifiedTime)) /
                    Platform::kFileTimeTicksPerSecond !=
                node->GetLastWriteTime() / Platform::kFileTimeTicksPerSecond ||
            node->GetFileSize() != static_cast<ULONGLONG>(record->size)) {
          node->ReleaseChildren();
          RefreshExplorer(path);
        }
      }
    }
    if (!node) {
      // Entered into the index whole: other threads find it there at once.
      node = new CNode(path, this);
      node->SetServerFileInfo(record);
      m_NodeMap.SetAt(path, node);
      created = true;
    } else {
      node->SetServerFileInfo(record);
    }
    if (!node->HasFlag(NF_DELETED)) list->AddTail(node);
    ++filled;
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(u"CBFSEnumerateDirectory", u"\t%d. Node is created! Path: %s, Size: %I64d", filled,
                          path.GetString(), record->size);
  }
  return created;
}
