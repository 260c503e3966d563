// Drive path to resource key: the virtual roots' fixed keys, the drive's
// nodes and path-to-id map, then the service's path conversion.
#include <json/json.h>

#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/QUILLET/QuilletRequest.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbCommon/UrlText.h"
#include "OrbNetwork/HTTPSession.h"

namespace {

// The code of a path that names nothing.
constexpr int kNotFound = 1011;
// Items per page of the special-name search.
constexpr int kSearchRows = 200;

// Both kinds of slash count as separators. Text without one comes back whole, and text ending in
// one gives an empty name.
CString LastComponent(CString path) {
  path.Replace(u"/", u"\\");
  const int at = path.ReverseFind(u'\\');
  return at < 0 ? path : path.Mid(at + 1);
}

bool IsDesktopIni(const CString& path) { return LastComponent(path).CompareNoCase(u"desktop.ini") == 0; }

// Removes the first occurrence of prefix (without case) from text.
CString RemoveFirstNoCase(const CString& text, const CString& prefix) {
  // The lowered copies serve the search alone. The cut uses the original text, so what remains
  // keeps its case, and the position carries over only as long as lowering keeps the length.
  CString lower = text, lowerPrefix = prefix;
  lower.MakeLower();
  lowerPrefix.MakeLower();
  const int at = lower.Find(lowerPrefix);
  if (at < 0) return text;
  return text.Left(at) + text.Mid(at + prefix.GetLength());
}

}  // namespace

// Answers from the drive's memory without a request, in falling order of trust: fixed refusals,
// the live node, the stored id, then the parent's listing. An empty string is a final "nothing
// there", while "-1" only means that this stage cannot tell, so callers must not mix them up.
CString CQuilletServerManager::CachePathToID(CString path, int* folder, int trustListing) {
  if (OrbCommon::IsSamePath(path, u"\\desktop.ini") || OrbCommon::IsSamePath(path, u"\\autorun.inf")) return CString();
  // The second test also catches whatever lies below a dot folder: "\a\.x\file" has an ordinary
  // last name but contains "\.", so it too is answered as absent.
  if (LastComponent(path).Left(1) == u"." || path.Find(u"\\.") >= 0) return CString();
  if (!m_pDrive) return u"-1";
  auto answerNode = [&](CNode* node) -> CString {
    // The node is the better source, so the stored id for the same path is dropped and cannot give
    // a differing answer later.
    m_pDrive->m_PathIDMap.RemovePath(path, false);
    if (folder) *folder = node->m_Type == 2 ? 1 : 0;
    // A node may exist before its key is known. Returning its empty id would read as "nothing
    // there", so it becomes "-1" and the later stages are asked.
    return node->m_ID.IsEmpty() ? CString(u"-1") : node->m_ID;
  };
  CNode* node = nullptr;
  if (m_pDrive->m_NodeMap.Lookup(path, node) && node) return answerNode(node);
  std::int32_t type = 0;
  const CString stored = m_pDrive->m_PathIDMap.Lookup(path, &type);
  if (stored != u"-1") {
    if (folder) *folder = type;
    return stored.IsEmpty() ? CString(u"-1") : stored;
  }
  CNode* parent = nullptr;
  if (!m_pDrive->m_NodeMap.Lookup(OrbCommon::GetParentPath(path, u"\\"), parent) || !parent) return u"-1";
  // A parent of type 3 is taken to have no children, so the answer is final even without a
  // listing.
  if (parent->m_Type == 3) return CString();
  OrbCommon::CLockGuard guard(&parent->m_ListLock);
  // Without a list nothing is known about the children, so a missing node proves nothing.
  if (!parent->m_pList) return u"-1";
  // Second lookup, now under the parent's list lock: the node may have been added between the
  // first lookup and taking the lock, and without this check it would be reported absent below.
  if (m_pDrive->m_NodeMap.Lookup(path, node) && node) return answerNode(node);
  // Absence may be concluded from the listing only when the caller allows it with trustListing,
  // and for "\NPKI" not even then.
  if (path == u"\\NPKI" || !trustListing) return u"-1";
  for (const RefreshInfo& info : parent->m_RefreshInfos)
    if (info.type == RT_CLEAR) return u"-1";
  // A listed parent without a pending clear proves the child absent.
  return CString();
}

// Resolves names that programs probe for in folder after folder. One search finds them across the
// storage, and later calls match by parent key and name instead of sending a request per folder.
CString CQuilletServerManager::SparsePathToID(CString path, int* folder, int trustListing) {
  static const char16_t* const kSpecialNames[] = {u".svn", u".git", u"head", u"desktop.ini", u"folder.gif",
                                                  u"folder.jpg"};
  const CString name = LastComponent(path);
  bool special = false;
  for (const char16_t* candidate : kSpecialNames) special = special || name == candidate;
  if (!special) return u"-1";
  // Concurrent first callers wait for the one that searches.
  std::call_once(m_sparseOnce, [this] {
    // The search is a side job of whichever caller comes first, so that caller's last error is
    // saved here and put back on both ways out.
    const std::uint32_t kept = GetServerLastError();
    for (const char16_t* word : kSpecialNames) {
      // Names with a leading dot are not searched for, so they never get an entry in the list.
      if (word[0] == u'.') continue;
      for (int start = 0;; start += kSearchRows) {
        CString url;
        url.Format(u"%s/service/file/search?keyword=%s&searchArea=all&resourceOption=folder&sort=name&order=asc"
                   u"&startNum=%d&pagingRow=%d",
                   m_strServiceHost.GetString(), OrbCommon::UrlEncode(word).GetString(), start, kSearchRows);
        QuilletRequest request(*this, url);
        Json::Value reply;
        if (!Exchange(request, "CQuilletServerManager::SparsePathToID") || !ParseReply(request, reply) ||
            ReplyCode(reply, "CQuilletServerManager::SparsePathToID", false) != 0) {
          SetServerLastError(kept);
          return;  // what was found so far stays; no second search
        }
        const Json::Value& items = reply["result"]["list"];
        int count = 0;
        // A reply whose list is missing or no array is read as an empty page, which also ends the
        // paging for this word.
        for (const Json::Value& item : items.isArray() ? items : Json::Value(Json::arrayValue)) {
          // Counted before the filter below, because the end of paging depends on how many rows
          // the service sent, not on how many were kept.
          ++count;
          const Json::Value& hit = item["highlightFileName"];
          // The keyword search can return names that merely contain the word, so only a full match
          // without case is kept.
          if (!hit.isString() || OrbCommon::Utf8ToWide(hit.asCString()).CompareNoCase(word) != 0) continue;
          auto node = std::make_unique<CSparseNode>();
          node->name = word;
          node->id = item["resourceKey"].isString() ? OrbCommon::Utf8ToWide(item["resourceKey"].asCString()) : CString();
          node->parentId = item["parentKey"].isString() ? OrbCommon::Utf8ToWide(item["parentKey"].asCString()) : CString();
          CString type = item["resourceType"].isString() ? OrbCommon::Utf8ToWide(item["resourceType"].asCString()) : CString();
          node->kind = type.CompareNoCase(u"folder") == 0 ? 2 : type.CompareNoCase(u"file") == 0 ? 3 : 0;
          m_sparseNodes.push_back(std::move(node));
        }
        // A short page is the last one. With 450 hits the starts are 0, 200 and 400, and the third
        // page's 50 rows end the loop. Exactly 200 hits cost one more, empty page.
        if (count < kSearchRows) break;
      }
    }
    SetServerLastError(kept);
  });
  // The list is filled only inside the call_once above, so it can be read here without a lock.
  // When it is empty, resolving the parent is skipped.
  if (!m_sparseNodes.empty()) {
    // Recursion into PathToID with a shorter path, which ends at a virtual root at the latest. It
    // also resets the thread's last error.
    const CString parentKey = PathToID(OrbCommon::GetParentPath(path, u"\\"), nullptr, nullptr, trustListing);
    for (const auto& node : m_sparseNodes)
      if (node->parentId == parentKey && node->name.CompareNoCase(name) == 0) {
        if (folder) *folder = node->kind == 2 ? 1 : 0;
        return node->id;
      }
  }
  return trustListing ? CString() : CString(u"-1");
}

// Tries the cheap sources first and the service last: fixed root keys, CachePathToID,
// SparsePathToID, the not-found cache, then up to two conversion requests. An empty key needs the
// failed flag to be understood: 0 means nothing is there, 1 means the question could not be
// answered.
CString CQuilletServerManager::PathToID(CString path, int* folder, int* failed, int trustListing) {
  OrbCommon::CScopeTimer timer(u"PathID", u"CQuilletServerManager::PathToID");
  OrbCommon::WriteLog(u"PathID", u"Path: %s", path.GetString());
  SetServerLastError(0);
  int folderFlag = 0, failedFlag = 0;
  // Writes the caller's optional results in its destructor, so each return below delivers the
  // current flags without repeating the null checks. It holds references, so the flags must be
  // declared before it.
  struct Out {
    int*& folder;
    int*& failed;
    int& folderFlag;
    int& failedFlag;
    ~Out() {
      if (folder) *folder = folderFlag;
      if (failed) *failed = failedFlag;
    }
  } out{folder, failed, folderFlag, failedFlag};

  path.Replace(u"/", u"\\");
  while (path.GetLength() > 1 && path.Right(1) == u"\\") path = path.Left(path.GetLength() - 1);
  if (path.IsEmpty()) {
    failedFlag = 1;
    SetServerLastError(kServerNotAllowed);
    return CString();
  }
  const LocalizedRootNameSet& roots = LocalizedRootNames;
  const std::pair<const char16_t*, const char16_t*> virtualRoots[] = {
      {u"\\", VIRTUAL_ROOT_ID},
      {roots.SharePath, VIRTUAL_SHARE_FOLDER_ID},
      {roots.SharedPath, VIRTUAL_SHARED_FOLDER_ID},
      {roots.SharingPath, VIRTUAL_SHARING_FOLDER_ID},
      {roots.FavoritePath, VIRTUAL_FAVORITE_ID},
      {roots.RecycleBinPath, VIRTUAL_RECYCLE_ID}};
  // Compared before any cache, since these folders exist only in the drive and their keys are
  // constants.
  for (const auto& [rootPath, key] : virtualRoots)
    if (OrbCommon::IsSamePath(path, rootPath)) {
      folderFlag = 1;
      return key;
    }
  // The recycle bin itself has a key, but paths below it are refused here before any lookup.
  if (OrbCommon::IsSubPath(path, roots.RecycleBinPath)) {
    failedFlag = 1;
    SetServerLastError(kServerNotAllowed);
    return CString();
  }
  const CString cached = CachePathToID(path, &folderFlag, trustListing);
  OrbCommon::WriteLog(u"PathID", u"CachePathToID Path: %s, ID: %s", path.GetString(), cached.GetString());
  if (cached != u"-1") return cached;
  // Clears whatever the undecided stage may have left, so that it does not reach the caller as
  // this path's folder flag.
  folderFlag = 0;
  const CString sparse = SparsePathToID(path, &folderFlag, trustListing);
  OrbCommon::WriteLog(u"PathID", u"SparsePathToID Path: %s, ID: %s", path.GetString(), sparse.GetString());
  if (sparse != u"-1") return sparse;
  folderFlag = 0;
  // The service has already denied this path, so it is reported absent, not failed, and no request
  // is sent.
  if (m_PathNotFoundCache.Find(path)) {
    OrbCommon::WriteLog(u"PathID", u"Cache Return Not Found - Path: %s", path.GetString());
    return CString();
  }

  CString servicePath, extra;
  const CString myDrive = roots.MyDrivePath;
  if (path.Left(myDrive.GetLength()) == myDrive) {
    servicePath = RemoveFirstNoCase(path, myDrive);
  } else if (path.Left(CString(roots.SharedPath).GetLength()) == roots.SharedPath) {
    // The separator goes with the prefix. If SharedPath were "\S", "\S\Team\a.txt" would give rest
    // "Team\a.txt", name "Team" and, further down, servicePath "\a.txt".
    const CString rest = RemoveFirstNoCase(path, CString(roots.SharedPath) + u"\\");
    const int slash = rest.Find(u'\\');
    const CString name = slash < 0 ? rest : rest.Left(slash);
    const auto folderRecord = FindSharedFolderByName(name);
    // The lookup may fetch the map and leave an error of its own, which must not pass for the
    // result of this call.
    SetServerLastError(0);
    if (!folderRecord) {
      if (IsDesktopIni(path)) return CString();
      OrbCommon::WriteLog(u"Error", u"Invalid Path: %s, %s in %s %d", path.GetString(),
                          u"CQuilletServerManager::PathToID", u"QuilletPathToID.cpp", __LINE__);
      SetServerLastError(kServerNotAllowed);
      return CString();
    }
    // The shared folder itself: its record already holds the key, so no conversion is needed.
    if (slash < 0) {
      folderFlag = 1;
      return folderRecord->strResourceKey;
    }
    // The path is now relative to the shared folder, so the share number and owner must go along
    // to say whose storage it is in.
    servicePath = rest.Mid(slash);
    extra.Format(u"&shareNo=%lld&ownerId=%s", static_cast<long long>(folderRecord->nShareNo),
                 OrbCommon::UrlEncode(folderRecord->strOwnerId).GetString());
  } else if (path.Left(5) == u"\\NPKI" && m_pDrive && m_pDrive->IsUsingJointCertificate()) {
    servicePath = path;
  } else {
    if (IsDesktopIni(path)) return CString();
    OrbCommon::WriteLog(u"Error", u"Invalid Path: %s, %s in %s %d", path.GetString(),
                        u"CQuilletServerManager::PathToID", u"QuilletPathToID.cpp", __LINE__);
    SetServerLastError(kServerNotAllowed);
    return CString();
  }

  servicePath.Replace(u"\\", u"/");
  const auto [first, second] = MakePathCandidates(servicePath);
  const CString candidates[] = {first, second};
  for (int i = 0; i < 2; ++i) {
    const CString& candidate = candidates[i];
    CString url;
    // The encoded parts go in as arguments, not as part of the format, so their percent signs are
    // not taken for format codes.
    url.Format(u"%s/file/convert.api?userId=%s&path=%s%s%s", m_strApiHost.GetString(),
               OrbCommon::UrlEncode(m_strUserId).GetString(), OrbCommon::UrlEncode(candidate).GetString(),
               m_nServiceType == 2 ? u"&pathCaseInsensitive=true" : u"", extra.GetString());
    QuilletRequest request(*this, url);
    if (request.Session()) request.Session()->AddHeaderA("Content-Type", "application/json;charset=utf-8");
    if (!Exchange(request, "CQuilletServerManager::PathToID")) {
      // A failed exchange says nothing about the path, so it is not put into the not-found cache
      // and the next call asks again.
      failedFlag = 1;
      return CString();
    }
    Json::Value reply;
    if (!ParseReply(request, reply)) {
      failedFlag = 1;
      return CString();
    }
    const Json::Value& codeValue = reply["code"];
    // The code may come as a number or as text. Anything else reads as 0, and then the presence of
    // a key decides the result.
    const int code = codeValue.isIntegral() ? codeValue.asInt()
                     : codeValue.isString()
                         ? static_cast<int>(OrbCommon::StringToInt(OrbCommon::Utf8ToWide(codeValue.asCString())))
                         : 0;
    if (code == 0) {
      const Json::Value& key = reply["result"]["resourceKey"];
      const CString resourceKey = key.isString() ? OrbCommon::Utf8ToWide(key.asCString()) : CString();
      // The spelling that the service accepted tells the kind: a candidate ending in "/" names a
      // folder.
      folderFlag = candidate.Right(1) == u"/" ? 1 : 0;
      if (!resourceKey.IsEmpty()) SetIDToPath(path, folderFlag, resourceKey);
      return resourceKey;
    }
    if (code == kNotFound) {
      // Not found is final only after both spellings. If they are equal, the second request is
      // saved and the path is remembered at once.
      if (i == 0 && second != first) continue;
      m_PathNotFoundCache.Insert(path);
      return CString();
    }
    failedFlag = 1;
    const Json::Value& message = reply["message"];
    OrbCommon::WriteLog(u"Error", u"PathToID - Path: %s, Code: %d, Message: %s", path.GetString(), code,
                        OrbCommon::Utf8ToWide(message.isString() ? message.asCString() : "").GetString());
    SetServerLastError(static_cast<std::uint32_t>(code));
    return CString();
  }
  return CString();
}
