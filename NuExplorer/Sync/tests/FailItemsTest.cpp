// Fail items: the reason refined from the thread's last sync error, the
// rows some refusals drop, the tilde names, the counts and the rows of
// items that came into step.
#include <gtest/gtest.h>

#include "EngineFixture.h"
#include "NuExplorer/Sync/FailReasonRemap.h"
#include "NuExplorer/Sync/SyncRootBranches.h"

namespace {

using OrbFileSystem::WinPath;

class FailItemsTest : public EngineTest {};

// All cases use the path a.txt, so each item replaces the one before it. The recorded reason
// depends on the given reason, the error type, the code and, for 1003, on the server folder: code
// 1003 becomes OverUploadQuotaOfOtherAccount below the received shares and OverUploadQuota
// elsewhere. The recorded code is always the original one, even where the reason changes.
TEST_F(FailItemsTest, TheReasonIsRefinedFromTheError) {
  struct Case {
    const char* what;
    SyncResult reason;
    SyncFailType type;
    std::int64_t code;
    // Chooses which server folder is passed to SetSyncFailItem: the one below \Share\Shared, or
    // folder2 below \My Drive.
    bool receivedShares;
    SyncResult recorded;
  } cases[] = {
      {"1003 below the received shares", SyncResult::UploadFail, SyncFailType::Server, 1003, true,
       SyncResult::OverUploadQuotaOfOtherAccount},
      {"1003 below My Drive", SyncResult::UploadFail, SyncFailType::Server, 1003, false, SyncResult::OverUploadQuota},
      {"4011", SyncResult::UploadFail, SyncFailType::Server, 4011, false, SyncResult::OverUploadQuota},
      {"1022", SyncResult::UploadFail, SyncFailType::Server, 1022, false, SyncResult::MaxFileSize},
      {"4036 is not listed", SyncResult::UploadFail, SyncFailType::Server, 4036, false, SyncResult::UploadFail},
      {"System 3 of a rename", SyncResult::LocalPathRenameFail, SyncFailType::System, 3, false, SyncResult::Fail},
      {"System 3 otherwise", SyncResult::DownloadFail, SyncFailType::System, 3, false,
       SyncResult::PathExceeds255Charaters},
      {"an aborted deletion as stored", SyncResult::LocalPathRemoveFail, SyncFailType::System, 0x80270000, false,
       SyncResult::NotDeleted},
      {"an aborted deletion widened", SyncResult::LocalPathRemoveFail, SyncFailType::System, -2144927744, false,
       SyncResult::NotDeleted},
      {"Network 100005", SyncResult::UploadFail, SyncFailType::Network, 100005, false, SyncResult::UploadFail},
      {"Network 0x100", SyncResult::UploadFail, SyncFailType::Network, 0x100, false, SyncResult::NetworkError},
      {"Network 0x80", SyncResult::UploadFail, SyncFailType::Network, 0x80, false, SyncResult::UploadFail},
      {"ConflictProcessFail stays", SyncResult::ConflictProcessFail, SyncFailType::Server, 1022, false,
       SyncResult::ConflictProcessFail},
      {"code 0 keeps the reason", SyncResult::DownloadFail, SyncFailType::Server, 0, false, SyncResult::DownloadFail},
      {"Unknown", SyncResult::DownloadFail, SyncFailType::Unknown, 404, false, SyncResult::HttpError},
      {"Cancel", SyncResult::DownloadFail, SyncFailType::Cancel, 9, false, SyncResult::DownloadFail},
  };
  // A pair whose server folder lies below the received shares.
  const std::unique_ptr<FileAttributesInterface> shared = std::make_unique<ServerSyncFolderManager>(
      u"\\Share\\Shared", VirtualFolder::Nothing, u"A", ExplorerLanguage::English, server);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to be set anew for every case, because SetSyncFailItem resets the thread's error after
    // reading it. The message is filled in afterwards, on the same error.
    SetLastSyncError(c.type, c.code);
    GetLastSyncError().message = u"why";
    ASSERT_TRUE(manager->SetSyncFailItem(c.reason, Local("a.txt"), *folder1, c.receivedShares ? *shared : *folder2,
                                         *processor, false));
    const auto item = manager->FailList().Find(account, *folder1, Local("a.txt"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->failReason, c.recorded);
    EXPECT_EQ(item->errorCode, c.code);
    EXPECT_EQ(item->isDirectory, std::optional<bool>(false));
    EXPECT_EQ(GetLastSyncError().type, SyncFailType::NotFailed) << "the error is consumed";
    EXPECT_EQ(GetLastSyncError().code, 0);
  }
}

// Code 1206 keeps the stored row while the local file is there and drops it once the file is gone.
// Code 1216 on a rename drops the row in either state.
TEST_F(FailItemsTest, RefusalsOfASharedPathDropTheRowOnlyOnceTheLocalItemIsGone) {
  Write("A/a.txt", "mine");
  StoreRow("a.txt");
  SetLastSyncError(SyncFailType::Server, 1206);
  manager->SetSyncFailItem(SyncResult::UploadFail, Local("a.txt"), *folder1, *folder2, *processor);
  EXPECT_EQ(FailReason("a.txt"), SyncResult::ShareAccessDenied);
  EXPECT_TRUE(HasRow("a.txt")) << "the local item still exists";
  ASSERT_EQ(::unlink(Native("A/a.txt").c_str()), 0);
  // The first call consumed the error, so the same refusal is set again; without it the second
  // call would see no code and keep the plain UploadFail.
  SetLastSyncError(SyncFailType::Server, 1206);
  manager->SetSyncFailItem(SyncResult::UploadFail, Local("a.txt"), *folder1, *folder2, *processor);
  EXPECT_FALSE(HasRow("a.txt"));

  // This file is not unlinked, unlike a.txt, yet its row goes with the 1216 refusal.
  Write("A/b.txt", "b");
  StoreRow("b.txt");
  SetLastSyncError(SyncFailType::Server, 1216);
  manager->SetSyncFailItem(SyncResult::CloudPathRenameFail, Local("b.txt"), *folder1, *folder2, *processor);
  EXPECT_EQ(FailReason("b.txt"), SyncResult::MoveSharedFolder);
  EXPECT_FALSE(HasRow("b.txt"));
}

// The call still returns true for such a name, so a caller cannot tell from the result whether an
// item was made; the warning in the log tells it.
TEST_F(FailItemsTest, ATildeNameMakesNoItemButConsumesTheError) {
  LogCapture log;
  SetLastSyncError(SyncFailType::Server, 1058);
  EXPECT_TRUE(manager->SetSyncFailItem(SyncResult::UploadFail, Local("~$report.docx"), *folder1, *folder2, *processor));
  EXPECT_FALSE(FailItem("~$report.docx"));
  EXPECT_EQ(GetLastSyncError().type, SyncFailType::NotFailed);
  EXPECT_TRUE(log.Has(2, u"Sync", u"Sync failed, but path is not failed: " + Local("~$report.docx").native()));
  // A failure that left no error keeps the reason it was given.
  manager->SetSyncFailItem(SyncResult::UploadFail, Local("x.txt"), *folder1, *folder2, *processor);
  EXPECT_EQ(FailReason("x.txt"), SyncResult::UploadFail);
  EXPECT_EQ(FailItem("x.txt")->errorCode, 0);
}

// One shown fail item and two conflicts make 3. Dismissing the fail item takes it out of the sum
// and leaves 2, although dismissed items stay in the fail list.
TEST_F(FailItemsTest, TheCountAddsShownFailItemsAndConflicts) {
  EXPECT_EQ(manager->GetFailAndConflictCount(account), 0u);
  manager->SetSyncFailItem(SyncResult::UploadFail, Local("a.txt"), *folder1, *folder2, *processor);
  manager->Conflicts().Add(account, Local("b.txt"), Local("Conflict_Local_b.txt"), {}, Local("Conflict_Server_b.txt"),
                           {});
  manager->Conflicts().Add(account, Local("c.txt"), Local("Conflict_Local_c.txt"), {}, Local("Conflict_Server_c.txt"),
                           {});
  EXPECT_EQ(manager->GetFailAndConflictCount(account), 3u);
  auto shown = manager->FailList().GetShownItems(account, ExplorerLanguage::English);
  ASSERT_EQ(shown.size(), 1u);
  ASSERT_TRUE(manager->FailList().Dismiss(shown[0]));
  EXPECT_EQ(manager->GetFailAndConflictCount(account), 2u);
}

TEST_F(FailItemsTest, TheRowOfAFolderCarriesItsKindAndTimes) {
  MakeFolder("A/sub");
  // The time is set before the row is stored, since StoreRow takes the attributes the folder has
  // at that moment.
  SetMtime("A/sub", 1600000000);
  StoreRow("sub");
  const auto row = manager->GetDatabaseFileAttribute(Local("sub"), *folder1, *folder2, *processor);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->IsDirectory());
  // Unix second 1600000000 plus 11644473600 seconds between 1601 and 1970, times ten million,
  // gives 132444736000000000 ticks; the row must return exactly that.
  EXPECT_EQ(OrbCommon::TicksOf(row->GetLastWriteTime()),
            OrbCommon::TicksOf(OrbCommon::FileTimeFromUnixSeconds(1600000000)));
  LogCapture log;
  // A path that does not exist stores nothing: the call returns false and logs an error naming the
  // path.
  EXPECT_FALSE(manager->UpdateSyncInformation(*folder1, *processor, Local("missing.txt")));
  EXPECT_TRUE(log.Has(3, u"Sync", u"Sync Folder DB Update Error(" + Local("missing.txt").native() + u" does NOT exist)"));
}

// Both tests ignore case and compare whole path parts. \My Drive\NPKIX begins with the certificate
// folder's name but is a different folder. \Share itself counts as received shares, while its
// child \Share\Sharing does not, so a check for anything below \Share would be too wide.
TEST(SyncRootBranches, ReceivedSharesAndCertificateFolders) {
  struct Case {
    const char16_t* path;
    bool shares, certificates;
  } cases[] = {
      {u"\\Share\\Shared", true, false},      {u"\\share\\SHARED\\x\\y.txt", true, false},
      {u"\\Share", true, false},              {u"\\Share\\Sharing", false, false},
      {u"", false, false},                    {u"\\My Drive\\NPKI", false, true},
      {u"\\my drive\\npki\\cert.der", false, true}, {u"\\My Drive", false, false},
      {u"\\My Drive\\NPKIX", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.path));
    EXPECT_EQ(IsInReceivedSharesBranch(WinPath(c.path)), c.shares);
    EXPECT_EQ(IsCertificateFolderPath(WinPath(c.path)), c.certificates);
  }
}

}  // namespace
