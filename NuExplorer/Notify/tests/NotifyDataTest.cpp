/*
 * Checks how a NotiEvent becomes a NotifyData record and which values are then derived from that
 * record: action name, server path, folder id, masked owner, and client paths. The conversion
 * tests start from one filled event and change only the fields their rule depends on. The client
 * path tests also need an active account in the CAccountManager singleton, which they set to a
 * local object and clear again at the end.
 */
#include "NuExplorer/Notify/NotifyData.h"

#include <gtest/gtest.h>

#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Notify/SyncServerNotice.h"
#include "NuExplorer/Notify/tests/NotifyTestAccount.h"

namespace {

using namespace std::string_literals;

// The fields get values that can be told apart, so a value copied from the wrong field shows in
// the comparison. targetSrc and targetDst keep their defaults, which makes targetPath the path
// unless a test sets them.
NotiEvent Event(std::int32_t code, std::int32_t detailCode) {
  NotiEvent e;
  e.code = code;
  e.detailCode = detailCode;
  e.topic = u"sharedFolder_SF9";
  e.target = u"K1";
  e.targetPath = u"/Docs/a.txt";
  e.clientKey = u"CK";
  e.ownerId = u"o1";
  e.resourceName = u"a.txt";
  e.autoLogin = u"on";
  e.userIdNo = u"u1";
  e.deliveryKind = 3;
  e.resourceLocation = -1;
  return e;
}

// A detail code with a name wins over the action code: 0/7 is rename although 0 alone is update.
// Otherwise the action code decides, so 0/12 is update and 3/6 is resource_sync. Action codes 1
// and 8 have no name of their own here and give unknown.
TEST(NotifyDataTest, TheDetailCodeElseTheActionCodeNamesTheAction) {
  struct Case {
    std::int32_t code;
    std::int32_t detailCode;
    const char* action;
    bool moveKey;
  } cases[] = {
      {0, 1, "file_lock", false},          {0, 2, "file_unlock", false},
      {0, 3, "add_shared", false},         {0, 4, "cancel_shared", false},
      {0, 5, "change_auth", false},        {0, 7, "rename", true},
      {0, 8, "move", true},                {0, 9, "shared_root_rename", false},
      {4, 10, "update_public_group", false}, {4, 11, "update_group", false},
      {0, 0, "update", false},             {3, 0, "resource_sync", false},
      {3, 6, "resource_sync", false},      {1, 0, "unknown", false},
      {8, 0, "unknown", false},            {0, 12, "update", false},
  };
  for (const auto& c : cases) {
    const NotifyData d = NotifyDataFromEvent(Event(c.code, c.detailCode));
    EXPECT_EQ(d.action, c.action) << c.code << "/" << c.detailCode;
    // Rename and move carry the target key a second time as moveResourceKey; for the other actions
    // in the table it stays empty.
    EXPECT_EQ(d.moveResourceKey, c.moveKey ? u"K1" : u"") << c.action;
    EXPECT_EQ(d.resourceKey, u"K1");
    // The value -1 marks a record without a time, which the notify manager applies at once instead
    // of sorting it into its timed queue.
    EXPECT_EQ(d.messageTime, -1);
  }
}

// With a source, rename (7) and move (8) take the destination as the path, unless it ends in a
// slash: moving to /Other/ keeps the target's own /Docs/a.txt. With a source but another detail
// code the path is empty. Without a source the target's path is used, even if a destination is
// given.
TEST(NotifyDataTest, PathRule) {
  struct Case {
    std::int32_t detailCode;
    const char16_t* targetSrc;
    const char16_t* targetDst;
    const char16_t* path;
  } cases[] = {
      {7, u"/Docs/old.txt", u"/Docs/new.txt", u"/Docs/new.txt"},
      {8, u"/Docs/a.txt", u"/Other/a.txt", u"/Other/a.txt"},
      {8, u"/Docs/a.txt", u"/Other/", u"/Docs/a.txt"},  // a folder destination: the target's path
      {3, u"/Shared/x", u"/y", u""},
      {0, u"/src", u"", u""},
      {7, u"", u"/Docs/new.txt", u"/Docs/a.txt"},  // no source: the target's path
      {0, u"", u"", u"/Docs/a.txt"},
  };
  for (const auto& c : cases) {
    NotiEvent e = Event(0, c.detailCode);
    e.targetSrc = c.targetSrc;
    e.targetDst = c.targetDst;
    const NotifyData d = NotifyDataFromEvent(e);
    EXPECT_EQ(d.path, c.path) << c.detailCode << " " << std::string(e.targetDst.begin(), e.targetDst.end());
    // The source is copied as it stands, whichever path the rule picked.
    EXPECT_EQ(d.sourcePath, c.targetSrc);
  }
}

// The prefix is removed only at the very start and with exact case, so SharedFolder_SF9 and
// x_sharedFolder_SF9 stay whole. A topic that is nothing but the prefix leaves an empty folder id.
TEST(NotifyDataTest, TheRestIsCopiedAndTheFolderIdIsTheTopicWithoutItsSharedFolderPrefix) {
  struct Case {
    const char16_t* topic;
    const char16_t* folderId;
  } cases[] = {
      {u"sharedFolder_SF9", u"SF9"},
      {u"1234", u"1234"},
      {u"SharedFolder_SF9", u"SharedFolder_SF9"},
      {u"x_sharedFolder_SF9", u"x_sharedFolder_SF9"},
      {u"sharedFolder_", u""},
  };
  for (const auto& c : cases) {
    NotiEvent e = Event(0, 0);
    e.topic = c.topic;
    const NotifyData d = NotifyDataFromEvent(e);
    EXPECT_EQ(d.folderId, c.folderId);
    // The key is wide text in the event and narrow text in the record, so it is converted, not
    // just assigned.
    EXPECT_EQ(d.clientKey, "CK");
    EXPECT_EQ(d.ownerId, u"o1");
    EXPECT_EQ(d.resourceName, u"a.txt");
    EXPECT_EQ(d.autoLogin, u"on");
    EXPECT_EQ(d.userIdNo, u"u1");
    EXPECT_EQ(d.deliveryKind, 3);
    EXPECT_EQ(d.resourceLocation, -1);
    // The conversion does not decide the type; PrepareNotifyData later sets folder, judging by the
    // path.
    EXPECT_EQ(d.resourceType, u"");
  }
}

// The short texts of 3 and 6 characters keep two characters and get four stars whatever their
// length. The longer ones keep four and get one star for each remaining character: 7 gives three
// stars, 10 gives six. The s suffix on the last expected value keeps the characters after its
// embedded null.
TEST(NotifyDataTest, MaskTextAndTheOwnersDisplayName) {
  struct Case {
    std::u16string text;
    std::u16string masked;
  } cases[] = {
      {u"abc", u"ab****"},
      {u"abcdef", u"ab****"},
      {u"abcdefg", u"abcd***"},
      {u"abcdefgh", u"abcd****"},
      {u"0123456789", u"0123******"},
      {u"a", u"a\0****"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MaskText(c.text), c.masked);
    NotifyData d;
    d.ownerId = c.text;
    EXPECT_EQ(d.GetOwnerDisplayName(), c.masked);
    // A known owner name is shown unmasked and takes precedence over the id.
    d.ownerName = u"Ann";
    EXPECT_EQ(d.GetOwnerDisplayName(), u"Ann");
  }
}

// The root is put in front of the server path and its slashes become backslashes.
TEST(NotifyDataTest, RootPaths) {
  NotifyData d;
  d.path = u"Docs/a.txt";
  EXPECT_EQ(d.GetMyDrivePath(), _T("\\My Drive\\Docs\\a.txt"));
  EXPECT_EQ(d.GetCollaborativeDrivePath(), _T("\\Collaborative Drive\\Docs\\a.txt"));
  // A path that already begins with the root is returned unchanged, without a second root.
  d.path = u"\\Collaborative Drive\\Team";
  EXPECT_EQ(d.GetCollaborativeDrivePath(), _T("\\Collaborative Drive\\Team"));
}

// A path fails on an empty step between slashes, on a step that is exactly one or two dots, and on
// an embedded null. Longer names that begin with dots pass, as do the empty path and a single
// leading or trailing slash. The null case needs the s suffix, or the text would end at /a and
// count as plain.
TEST(NotifyDataTest, PlainServerPaths) {
  struct Case {
    std::u16string path;
    bool plain;
  } cases[] = {
      {u"", true},           {u"/Docs/a.txt", true}, {u"/Docs/", true},   {u"Docs/a.txt", true},
      {u"/", true},          {u"/Docs//a.txt", false}, {u"//", false},    {u"/Docs/../x", false},
      {u"/./x", false},      {u"..", false},          {u"/Docs/..", false}, {u"/a\0b"s, false},
      {u"/Docs/.hidden", true}, {u"/Docs/...", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsPlainServerPath(c.path), c.plain) << std::string(c.path.begin(), c.path.end());
}

using PathAccount = NotifyTestAccount;

// rootType picks the root: empty means My Drive, SHARED_FOLDER and SHARE_DRIVE mean Collaborative
// Drive, and COLLABO_DRIVE means Message. A path that already starts with a root is returned as it
// is, matched without case as \my drive shows, and an empty path does not turn into a bare root.
TEST(NotifyDataTest, GetClientPath) {
  NotifyData d;
  EXPECT_EQ(d.GetClientPath(u"K", u"Docs/a.txt"), CString()) << "no active account";
  PathAccount account;
  CAccountManager::GetInstance()->SetActiveAccount(&account);
  struct Case {
    const char16_t* rootType;
    const char16_t* path;
    const char16_t* clientPath;
  } cases[] = {
      {u"", u"Docs/a.txt", u"\\My Drive\\Docs\\a.txt"},
      {u"SHARED_FOLDER", u"Docs/a.txt", u"\\Collaborative Drive\\Docs\\a.txt"},
      {u"SHARE_DRIVE", u"Docs/a.txt", u"\\Collaborative Drive\\Docs\\a.txt"},
      {u"COLLABO_DRIVE", u"Docs/a.txt", u"\\Message\\Docs\\a.txt"},
      {u"", u"\\My Drive\\Docs\\a.txt", u"\\My Drive\\Docs\\a.txt"},
      {u"", u"\\my drive\\Docs", u"\\my drive\\Docs"},
      {u"", u"\\Message\\x", u"\\Message\\x"},
      {u"", u"", u""},
  };
  for (const auto& c : cases) {
    d.rootType = c.rootType;
    EXPECT_EQ(d.GetClientPath(u"unknown-key", c.path), CString(c.clientPath));
  }
  // The account is a local object, so the singleton must give up its address before the test
  // returns.
  CAccountManager::GetInstance()->SetActiveAccount(nullptr);
}

// The record holds server paths and the notice client paths. With rootType left empty, Docs/b
// becomes \My Drive\Docs\b, and the source goes through the same mapping.
TEST(NotifyDataTest, TheSyncEngineTakesAPushWithItsClientPaths) {
  PathAccount account;
  CAccountManager::GetInstance()->SetActiveAccount(&account);
  NotifyData d;
  d.action = "move";
  d.clientKey = "0000000004AB";
  d.resourceType = u"folder";
  d.userIdNo = u"401";
  d.path = u"Docs/b";
  d.sourcePath = u"Docs/a";
  const ServerNotice notice = ServerNoticeOf(d);
  EXPECT_EQ(notice.action, "move");
  EXPECT_EQ(notice.clientKey, "0000000004AB");
  EXPECT_EQ(notice.resourceType, u"folder");
  EXPECT_EQ(notice.userIdNo, u"401");
  EXPECT_EQ(notice.path, WinPath(u"\\My Drive\\Docs\\b"));
  EXPECT_EQ(notice.sourcePath, WinPath(u"\\My Drive\\Docs\\a"));
  // The notice carries both forms of the same path: here path is under My Drive, while
  // collaborativePath has Docs/b under Collaborative Drive.
  EXPECT_EQ(notice.collaborativePath.native(), std::u16string(d.GetCollaborativeDrivePath().GetString()));
  CAccountManager::GetInstance()->SetActiveAccount(nullptr);
}

}  // namespace
