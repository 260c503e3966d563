// The URL provider of the consumer storage service: web pages, API and
// download addresses, thumbnails, sessions and the environment's sync
// database names. The three environment classes fill the host names and
// supply what differs per environment.
#pragma once

#include <cstdint>
#include <string>

#include "NuCommon/StorageServerApiInterface.h"

namespace NuUtility {

class QuilletServerApiInterface : public StorageServerApiInterface {
 public:
  // "<Accounts>\<account key>\sync_info.db" (an environment's own name).
  virtual CString GetSyncInfoDbPath(const std::string& accountKey) = 0;
  // "<Accounts>\folder_sync.db" (an environment's own name).
  virtual CString GetFolderSyncDbPath() = 0;
  virtual CString GetHelpContentsUrl();
  virtual CString GetNoticeListUrl();
  virtual CString GetHelpBookmarkUrl() = 0;
  // The thumbnail host (index 1 or 2, at random), "/<number>?type=<type>"
  // and "&token=<token>" when there is a token; the type is "m740_390_2"
  // when large is set, else "w<width>".
  virtual CString GetThumbnailUrl(std::uint64_t resourceNumber, CString token, unsigned width, bool large) = 0;
  virtual CString GetSmallThumbnailUrl(std::uint64_t resourceNumber, CString token) = 0;
  virtual CString GetRecycleThumbnailUrl(std::uint64_t resourceNumber, CString recycleKey) = 0;
  virtual CString GetSessionHost();
  virtual CString GetSharedInvitationPageUrl();
  virtual CString GetSharedPageUrl();
  virtual CString GetMyPageUrl();
  virtual CString GetRecycleBinPageUrl();
  virtual CString GetProductPageUrl();
  virtual CString GetEncryptUrl(CString path);
  virtual CString GetDecryptUrl(CString path);
  virtual CString GetShareUrlPageUrl(CString path);
  virtual CString GetSendFilePageUrl();
  virtual CString GetDocumentViewerUrl(CString resourceKey, CString parentKey);
  virtual CString GetShareFolderDocumentViewerUrl(CString resourceKey, CString parentKey);
  virtual CString GetRestoreVersionUrl(CString path);
  virtual CString GetShareFolderUrl(CString path);
  virtual CString GetShareFolderPropertyUrl(CString path);
  virtual CString GetClearSharingFolderUrl();
  virtual CString GetCreateFileLinkUrl(std::int64_t resourceNumber);
  virtual CString GetFileLinkInfoUrl(std::int64_t resourceNumber);
  virtual CString GetRemoveFileLinkUrl(std::int64_t resourceNumber);
  virtual CString GetExplorerTermsUrl();
  virtual CString GetTermsAgreementUrl();
  virtual CString GetPrivacyPolicyUrl();
  virtual CString GetServiceTermsUrl();
  virtual CString GetPaidServiceTermsUrl();
  virtual CString GetLegacyInfoUrl(CString resourceKey);
  virtual CString GetLeaveSharedUrl(CString resourceKey);
  virtual CStringA GetSessionSignInUrl(CStringA osText, CStringA deviceId);
  virtual CStringA GetSessionSignOutUrl(CStringA deviceId);
  virtual CStringA GetSessionSignInListUrl(CStringA deviceId);
  virtual CStringA GetSessionKickoutUrl(CStringA query);
  virtual CStringA GetAdminStatsUrl();
  // The path is URL-encoded here.
  virtual CString GetAttachmentDownloadUrl(CString path, CString userId, std::int64_t userIndex);
  virtual CString GetSharedFileDownloadUrl(CString path, CString userId, int userIndex, CString ownerId,
                                           int ownerIndex, std::int64_t shareNumber, int ownerNumber);

 protected:
  // "https://<webHost><path>".
  CString WebPage(const char16_t* path) const;
  // "https://<webHost>/forward?cmd=<command>&path=<path>".
  CString Forward(const char16_t* command, const CString& path) const;
};

// The per-environment operations, from the environment's prefixes and the
// suffix of its database names ("" for the real one).
class QuilletEnvironmentServerApi : public QuilletServerApiInterface {
 public:
  CString GetSyncInfoDbPath(const std::string& accountKey) override;
  CString GetFolderSyncDbPath() override;
  CString GetHelpBookmarkUrl() override;
  CString GetThumbnailUrl(std::uint64_t resourceNumber, CString token, unsigned width, bool large) override;
  CString GetSmallThumbnailUrl(std::uint64_t resourceNumber, CString token) override;
  CString GetRecycleThumbnailUrl(std::uint64_t resourceNumber, CString recycleKey) override;

 protected:
  QuilletEnvironmentServerApi(CString webPrefix, CString hostPrefix, CString databaseSuffix);

 private:
  CString m_hostPrefix;
  CString m_databaseSuffix;
};

// Made for the real and the development environment.
class QuilletRealServerApi : public QuilletEnvironmentServerApi {
 public:
  QuilletRealServerApi();
};

// The stage environment: "stage." before the web host, "stage-" before the
// others, "_Stage" in the database names.
class QuilletStageServerApi : public QuilletEnvironmentServerApi {
 public:
  QuilletStageServerApi();
};

// The QA environment: "alpha." before the web host, "alpha-" before the
// others, "_QA" in the database names.
class QuilletQaServerApi : public QuilletEnvironmentServerApi {
 public:
  QuilletQaServerApi();
};

}  // namespace NuUtility
