/*
 * Answers look-ups of REST path templates by API id from one hash map. The map is built in two
 * passes: the ids of the ranges go in with an empty text, then the templates replace the text of
 * the ids that have one. Both public look-ups reach it through one accessor, whose local static
 * builds it once, and a namespace-level reference forces that during loading. Callers format a
 * template themselves and pass the finished URL on to get its service parameter.
 */
#include "NuCommon/ApiPathTable.h"

#include <unordered_map>
#include <utility>

namespace {

using Table = std::unordered_map<int, CString>;

// Id ranges of the table; every id in them is present, most with "".
constexpr std::pair<int, int> kIdRanges[] = {
    {100, 128},   {200, 209},   {300, 309},   {400, 400},   {500, 500},   {600, 600},   {700, 704},
    {800, 804},   {900, 906},   {1000, 1010}, {1100, 1102}, {1200, 1206}, {1300, 1303}, {1400, 1400},
    {1500, 1500}, {1600, 1603}, {1700, 1706}, {1800, 1806}, {1900, 1900}, {2000, 2004}, {2100, 2103},
    {2200, 2200}, {2300, 2301}, {2400, 2400}, {2500, 2500}, {2600, 2606}, {2700, 2700}, {2800, 2804},
};

// The placeholders fix the number and order of the arguments the formatting caller passes:
// FILE_MOVE takes a "%d", FILE_COPY does not. Each id here also lies in kIdRanges, so the second
// pass adds no key.
constexpr std::pair<int, const char16_t*> kTemplates[] = {
    {FILE_PATH_HIERARCHY, u"%s/rl/%d/v1/files/%s/path-hierarchy"},
    {FILE_INFO, u"%s/rl/%d/v1/files/%s"},
    {FILE_LOCK, u"%s/rl/%d/v1/files/%s/lock"},
    {FILE_CHECK_UPLOAD, u"%s/rl/%d/v1/files/%s"},
    {FILE_CREATE_FOLDER, u"%s/rl/%d/v1/files/%s/createfolder"},
    {FILE_DELETE, u"%s/rl/%d/v1/files/%s"},
    {FILE_COPY, u"%s/v1/files/%s/copy"},
    {FILE_RENAME, u"%s/rl/%d/v1/files/%s/rename"},
    {FILE_MOVE, u"%s/rl/%d/v1/files/%s/move"},
    {FILE_LIST, u"%s/rl/%d/v1/files"},
    {FILE_SEARCH, u"%s/rl/%d/v1/files/search"},
    {SHARE_DRIVE_LIST, u"%s/v1/share-drives"},
    {COLLABO_DRIVE_LIST, u"%s/v1/collabo-drives"},
    {SHARED_FOLDER_LIST, u"%s/v1/shared-folders"},
    {SHARED_FOLDER_MEMBERS, u"%s/rl/%d/v1/shared-folders/%s/members"},
    {SHARED_LINK_FILE_RENAME, u"%s/v1/shared-links/%s/files/%s/rename"},
    {USER_ME, u"%s/v1/users/me"},
    {USER_QUOTA, u"%s/v1/users/me/quota"},
    {RESOURCE_LOCATIONS, u"%s/v1/resource-locations"},
    {SERVER_TIME, u"%s/v1/server-time"},
    {MODIFIED_FOLDERS, u"%s/rl/%d/v1/files/%s/modifiedFolders"},
    {UPDATE_MODIFIED_TIME, u"%s/rl/%d/v1/files/%s/updateModifiedTime"},
    {FILE_BY_PATH, u"%s/rl/%d/v1/files"},
    {ADDON_CLIENTS, u"%s/v1/addon-clients"},
    {ADDON_CLIENTS_KICK_OUT, u"%s/v1/addon-clients/kick-out"},
    {TOKEN_EXPIRE_TIME_REFRESH, u"%s/api/token/expiretime/refresh"},
    {LOGIN_TRANSFER_GET_CODE, u"%s/a/login/transfer/getCode"},
    {LOGIN_WEB_TRANSFER_BY_CODE, u"%s/login/web/transferByCode"},
    {DRIVE_WEB_LANDING, u"%s/drive/web/landing"},
    {DOMAIN_ACL_USER_CHECK, u"%s/v1/domain-acl/user/check?macAddress=%s"},
};

Table BuildTable() {
  Table table;
  // Both ends count: {700, 704} enters five ids, {400, 400} one.
  for (auto [first, last] : kIdRanges)
    for (int id = first; id <= last; ++id) table.emplace(id, CString());
  for (auto [id, text] : kTemplates) table[id] = text;
  return table;
}

// Built on first use (also from another static initialiser); read-only after.
const Table& ApiPathTable() {
  // The language runs this initialiser once even when threads race, and a static initialiser in
  // another source file gets a full table whatever the link order.
  static const Table table = BuildTable();
  return table;
}

// Fills the table while the program loads, before any thread starts.
[[maybe_unused]] const Table& kLoadedTable = ApiPathTable();

}  // namespace

CString GetApiPathTemplate(int id) {
  const Table& table = ApiPathTable();
  auto it = table.find(id);
  // An unknown id and one without a template look the same to the caller.
  return it == table.end() ? CString() : it->second;
}

int GetApiPathTableSize() { return static_cast<int>(ApiPathTable().size()); }

CString AppendServiceParam(CString url) {
  url.Trim(u" \t\n\r");
  // The trimming has to come first, or a trailing line break would end up inside the URL.
  url += url.Find(u'?') >= 0 ? u"&service=drive" : u"?service=drive";
  return url;
}
