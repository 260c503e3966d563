/*
 * Runs a download as a fixed sequence in GET, where the subclass decides where the address comes
 * from and the strategy how the data is requested and checked. The path becomes a file id, the id
 * an address, and the address goes to the strategy; an empty value at either step ends the run
 * with 0. The constructors of the drive's class differ only in the strategy they build. The reason
 * for a failure travels in the last error, so GET clears it before anything else.
 */
#include "NuExplorer/DriveService/GETImpl.h"

#include <json/json.h>

#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/ServerManager/ListedItemHint.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbLog/OrbLog.h"

BaseGETImpl::BaseGETImpl(KelmoDriveServerManager* manager, CString clientPath, INT64 rangeFrom, INT64 rangeTo,
                         std::unique_ptr<DownloadStrategy> strategy)
    : manager(manager),
      clientPath(std::move(clientPath)),
      rangeFrom(rangeFrom),
      rangeTo(rangeTo),
      strategy(std::move(strategy)) {}

BaseGETImpl::~BaseGETImpl() = default;

// This step and the three below go straight to the strategy; being virtual, one of them can be
// changed in a subclass without another strategy.
DWORD BaseGETImpl::RequestDownload(const CString& url) { return strategy->Request(url); }
void BaseGETImpl::Cleanup() { strategy->Cleanup(); }
bool BaseGETImpl::CheckHTTPStatusCodePassed() { return strategy->CheckHTTPStatusCodePassed(clientPath); }
bool BaseGETImpl::CheckReceivedLength() { return strategy->CheckReceivedLength(clientPath); }

// Number and message are cleared together, so an old message cannot be read beside a new error.
void BaseGETImpl::ResetError() {
  SetServerLastError(0);
  SetServerLastErrorMessage(CString());
}

int BaseGETImpl::GET() {
  ResetError();
  // The manager is tested once here, and the later steps of GET rely on it. A failure cached for
  // the same path and range ends the run before any lookup.
  if (!manager || manager->HasCachedGETFailure(clientPath, rangeFrom, rangeTo)) return 0;
  // The id is resolved even when the address is already known from a hint or a node, because this
  // is the step that turns away folders and unknown paths.
  const CString fileId = _QueryOnlyFileID();
  if (fileId.IsEmpty()) return 0;
  CString url = _GetDownloadUrl(fileId);
  if (!url.IsEmpty() && !IsHttpsAddress(url)) {
    // Downloads go over TLS only.
    // The query may hold a token: only the part before it is logged.
    const int query = url.Find(u'?');
    OrbLogger(u"Network").Error("Download address refused, not https: {}", query < 0 ? url : url.Left(query));
    url.Empty();
  }
  url = AddClientModeParameter(url, manager->GetClientMode());
  if (url.IsEmpty()) return 0;
  const DWORD flags = RequestDownload(url);
  if (!KelmoDriveServerManager::CheckNetworkErrorPassed(flags)) {
    Cleanup();
    return 0;
  }
  // The length is judged only after the status passed, since an error reply has a body of its own
  // length.
  return CheckHTTPStatusCodePassed() && CheckReceivedLength() ? 1 : 0;
}

CString BaseGETImpl::_QueryOnlyFileID() {
  // A file listed just now by the caller: its id is known.
  if (const ListedItemHint* hint = ListedItemHint::Find(clientPath)) return hint->Id();
  DWORD isFolder = 0;
  int failed = 0;
  const CString id = manager->PathToID(clientPath, &isFolder, &failed, 0);
  const bool log = OrbCommon::g_logOutputFlags != 0;
  // Tested first, because after a failed lookup neither the id nor the folder flag means anything.
  // The lookup's own error is kept, while the two cases below set theirs.
  if (failed) {
    if (log)
      OrbCommon::WriteLog(u"Error", u"Error occurs. Path: %s, %s in %s %d", clientPath.GetString(),
                          u"BaseGETImpl::_QueryOnlyFileID", u"BaseGETImpl", __LINE__);
    return CString();
  }
  // A folder can have an id too, so it is turned away before the id is accepted.
  if (isFolder) {
    if (log)
      OrbCommon::WriteLog(u"Error", u"It's directory path. Path: %s, %s in %s %d", clientPath.GetString(),
                          u"BaseGETImpl::_QueryOnlyFileID", u"BaseGETImpl", __LINE__);
    SetServerLastError(kServerNotAllowed);
    return CString();
  }
  if (!id.IsEmpty()) return id;
  if (log)
    OrbCommon::WriteLog(u"Error", u"ClientPath does not exist. Path: %s, %s in %s %d", clientPath.GetString(),
                        u"BaseGETImpl::_QueryOnlyFileID", u"BaseGETImpl", __LINE__);
  SetServerLastError(kServerNoItem);
  return CString();
}

KelmoDriveGETImpl::KelmoDriveGETImpl(KelmoDriveServerManager* manager, CString clientPath, int* outLength,
                                     INT64 rangeFrom, INT64 rangeTo)
    : BaseGETImpl(manager, std::move(clientPath), rangeFrom, rangeTo,
                  std::make_unique<DownloadDataStrategy>(manager, outLength, rangeFrom, rangeTo)) {}

KelmoDriveGETImpl::KelmoDriveGETImpl(KelmoDriveServerManager* manager, CString clientPath, CString localPath,
                                     INT64 rangeFrom, INT64 rangeTo)
    : BaseGETImpl(manager, std::move(clientPath), rangeFrom, rangeTo,
                  std::make_unique<DownloadToFileStrategy>(manager, std::move(localPath), rangeFrom, rangeTo)) {}

// The tag only selects this constructor; without it the signature would equal the one above.
KelmoDriveGETImpl::KelmoDriveGETImpl(KelmoDriveServerManager* manager, CString clientPath, CString localPath,
                                     INT64 rangeFrom, INT64 rangeTo, InBackground)
    : BaseGETImpl(manager, std::move(clientPath), rangeFrom, rangeTo,
                  std::make_unique<AsyncDownloadToFileStrategy>(manager, std::move(localPath), rangeFrom, rangeTo)) {}

KelmoDriveGETImpl::KelmoDriveGETImpl(KelmoDriveServerManager* manager, CString clientPath,
                                     ServerProgressCallback callback, void* userData, INT64 rangeFrom, INT64 rangeTo)
    : BaseGETImpl(manager, std::move(clientPath), rangeFrom, rangeTo,
                  std::make_unique<DownloadWithProgressStrategy>(manager, callback, userData, rangeFrom, rangeTo)) {}

// The object takes over the strategy, which must not be null: each step uses it without a test.
KelmoDriveGETImpl::KelmoDriveGETImpl(KelmoDriveServerManager* manager, CString clientPath, INT64 rangeFrom,
                                     INT64 rangeTo, std::unique_ptr<DownloadStrategy> strategy)
    : BaseGETImpl(manager, std::move(clientPath), rangeFrom, rangeTo, std::move(strategy)) {}

// GET calls this at its start, so data the strategy holds from an earlier run is reset before the
// object is used again.
void KelmoDriveGETImpl::ResetError() {
  BaseGETImpl::ResetError();
  strategy->ResetData();
}

// Sources are tried from near to far: the caller's hint, the drive's node, then a server lookup.
// An empty address in the first two falls through to the next; an empty one from the lookup is
// returned and makes GET give 0.
CString KelmoDriveGETImpl::_GetDownloadUrl(const CString& fileId) {
  if (!manager) return CString();
  if (const ListedItemHint* hint = ListedItemHint::Find(clientPath); hint && !hint->DownloadUrl().IsEmpty())
    return hint->DownloadUrl();
  if (manager->m_pDrive)
    if (CNode* node = manager->m_pDrive->m_NodeMap.Lookup(clientPath); node && !node->m_DownloadUrl.IsEmpty())
      return node->m_DownloadUrl;
  Json::Value item;
  if (manager->LookupSingleItem(manager->ResourceLocationFor(clientPath), fileId, item))
    return CString(GetJsonStringW(item, "downloadUrl").c_str());
  OrbLogger(u"KelmoDriveServerManager").Error("Lookup file: {}, file_id: {} failed", clientPath, fileId);
  return CString();
}
