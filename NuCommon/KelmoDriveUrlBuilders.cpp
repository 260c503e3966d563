// The URL builders of the company drive's server mode.
#include "NuCommon/KelmoDriveServerMode.h"

#include "NuCommon/HostTable.h"
#include "NuCommon/ApiPathTable.h"

namespace NuUtility {
namespace {

// Entries asked for per request; the caller gets further ones by passing a cursor to
// GetSharedFolderListUrl.
constexpr int kSharedFolderListCount = 100;
// GetModifiedFoldersUrl takes no cursor, so this is the one limit its address carries.
constexpr int kModifiedFoldersCount = 1000;

// The template of the id with the query template appended, formatted.
template <class... Args>
CString Build(int id, const char16_t* query, const Args&... args) {
  CString url;
  // Path template and query are formatted in one pass, so the arguments must follow the order and
  // types of the placeholders: first those of the path, beginning with the scheme and host, then
  // those of the query. A literal percent sign in the query has to be written "%%".
  url.Format(GetApiPathTemplate(id) + query, args...);
  return url;
}

// Plain concatenation, so the host must already carry its prefixes and a "%" in the path needs no
// doubling.
CString Page(const CString& host, const char16_t* path) { return u"https://" + host + path; }

}  // namespace

CString KelmoDriveServerMode::GetFileInfoUrl(std::int32_t resourceLocation, CString fileId) const {
  return AppendServiceParam(Build(FILE_INFO, u"", ApiBase(), resourceLocation, fileId));
}

CString KelmoDriveServerMode::GetUserMeUrl(bool serviceFunctionsOnly) const {
  return AppendServiceParam(Build(USER_ME,
                                  serviceFunctionsOnly
                                      ? u"?expandFields=serviceFunction"
                                      : u"?expandFields=userDetail,serviceFunction,domainSetting,isDriveAdministrator",
                                  ApiBase()));
}

CString KelmoDriveServerMode::GetFileListUrl(CString parentFileId, std::int32_t resourceLocation, CString fileType,
                                             int count, CString cursor) const {
  // Format turns "%%20" into "%20". With parent "root" and count 50 the query reads
  // "?parentFileId=root&orderBy=fileName%20asc&count=50".
  CString url = Build(FILE_LIST, u"?parentFileId=%s&orderBy=fileName%%20asc&count=%d", ApiBase(), resourceLocation,
                      parentFileId, count);
  // The optional values are added after formatting, since a "%" from their encoding would be taken
  // for a placeholder inside the template. An empty value leaves its parameter out.
  if (!cursor.IsEmpty()) url += u"&cursor=" + cursor;
  if (!fileType.IsEmpty()) url += u"&fileType=" + fileType;
  return AppendServiceParam(url);
}

CString KelmoDriveServerMode::GetFileByPathUrl(std::int32_t resourceLocation, CString path, int driveKind,
                                               CString driveId, CString parentFileId) const {
  // A real parent folder is enough to anchor the path, so driveKind and driveId are ignored here.
  // The two virtual ids are treated like an empty parent: they are not sent, and the drive id
  // below takes their place.
  if (!parentFileId.IsEmpty() && parentFileId != u"VIRTUAL_COLLABORATIVE_DRIVES_ID" &&
      parentFileId != u"VIRTUAL_MESSAGE_ROOM_FOLDERS_ID")
    return AppendServiceParam(
        Build(FILE_BY_PATH, u"?filePath=%s&parentFileId=%s", ApiBase(), resourceLocation, path, parentFileId));
  CString url = Build(FILE_BY_PATH, u"?filePath=%s", ApiBase(), resourceLocation, path);
  // Picks the parameter name for driveId: kind 2 with id "77" adds "&shareDriveId=77". Any other
  // kind sends the path alone and ignores driveId.
  switch (driveKind) {
    case 1: url += u"&sharedFolderId=" + driveId; break;
    case 2: url += u"&shareDriveId=" + driveId; break;
    case 3: url += u"&collaboDriveId=" + driveId; break;
    default: break;
  }
  return AppendServiceParam(url);
}

CString KelmoDriveServerMode::GetFileSearchUrl(std::int32_t resourceLocation, CString keyword) const {
  return AppendServiceParam(Build(FILE_SEARCH, u"?type=fileName&keyword=%s", ApiBase(), resourceLocation, keyword));
}

CString KelmoDriveServerMode::GetCreateFolderUrl(std::int32_t resourceLocation, CString parentFileId) const {
  return AppendServiceParam(Build(FILE_CREATE_FOLDER, u"", ApiBase(), resourceLocation, parentFileId));
}

CString KelmoDriveServerMode::GetSharedFolderListUrl(CString cursor) const {
  CString url = Build(SHARED_FOLDER_LIST, u"?count=%d", ApiBase(), kSharedFolderListCount);
  // "&" because the query already begins with "?count=100"; the two drive lists below have no
  // fixed query and start theirs with "?".
  if (!cursor.IsEmpty()) url += u"&cursor=" + cursor;
  return AppendServiceParam(url);
}

CString KelmoDriveServerMode::GetShareDriveListUrl(CString cursor) const {
  CString url = Build(SHARE_DRIVE_LIST, u"", ApiBase());
  if (!cursor.IsEmpty()) url += u"?cursor=" + cursor;
  return AppendServiceParam(url);
}

CString KelmoDriveServerMode::GetCollaboDriveListUrl(CString cursor) const {
  CString url = Build(COLLABO_DRIVE_LIST, u"", ApiBase());
  if (!cursor.IsEmpty()) url += u"?cursor=" + cursor;
  return AppendServiceParam(url);
}

CString KelmoDriveServerMode::GetRenameUrl(CString fileId, std::int32_t resourceLocation) const {
  // The parameters come as id, location, but Build needs location, id, as in the other addresses
  // that carry both. Swapping them would hand a string to an integer placeholder.
  return AppendServiceParam(Build(FILE_RENAME, u"?suffixOnDuplicate=true", ApiBase(), resourceLocation, fileId));
}

CString KelmoDriveServerMode::GetDeleteUrl(std::int32_t resourceLocation, CString fileId) const {
  return AppendServiceParam(Build(FILE_DELETE, u"", ApiBase(), resourceLocation, fileId));
}

CString KelmoDriveServerMode::GetQuotaUrl() const { return AppendServiceParam(Build(USER_QUOTA, u"", ApiBase())); }

CString KelmoDriveServerMode::GetCopyUrl(CString fileId) const {
  return AppendServiceParam(Build(FILE_COPY, u"", ApiBase(), fileId));
}

CString KelmoDriveServerMode::GetCheckUploadUrl(CString parentFileId, std::int32_t resourceLocation) const {
  return AppendServiceParam(Build(FILE_CHECK_UPLOAD, u"", ApiBase(), resourceLocation, parentFileId));
}

CString KelmoDriveServerMode::GetPathHierarchyUrl(CString fileId, std::int32_t resourceLocation) const {
  return AppendServiceParam(Build(FILE_PATH_HIERARCHY, u"", ApiBase(), resourceLocation, fileId));
}

CString KelmoDriveServerMode::GetModifiedFoldersUrl(std::int32_t resourceLocation, CString fileId,
                                                    std::int64_t baseTime) const {
  // The location and id fill the path, the last two values the query. baseTime is 64 bits wide and
  // needs "%lld"; a narrower placeholder would also misread the count after it.
  return AppendServiceParam(Build(MODIFIED_FOLDERS, u"?baseTime=%lld&count=%d", ApiBase(), resourceLocation, fileId,
                                  baseTime, kModifiedFoldersCount));
}

CString KelmoDriveServerMode::GetUpdateModifiedTimeUrl(CString fileId, std::int32_t resourceLocation) const {
  return AppendServiceParam(Build(UPDATE_MODIFIED_TIME, u"", ApiBase(), resourceLocation, fileId));
}

CString KelmoDriveServerMode::GetKickOutUrl() const {
  return AppendServiceParam(Build(ADDON_CLIENTS_KICK_OUT, u"", ApiBase()));
}

CString KelmoDriveServerMode::GetResourceLocationsUrl(CString fileIdList) const {
  // Returned without AppendServiceParam, unlike the other REST addresses here.
  return Build(RESOURCE_LOCATIONS, u"?fileIds=%s", ApiBase(), fileIdList);
}

CString KelmoDriveServerMode::GetShareRootPageUrl() const { return Page(fullWebHost, u"/drive/web/share/root"); }
CString KelmoDriveServerMode::GetMySettingsPageUrl() const { return Page(fullWebHost, u"/settings/my"); }
CString KelmoDriveServerMode::GetPersonalInfoSettingsUrl() const {
  return Page(fullContactHost, u"/v2/personal-info-settings");
}

CString KelmoDriveServerMode::GetPassToMailUrl(const std::vector<CString>& resourceKeys) const {
  CString query;
  for (const CString& key : resourceKeys) {
    // Each round adds at least "key=", so the query is empty only before the first key, even when
    // a key is empty. Keys "a" and "b" give "key=a&key=b"; no keys leave the address ending in
    // "?".
    if (!query.IsEmpty()) query += u"&";
    query += u"key=" + key;
  }
  return AppendServiceParam(Page(fullWebHost, u"/passToMail?") + query);
}

// Builds the query as command, joined values, then location, and leaves out the parts that are not
// set. The other landing builders only fill in a request and call this one.
CString KelmoDriveServerMode::GetLandingUrl(const LandingRequest& request) const {
  CString query = u"?cmd=" + request.command;
  CString joined;
  for (std::size_t i = 0; i < request.values.size(); ++i) {
    // The separator depends on the index and not on the text, so an empty value keeps its place:
    // "a", "" and "b" give "a||b".
    if (i) joined += u"|";
    joined += request.values[i];
  }
  // No values, or a single empty one, leave the parameter out altogether.
  if (!joined.IsEmpty()) {
    // A null additionalInfo and an empty paramName both fall back to "resourceKey".
    const bool named = request.additionalInfo && !request.additionalInfo->paramName.IsEmpty();
    query += u"&" + (named ? request.additionalInfo->paramName : CString(u"resourceKey")) + u"=" + joined;
  }
  if (request.resourceLocation > 0) query.AppendFormat(u"&resourceLocation=%d", request.resourceLocation);
  // The query joins after formatting: a "%" in a key stays text.
  return AppendServiceParam(Build(DRIVE_WEB_LANDING, u"", u"https://" + fullWebHost) + query);
}

CString KelmoDriveServerMode::GetOpenPageLandingUrl(CString resourceKey, std::int32_t resourceLocation) const {
  // Key "K" at location 3 gives "?cmd=openPage&resourceKey=K&resourceLocation=3".
  return GetLandingUrl(LandingRequest(u"openPage", resourceKey, resourceLocation));
}

CString KelmoDriveServerMode::GetRootLandingUrl() const { return GetLandingUrl(LandingRequest(u"openPage", u"root")); }

CString KelmoDriveServerMode::GetTrashLandingUrl() const {
  // Without values and with location 0 the query is just "?cmd=trash".
  return GetLandingUrl(LandingRequest(u"trash", std::vector<CString>(), 0, nullptr));
}

CString KelmoDriveServerMode::GetFileLockLandingUrl(const std::vector<CString>& resourceKeys) const {
  // The request keeps only a pointer to this object, so it must outlive the call; being static, it
  // does. Keys "a" and "b" are sent as "resourceKeys=a|b".
  static const AdditionalLandingInfo kResourceKeys(u"resourceKeys");
  return GetLandingUrl(LandingRequest(u"fileLock", resourceKeys, 0, &kResourceKeys));
}

CString KelmoDriveServerMode::GetHelpSiteUrl(int languageIndex) {
  // Support hosts come straight from the host table, without environment or region prefixes, which
  // is why this works without an object.
  return Page(GetHost(HostKeys::kHelpSite), languageIndex == 0 ? u"/ko/" : languageIndex == 2 ? u"/ja/" : u"/en/");
}

CString KelmoDriveServerMode::GetContactUrl(int languageIndex, bool administrator) {
  // Administrators get inquiry pages; other users are sent to the help site in Korean and to a
  // product home page in the other languages.
  if (administrator) {
    if (languageIndex == 0) return Page(GetHost(HostKeys::kSupportContact), u"/kr/service");
    if (languageIndex == 2) return Page(GetHost(HostKeys::kAdminInquiryJp), u"/adminInquiry");
    return Page(GetHost(HostKeys::kSupportContact), u"/en/member");
  }
  if (languageIndex == 0) return Page(GetHost(HostKeys::kHelpSite), u"/ko/");
  if (languageIndex == 2) return Page(GetHost(HostKeys::kProductHomeJp), u"/");
  return Page(GetHost(HostKeys::kProductHome), u"/en/");
}

}  // namespace NuUtility
