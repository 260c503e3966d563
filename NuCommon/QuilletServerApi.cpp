/*
 * Builds the storage service's URLs and the paths of its local sync databases. The environment
 * constructor puts the prefixes before the configured host names once and stores the results in
 * the inherited host fields; the URL methods then join those fields with fixed paths and the
 * caller's values. Thumbnail, help and notice hosts are looked up on each call instead. The real,
 * stage and QA classes differ only in the prefixes and database suffix they pass up. Nothing here
 * sends a request.
 */
#include "NuCommon/QuilletServerApi.h"

#include <random>

#include "NuCommon/HostTable.h"
#include "NuCommon/ProductFolders.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/UrlText.h"

namespace NuUtility {
namespace {

// Callers pass string objects straight to "%s", among them CString, the narrow CStringA and
// std::u16string, without converting them first.
CString Format(const char16_t* format, const auto&... args) {
  CString text;
  text.Format(format, args...);
  return text;
}

CStringA FormatA(const char* format, const auto&... args) {
  CStringA text;
  text.Format(format, args...);
  return text;
}

// 1 or 2: the top bit of one value of the system's random source, plus one.
int ThumbnailHostIndex() {
  std::random_device random;
  // The shift leaves 0 or 1: 0x7FFFFFFF gives host 1 and 0x80000000 gives host 2.
  return static_cast<int>(static_cast<std::uint32_t>(random()) >> 31) + 1;
}

// The environment's thumbnail host: the host pattern with its "%d" replaced
// by the host index.
CString ThumbnailHost(const CString& environmentPrefix) {
  // The index is drawn anew on each call, so two URLs for the same resource can name different
  // hosts and must not be compared as identities. With index 2 and prefix "stage-", a pattern
  // "thumb%d.host" becomes "stage-thumb2.host".
  CString host = GetHost(HostKeys::kQuilletThumbnail);
  host.Replace(u"%d", Format(u"%d", ThumbnailHostIndex()));
  return environmentPrefix + host;
}

}  // namespace

// Adds no separator, so the path must start with a slash; the host fields carry no trailing one.
CString QuilletServerApiInterface::WebPage(const char16_t* path) const {
  return u"https://" + webHost + path;
}

// The path goes into the query as given, so any encoding is up to the caller.
CString QuilletServerApiInterface::Forward(const char16_t* command, const CString& path) const {
  return Format(u"https://%s/forward?cmd=%s&path=%s", webHost, command, path);
}

// Uses the help host without an environment prefix, so each environment opens the same page;
// GetHelpBookmarkUrl does add the prefix.
CString QuilletServerApiInterface::GetHelpContentsUrl() {
  return u"https://" + GetHost(HostKeys::kQuilletHelp) + u"/service/5594/contents/18435?osType=PC&lang=ko";
}

CString QuilletServerApiInterface::GetNoticeListUrl() {
  return u"https://" + GetHost(HostKeys::kQuilletNotice) +
         u"/notices/quillet?page=1&pageSize=10&newNoticeHour=168&t=l";
}

// The session host is stored as narrow text and widened here for callers that work with CString.
CString QuilletServerApiInterface::GetSessionHost() { return CString(sessionHost); }
// In the "/#/" addresses the part after "#" is a URL fragment: a browser keeps it to itself and
// requests just "/" from the web host.
CString QuilletServerApiInterface::GetSharedInvitationPageUrl() { return WebPage(u"/#/shared-invitation"); }
CString QuilletServerApiInterface::GetSharedPageUrl() { return WebPage(u"/#/share/shared"); }
CString QuilletServerApiInterface::GetMyPageUrl() { return WebPage(u"/#/my"); }
CString QuilletServerApiInterface::GetRecycleBinPageUrl() { return WebPage(u"/#/recycle-bin"); }
CString QuilletServerApiInterface::GetProductPageUrl() { return WebPage(u"/about/product"); }

CString QuilletServerApiInterface::GetEncryptUrl(CString path) {
  return Forward(u"encrypt", path);
}
CString QuilletServerApiInterface::GetDecryptUrl(CString path) {
  return Forward(u"decrypt", path);
}
CString QuilletServerApiInterface::GetShareUrlPageUrl(CString path) {
  return Forward(u"shareUrl", path);
}
CString QuilletServerApiInterface::GetSendFilePageUrl() { return WebPage(u"/sendorbdrivefile"); }
// Spelled out instead of using Forward, because this command takes two keys and no path.
CString QuilletServerApiInterface::GetDocumentViewerUrl(CString resourceKey, CString parentKey) {
  return Format(u"https://%s/forward?cmd=documentViewer&resourceKey=%s&parentKey=%s", webHost, resourceKey,
                parentKey);
}
CString QuilletServerApiInterface::GetShareFolderDocumentViewerUrl(CString resourceKey, CString parentKey) {
  return Format(u"https://%s/forward?cmd=shareFolderDocumentViewer&resourceKey=%s&parentKey=%s", webHost,
                resourceKey, parentKey);
}
CString QuilletServerApiInterface::GetRestoreVersionUrl(CString path) {
  return Forward(u"restoreVersion", path);
}
CString QuilletServerApiInterface::GetShareFolderUrl(CString path) {
  return Forward(u"shareFolder", path);
}
// Forward cannot add the trailing parameter, so the URL is formatted here; the share number is
// fixed at 0.
CString QuilletServerApiInterface::GetShareFolderPropertyUrl(CString path) {
  return Format(u"https://%s/forward?cmd=shareFolderProperty&path=%s&shareno=0", webHost, path);
}
CString QuilletServerApiInterface::GetClearSharingFolderUrl() { return WebPage(u"/api/share/clearSharingFolder"); }
// Resource numbers are 64-bit, so the format must stay "%lld"; a "%d" would not match the
// argument.
CString QuilletServerApiInterface::GetCreateFileLinkUrl(std::int64_t resourceNumber) {
  return Format(u"https://%s/api/files/createFileLink?resourceno=%lld", webHost, resourceNumber);
}
CString QuilletServerApiInterface::GetFileLinkInfoUrl(std::int64_t resourceNumber) {
  return Format(u"https://%s/api/files/getFileLinkInfo?resourceno=%lld", webHost, resourceNumber);
}
CString QuilletServerApiInterface::GetRemoveFileLinkUrl(std::int64_t resourceNumber) {
  return Format(u"https://%s/api/files/removeFileLink?resourceno=%lld", webHost, resourceNumber);
}
CString QuilletServerApiInterface::GetExplorerTermsUrl() { return WebPage(u"/about/explorer/terms"); }
CString QuilletServerApiInterface::GetTermsAgreementUrl() { return WebPage(u"/agreement/terms/rurl?type=popup"); }
CString QuilletServerApiInterface::GetPrivacyPolicyUrl() { return WebPage(u"/about/terms/privacy/policy"); }
CString QuilletServerApiInterface::GetServiceTermsUrl() { return WebPage(u"/about/terms/service"); }
CString QuilletServerApiInterface::GetPaidServiceTermsUrl() { return WebPage(u"/about/terms/payservice"); }

// From here the REST API host is used, not the web host.
CString QuilletServerApiInterface::GetLegacyInfoUrl(CString resourceKey) {
  return u"https://" + apiHost + u"/service/addon/file/getLegacyInfo?resourceKey=" + resourceKey;
}
CString QuilletServerApiInterface::GetLeaveSharedUrl(CString resourceKey) {
  return Format(u"https://%s/service/shared/leave?resourceKey=%s", apiHost, resourceKey);
}

// The session URLs are narrow text throughout, matching the type of sessionHost, so they need
// FormatA and plain literals.
CStringA QuilletServerApiInterface::GetSessionSignInUrl(CStringA osText, CStringA deviceId) {
  return FormatA("https://%s/session/login.api?os=%s&deviceId=%s", sessionHost, osText, deviceId);
}
CStringA QuilletServerApiInterface::GetSessionSignOutUrl(CStringA deviceId) {
  return "https://" + sessionHost + "/session/logout.api?deviceId=" + deviceId;
}
CStringA QuilletServerApiInterface::GetSessionSignInListUrl(CStringA deviceId) {
  return "https://" + sessionHost + "/session/loginlist.api?deviceId=" + deviceId;
}
// The query is the finished text after the question mark, with names and values already joined by
// the caller.
CStringA QuilletServerApiInterface::GetSessionKickoutUrl(CStringA query) {
  return FormatA("https://%s/session/kickout.api?%s", sessionHost, query);
}
CStringA QuilletServerApiInterface::GetAdminStatsUrl() { return "https://" + sessionHost + "/admin/stats.api"; }

// Nothing is put between the host and the encoded path, so the path has to bring the leading
// slash. The user id is inserted unchanged.
CString QuilletServerApiInterface::GetAttachmentDownloadUrl(CString path, CString userId, std::int64_t userIndex) {
  return Format(u"https://%s%s?attachment=1&userid=%s&useridx=%lld", downloadHost, OrbCommon::UrlEncode(path),
                userId, userIndex);
}

CString QuilletServerApiInterface::GetSharedFileDownloadUrl(CString path, CString userId, int userIndex,
                                                            CString ownerId, int ownerIndex,
                                                            std::int64_t shareNumber, int ownerNumber) {
  // The path is split at its last dot and joined again by "%s.%s" in the format. The extension
  // therefore starts after the dot: "docs/a.txt" gives "docs/a" and "txt", and ends as
  // "subpath=docs/a.txt".
  const int dot = path.ReverseFind(u'.');
  const CString base = dot < 0 ? path : path.Left(dot);
  const CString extension = dot < 0 ? CString() : path.Mid(dot + 1);
  return Format(
      u"https://%s/Share/GetFileDown.orbdrive?userid=%s&useridx=%d&ownerid=%s&owneridx=%d&shareno=%lld"
      u"&owneridcnum=%d&attachment=1&subpath=%s.%s",
      downloadHost, userId, userIndex, ownerId, ownerIndex, shareNumber, ownerNumber, base, extension);
}

// The web host takes its own prefix and the other four share the second one: with "stage." and
// "stage-", hosts "web.x" and "api.x" become "stage.web.x" and "stage-api.x". The second prefix is
// also kept, because the thumbnail and bookmark URLs add it later, on each call.
QuilletEnvironmentServerApi::QuilletEnvironmentServerApi(CString webPrefix, CString hostPrefix,
                                                         CString databaseSuffix)
    : m_hostPrefix(hostPrefix), m_databaseSuffix(databaseSuffix) {
  webHost = webPrefix + GetHost(HostKeys::kQuilletWeb);
  apiHost = hostPrefix + GetHost(HostKeys::kQuilletApi);
  downloadHost = CStringA(hostPrefix + GetHost(HostKeys::kQuilletDownload));
  sessionHost = CStringA(hostPrefix + GetHost(HostKeys::kQuilletSession));
  identityHost = hostPrefix + GetHost(HostKeys::kQuilletIdentity);
}

// The account key becomes one folder level: key "k1" with suffix "_QA" gives "k1\sync_info_QA.db"
// under Accounts. The suffix keeps the environments' databases apart in the same folder. The call
// may create Accounts itself, but not the account's own folder.
CString QuilletEnvironmentServerApi::GetSyncInfoDbPath(const std::string& accountKey) {
  return Format(u"%s\\%s\\sync_info%s.db", GetAppDataAccountsDir(), OrbCommon::Utf8ToWide(accountKey.c_str()),
                m_databaseSuffix);
}

// Has no account level, so the accounts of one environment share this file name.
CString QuilletEnvironmentServerApi::GetFolderSyncDbPath() {
  return Format(u"%s\\folder_sync%s.db", GetAppDataAccountsDir(), m_databaseSuffix);
}

CString QuilletEnvironmentServerApi::GetHelpBookmarkUrl() {
  return u"https://" + m_hostPrefix + GetHost(HostKeys::kQuilletHelp) + u"/service/5594/category/bookmark?lang=ko";
}

// Width counts only when large is false: resource 42 with width 300 and no token ends in
// "/42?type=w300".
CString QuilletEnvironmentServerApi::GetThumbnailUrl(std::uint64_t resourceNumber, CString token, unsigned width,
                                                     bool large) {
  CString url = Format(u"https://%s/%llu?type=", ThumbnailHost(m_hostPrefix),
                       resourceNumber);
  // The literal is wrapped in CString so that both branches of the conditional have the same type.
  url += large ? CString(u"m740_390_2") : Format(u"w%u", width);
  // "type" is already in the query, so the token can always follow with "&"; an empty token leaves
  // the parameter out.
  if (!token.IsEmpty()) url += u"&token=" + token;
  return url;
}

CString QuilletEnvironmentServerApi::GetSmallThumbnailUrl(std::uint64_t resourceNumber, CString token) {
  CString url = Format(u"https://%s/%llu?type=f200_200",
                       ThumbnailHost(m_hostPrefix),
                       resourceNumber);
  if (!token.IsEmpty()) url += u"&token=" + token;
  return url;
}

// Takes a recycle key in place of a token and, unlike the token, appends it even when it is empty.
CString QuilletEnvironmentServerApi::GetRecycleThumbnailUrl(std::uint64_t resourceNumber, CString recycleKey) {
  return Format(u"https://%s/%llu?type=f200_200_r&recycle=%s",
                ThumbnailHost(m_hostPrefix), resourceNumber,
                recycleKey);
}

// Empty prefixes leave the configured host names as they are, and the empty suffix gives plain
// "sync_info.db" and "folder_sync.db".
QuilletRealServerApi::QuilletRealServerApi() : QuilletEnvironmentServerApi(u"", u"", u"") {}
QuilletStageServerApi::QuilletStageServerApi() : QuilletEnvironmentServerApi(u"stage.", u"stage-", u"_Stage") {}
QuilletQaServerApi::QuilletQaServerApi() : QuilletEnvironmentServerApi(u"alpha.", u"alpha-", u"_QA") {}

}  // namespace NuUtility
