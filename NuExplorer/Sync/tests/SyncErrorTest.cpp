/*
 * Pins down how a sync failure becomes text for the user. The server's error name is mapped to a
 * number, the number and the server's message choose a string key, and the key is turned into text
 * by a provider that can be replaced, with a size filled in where the result calls for it. The
 * last error is kept per thread. The provider is shared by the whole program, so a test that sets
 * one has to take it away again.
 */
#include <thread>

#include <gtest/gtest.h>

#include "NuExplorer/Sync/LastSyncError.h"
#include "NuExplorer/Sync/SyncErrorCode.h"
#include "NuExplorer/Sync/SyncFailMessage.h"
#include "NuExplorer/Sync/SyncResult.h"

TEST(SyncErrorCode, NamesMapExactly) {
  EXPECT_EQ(GetSyncErrorCode("ALREADY_LOCKED_FILE"), 4000);
  EXPECT_EQ(GetSyncErrorCode("ACCESS_DENIED"), 4023);
  EXPECT_EQ(GetSyncErrorCode("RESOURCE_ALREADY_EXIST"), 4046);
  EXPECT_EQ(GetSyncErrorCode("MALWARE_TYPE"), 4054);
  // Names are compared exactly: other case, an empty name and a trailing blank all fall back to
  // 3999.
  EXPECT_EQ(GetSyncErrorCode("access_denied"), 3999);
  EXPECT_EQ(GetSyncErrorCode(""), 3999);
  EXPECT_EQ(GetSyncErrorCode("ACCESS_DENIED "), 3999);
}

TEST(SyncErrorCode, MessageKeys) {
  // For 4023 the message decides as well, and it has to match to the last character: one blank at
  // the end leads to the general key.
  EXPECT_EQ(GetSyncErrorMessageKey(4023, u"Access is denied: no permission."), "IDS_ERROR_CHECK_SYNC_CAUSE2");
  EXPECT_EQ(GetSyncErrorMessageKey(4023, u"Access is denied: My Drive is not available."), "IDS_SYNC_FAIL_NOSUPPORT");
  EXPECT_EQ(GetSyncErrorMessageKey(4023, u"Access is denied: no permission. "), "error_foldershare_instance");
  EXPECT_EQ(GetSyncErrorMessageKey(4046, u""), "SYNC_RES_ALREADY_EXIST");
  EXPECT_EQ(GetSyncErrorMessageKey(4049, u""), "IDS_SYNC_FAIL_NOT_ALLOWED_LOCK_FILE");
  for (std::int64_t code : {4050, 4053, 3999, 100006, 0})
    EXPECT_EQ(GetSyncErrorMessageKey(code, u""), "error_foldershare_instance") << code;
}

TEST(SyncResultText, NamesAndUnknowns) {
  EXPECT_EQ(ToString(SyncResult::Success), u"Success");
  EXPECT_EQ(ToString(SyncResult::BaseFoldlerNotExist), u"BaseFoldlerNotExist");
  EXPECT_EQ(ToString(SyncResult::PathExceeds255Charaters), u"PathExceeds255Charaters");
  EXPECT_EQ(ToString(SyncResult::CloudFileProviderNotRunning), u"CloudFileProviderNotRunning");
  EXPECT_EQ(ToString(SyncResult::AutoUploadFolderMigrateInProgress), u"AutoUploadFolderMigrateInProgress");
  // These values have no name, gaps in the middle of the range included, and must give a text
  // instead of failing.
  for (int value : {1, 49, 50, 51, 52, 53, 57, -1}) EXPECT_EQ(ToString(static_cast<SyncResult>(value)), u"Unknown");
  EXPECT_EQ(ToString(SyncStatus::DeletedRestrictedFile), u"DeletedRestrictedFile");
  EXPECT_EQ(ToString(SyncStatus::Retry), u"Retry");
  EXPECT_EQ(static_cast<int>(SyncStatus::DoneConflictProcessing), 25);
  EXPECT_EQ(ToString(static_cast<SyncStatus>(43)), u"Unknown");
  for (int value : {0, 1, 9}) EXPECT_EQ(SyncFailTypeToText(static_cast<SyncFailType>(value)), u"Unknown");
  EXPECT_EQ(SyncFailTypeToText(SyncFailType::Server), u"Server");
  EXPECT_EQ(SyncFailTypeToText(SyncFailType::NotUsed), u"NotUsed");
}

TEST(LastSyncErrorRecord, IsPerThread) {
  SetLastSyncError(SyncFailType::System, 5);
  GetLastSyncError().message = u"x";
  LastSyncError fresh;
  // The new thread must find a default record, not the one set above. Joining first makes it safe
  // to read the copy.
  std::thread([&] { fresh = GetLastSyncError(); }).join();
  EXPECT_EQ(fresh.type, SyncFailType::Unknown);
  EXPECT_EQ(fresh.code, 0);
  EXPECT_TRUE(fresh.message.empty());
  EXPECT_EQ(GetLastSyncError().type, SyncFailType::System);
  EXPECT_EQ(GetLastSyncError().code, 5);
}

TEST(SyncFailMessages, SizeText) {
  const std::u16string fallback = u"최대 허용 크기";
  // The text after the colon is read as bytes, without commas and blanks, and divided by
  // 1073741824: 10737418240 gives 10. Division rounds down, so one byte under 1 GiB gives 0.
  EXPECT_EQ(GetMaxAllowedSizeText(u"Upload limit: 10737418240"), u"10");
  EXPECT_EQ(GetMaxAllowedSizeText(u"Upload limit:  10,737,418,240 "), u"10");
  EXPECT_EQ(GetMaxAllowedSizeText(u"limit: 1073741823"), u"0");
  // No usable number gives the fallback text. A limit of 0 counts as unusable, unlike the "0" that
  // rounding down yields above.
  for (const char16_t* text : {u"limit: 10 GB", u"limit:", u"no colon", u"", u"limit: -5", u"limit: 0"})
    EXPECT_EQ(GetMaxAllowedSizeText(text), fallback);
}

TEST(SyncFailMessages, KeysBecomeTextThroughTheProvider) {
  // Without a provider the key itself is returned, which lets these checks see which key was
  // chosen.
  SetLocalStringProvider(nullptr);
  EXPECT_EQ(GetSyncFailMessage(SyncResult::LocalSpaceLimit, 0, u""), u"IDS_SYNC_FAIL_NOT_ENOUGHSPACE");
  EXPECT_EQ(GetSyncFailMessage(SyncResult::UploadFail, 4046, u""), u"SYNC_RES_ALREADY_EXIST");
  EXPECT_EQ(GetSyncFailMessage(SyncResult::AccessDenied, 4023, u"Access is denied: no permission."),
            u"IDS_ERROR_CHECK_SYNC_CAUSE2");
  std::vector<std::string> asked;
  SetLocalStringProvider([&](const std::string& key) {
    asked.push_back(key);
    return key == "IDS_SYNC_FAIL_LOG_LIMIT" ? std::u16string(u"Over {{ size }} GB, {{ size }}") : u"text";
  });
  EXPECT_EQ(GetSyncFailMessage(SyncResult::Success, 0, u""), u"Success");
  // Only the OverUploadQuota result fills in the size, at both places. UploadFail with the same
  // code picks the same string but leaves the placeholders as they are.
  EXPECT_EQ(GetSyncFailMessage(SyncResult::OverUploadQuota, 4005, u"quota: 10,737,418,240"), u"Over 10 GB, 10");
  EXPECT_EQ(GetSyncFailMessage(SyncResult::UploadFail, 4005, u"quota: 10737418240"), u"Over {{ size }} GB, {{ size }}");
  EXPECT_EQ(GetSyncFailMessage(SyncResult::ConflictProcessFail, 0, u""), u"text");
  // Success is missing from the list because its name is returned without asking the provider.
  EXPECT_EQ(asked, (std::vector<std::string>{"IDS_SYNC_FAIL_LOG_LIMIT", "IDS_SYNC_FAIL_LOG_LIMIT",
                                             "IDS_SYNC_CONFLICT_SAVE_FAILED"}));
  // The lambda refers to a local vector, so it must not stay installed after the test returns.
  SetLocalStringProvider(nullptr);
}
