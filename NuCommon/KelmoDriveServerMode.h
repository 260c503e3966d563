// The company drive's server mode: the five host names of the active
// deployment, region and environment, and the builders of every REST
// address, web page and landing link on them.
//
// The builders insert their arguments unchanged: callers percent-encode
// paths, keywords and keys first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "NuCommon/LandingRequest.h"
#include "NuCommon/ServerModePrefixes.h"
#include "NuCommon/StorageServerApiInterface.h"

namespace NuUtility {

struct RegionInfo {
  std::int32_t regionId = 5;
  CString regionCode = u"orbcs";
  CString regionHostPrefix;  // before the API, auth and storage hosts
};

struct ServiceHostSet {
  std::int32_t serviceId = 2;
  CString serviceCode;
  // Without scheme and without environment or region prefixes.
  CString apiHost, authHost, webHost, storageHost, contactHost;
};

// The region of a code (without regard to case); "orbcs" (5) for any other.
RegionInfo FindRegionInfo(CString regionCode);
// The deployment of a service code (without regard to case), its hosts from
// the host table; the corporate "orbcs" row (2) for any other code.
ServiceHostSet FindServiceHostSet(CString serviceCode);

class KelmoDriveServerMode : public StorageServerApiInterface {
 public:
  // The process-wide object: [SERVER] MODE of Application.ini (default
  // "REAL"), the service "TK" and the region "kelmo". Built on first use.
  static const KelmoDriveServerMode& GetInstance();

  KelmoDriveServerMode() = default;
  void Initialize(CString modeText, CString serviceCode, CString regionCode);

  // REST addresses on the API host.
  CString GetFileInfoUrl(std::int32_t resourceLocation, CString fileId) const;
  CString GetUserMeUrl(bool serviceFunctionsOnly) const;
  CString GetFileListUrl(CString parentFileId, std::int32_t resourceLocation, CString fileType, int count,
                         CString cursor) const;
  CString GetFileByPathUrl(std::int32_t resourceLocation, CString path, int driveKind, CString driveId,
                           CString parentFileId) const;
  CString GetFileSearchUrl(std::int32_t resourceLocation, CString keyword) const;
  CString GetCreateFolderUrl(std::int32_t resourceLocation, CString parentFileId) const;
  CString GetSharedFolderListUrl(CString cursor) const;
  // The share drives and the message rooms' collaborative drives; the
  // cursor is a query value already encoded.
  CString GetShareDriveListUrl(CString cursor) const;
  CString GetCollaboDriveListUrl(CString cursor) const;
  CString GetRenameUrl(CString fileId, std::int32_t resourceLocation) const;
  CString GetDeleteUrl(std::int32_t resourceLocation, CString fileId) const;
  CString GetQuotaUrl() const;
  CString GetCopyUrl(CString fileId) const;
  CString GetCheckUploadUrl(CString parentFileId, std::int32_t resourceLocation) const;
  CString GetPathHierarchyUrl(CString fileId, std::int32_t resourceLocation) const;
  CString GetModifiedFoldersUrl(std::int32_t resourceLocation, CString fileId, std::int64_t baseTime) const;
  CString GetUpdateModifiedTimeUrl(CString fileId, std::int32_t resourceLocation) const;
  CString GetKickOutUrl() const;
  CString GetResourceLocationsUrl(CString fileIdList) const;

  // Web pages.
  CString GetShareRootPageUrl() const;
  CString GetMySettingsPageUrl() const;
  CString GetPersonalInfoSettingsUrl() const;
  CString GetPassToMailUrl(const std::vector<CString>& resourceKeys) const;
  CString GetLandingUrl(const LandingRequest& request) const;
  CString GetOpenPageLandingUrl(CString resourceKey, std::int32_t resourceLocation) const;
  CString GetRootLandingUrl() const;
  CString GetTrashLandingUrl() const;
  CString GetFileLockLandingUrl(const std::vector<CString>& resourceKeys) const;

  // The sync databases in the Accounts folder: "folder_sync.db" and
  // "<account id>\sync_info.db", with "_QA" or "_Stage" before the extension
  // in those environments. The account id must be a plain name.
  CString GetFolderSyncDatabasePath() const;
  CString GetSyncInfoDatabasePath(const std::string& accountId) const;

  // Support pages by language index (0 Korean, 2 Japanese, other English).
  static CString GetHelpSiteUrl(int languageIndex);
  static CString GetContactUrl(int languageIndex, bool administrator);

  ServerModePrefixes modePrefixes;
  RegionInfo region;
  ServiceHostSet service;
  CString fullWebHost, fullAuthHost, fullStorageHost, fullContactHost;

 private:
  CString ApiBase() const { return u"https://" + apiHost; }
};

namespace Details {
// Forgets the process-wide object: the next GetInstance reads
// Application.ini again. Only while no other thread holds it.
void ResetServerMode();
}  // namespace Details

}  // namespace NuUtility
