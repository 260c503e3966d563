/*
 * Holds three tables from keys to help-page addresses and picks the address that suits the active
 * deployment. A table is built at its first request, when the help host is looked up and put in
 * front of its paths, so a later change of the host setting does not reach a table already built.
 * The Get functions supply the deployment id, and for errors the UI language, to the Choose
 * functions, which work from their arguments alone. FAQ and error links follow different
 * deployment rules, so the two choosers are not interchangeable.
 */
#include "NuCommon/HelpLinks.h"

#include <initializer_list>

#include "NuCommon/HostTable.h"
#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/LocalizedRootNames.h"

namespace NuUtility {

namespace {

constexpr LANGID kKoreanLanguage = 1042;

struct PagePaths {
  int key;
  const char16_t* korean;
  const char16_t* japanese;  // null: no page
};

HelpLinkTable BuildTable(std::initializer_list<PagePaths> rows) {
  const CString base = u"https://" + GetHost(HostKeys::kHelpSite);
  HelpLinkTable table;
  // A null Japanese path becomes an empty text, not the bare site address, so callers can tell
  // that there is no page. Of two rows with the same key, emplace would keep the first.
  for (const PagePaths& row : rows)
    table.emplace(row.key, std::make_pair(base + row.korean, row.japanese ? base + row.japanese : CString()));
  return table;
}

int ActiveServiceId() {
  // The first link request fixes the id for the rest of the run, so the deployment must be settled
  // before it.
  static const int serviceId = KelmoDriveServerMode::GetInstance().service.serviceId;
  return serviceId;
}

}  // namespace

// The keys 0 to 8 are those of the rows in GetFaqHelpTable; a new topic needs an entry in both and
// a larger array bound.
const FaqTopic kFaqTopics[9] = {
    {0, u"WHAT_IS_VIRTUAL_DRIVE", u"IDS_FAQ_WHAT_IS_VIRTUAL_DRIVE"},
    {1, u"DIFF_VIRTUAL_VS_SYNC", u"IDS_FAQ_DIFF_VIRTUAL_VS_SYNC"},
    {2, u"INSTALL_UPDATE_POPUP", u"IDS_FAQ_INSTALL_UPDATE_POPUP"},
    {3, u"EXPLORER_INSTALL_LOGIN_FAIL", u"IDS_FAQ_EXPLORER_INSTALL_LOGIN_FAIL"},
    {4, u"WHAT_IS_DRIVE_WDRIVE", u"IDS_FAQ_WHAT_IS_DRIVE_WDRIVE"},
    {5, u"SYNC_FOLDER_CONFLICT", u"IDS_FAQ_SYNC_FOLDER_CONFLICT"},
    {6, u"LOCKED_FILE_EDIT", u"IDS_FAQ_LOCKED_FILE_EDIT"},
    {7, u"LANGUAGE_MISMATCH", u"IDS_FAQ_LANGUAGE_MISMATCH"},
    {8, u"DRIVE_W_STORAGE_MEANING", u"IDS_FAQ_DRIVE_W_STORAGE_MEANING"},
};

const HelpLinkTable& GetFaqHelpTable() {
  // Topics may share a page: 2 and 3 both lead to the installation page, 0 and 8 to the
  // virtual-drive settings.
  static const HelpLinkTable table = BuildTable({
      {0, u"/ko/use-guides/drive/explorer/windows/virtual-drive-settings/",
       u"/ja/use-guides/drive/explorer/windows/virtual_drive_settings/"},
      {1, u"/ko/use-guides/drive/explorer/windows/introduce/", u"/ja/use-guides/drive/explorer/windows/introduce/"},
      {2, u"/ko/use-guides/drive/explorer/windows/install/", u"/ja/use-guides/drive/explorer/windows/install/"},
      {3, u"/ko/use-guides/drive/explorer/windows/install/", u"/ja/use-guides/drive/explorer/windows/install/"},
      {4, u"/ko/faqs/#have-a-wdrive-what-is-this", u"/ja/use-guides/drive/explorer/windows/virtual_drive_settings/"},
      {5, u"/ko/faqs/#synchronizing-new-folders-to-an-existing-folder-fails",
       u"/ja/use-guides/drive/explorer/windows/folder_sync_set_unset/"},
      {6, u"/ko/use-guides/drive/manage-file-folder/file-lock/", u"/ja/use-guides/drive/manage-file-folder/file-lock/"},
      {7, u"/ko/use-guides/drive/explorer/windows/settings/", u"/ja/use-guides/drive/explorer/windows/settings/"},
      {8, u"/ko/use-guides/drive/explorer/windows/virtual-drive-settings/",
       u"/ja/use-guides/drive/explorer/windows/virtual_drive_settings/"},
  });
  return table;
}

const HelpLinkTable& GetServerErrorHelpTable() {
  // 4018 and 4048 have no Japanese page, so deployment 0 gets an empty link for them.
  static const HelpLinkTable table = BuildTable({
      {4005, u"/ko/faqs/#cause-and-solution-of-the-failure-of-the-task",
       u"/ja/faqs/services/ribbo-kelmo/drive/upload-download/files-and-folders-cannot-be-uploaded/"},
      {4011, u"/ko/use-guides/drive/explorer/windows/sync-fail-conflict/",
       u"/ja/use-guides/drive/upload-download/upload-photo-or-file-2/"},
      {4012, u"/ko/faqs/#cause-and-solution-of-the-failure-of-the-task",
       u"/ja/faqs/services/ribbo-kelmo/drive/upload-download/files-and-folders-cannot-be-uploaded/"},
      {4018, u"/kr/drive/upload-download/limit-file-extension-to-upload-to-drive/", nullptr},
      {4041, u"/ko/faqs/#can-not-find-file-upload-to-drive", u"/ja/use-guides/drive/explorer/windows/delete_restore/"},
      {4048, u"/kr/drive/upload-download/limit-file-extension-to-upload-to-drive/", nullptr},
  });
  return table;
}

const HelpLinkTable& GetSyncFailureHelpTable() {
  static const HelpLinkTable table = BuildTable({
      {15, u"/kr/drive/drive-explorer/error-troubleshooting/can-not-connect-to-ribbo-kelmo-drive/",
       u"/jp/drive/drive-explorer/can-not-connect-to-ribbo-kelmo-drive/"},
      {17, u"/kr/drive/drive-explorer/driveapp/explorer-install-synchronize-required-capacity-free-what/",
       u"/ja/use-guides/drive/explorer/windows/folder_sync_set_unset/"},
      {36, u"/kr/drive/drive-explorer/error-troubleshooting/sync-folder-file-delete-error/", nullptr},
  });
  return table;
}

CString ChooseFaqHelpLink(const HelpLinkTable& table, int key, int serviceId) {
  const auto found = table.find(key);
  if (found == table.end()) return {};
  switch (serviceId) {
    case 0: return found->second.second;
    case 1:
    case 2: return found->second.first;
    // Deployment 3 ends here: it has error links but no FAQ links.
    default: return {};
  }
}

CString ChooseErrorHelpLink(const HelpLinkTable& table, int key, int serviceId, LANGID uiLanguage) {
  const auto found = table.find(key);
  if (found == table.end()) return {};
  switch (serviceId) {
    case 0: return found->second.second;
    case 1:
    case 3: return found->second.first;
    // The one deployment where the language decides: for 4018 a Korean UI gets the Korean page,
    // while any other language gets the empty Japanese entry.
    case 2: return uiLanguage == kKoreanLanguage ? found->second.first : found->second.second;
    default: return {};
  }
}

CString GetFaqHelpLink(const HelpLinkTable& table, int key) {
  return ChooseFaqHelpLink(table, key, ActiveServiceId());
}

CString GetErrorHelpLink(const HelpLinkTable& table, int key) {
  // The language is asked for at each call, unlike the deployment id, which stays as first read.
  return ChooseErrorHelpLink(table, key, ActiveServiceId(), GetUILanguageId());
}

}  // namespace NuUtility
