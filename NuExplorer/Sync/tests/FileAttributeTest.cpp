/*
 * Checks the rule that decides whether two file attributes describe the same state, and what
 * attributes read from the local disk and from the server report. The database kind serves as a
 * plain value with a chosen size and time; the local kind reads real files in a test folder, and
 * the server kind asks the fake manager. Validity and existence are kept apart throughout: an item
 * known to be missing is valid, while a question that got no answer is invalid and carries an
 * error.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "FakeServerManager.h"
#include "Platform/Win32/Error.h"
#include "NuExplorer/Sync/DatabaseFileAttribute.h"
#include "NuExplorer/Sync/LocalFileAttribute.h"
#include "NuExplorer/Sync/ServerFileAttribute.h"
#include "SyncFsFixture.h"
#include "SyncTestSupport.h"
#include "testsupport/Privileged.h"

using OrbCommon::FileTimeFromTicks;

namespace {

// File times count 100-nanosecond ticks, so a second is ten million of them.
constexpr std::int64_t kSecond = 10000000;
constexpr std::int64_t kBase = 133000000000000000;

DatabaseFileAttribute File(std::uint64_t size, std::int64_t writeTicks) {
  return DatabaseFileAttribute(u"C:\\a", false, size, FileTimeFromTicks(0), FileTimeFromTicks(writeTicks));
}

}  // namespace

// The limit is exclusive: 19999999 ticks apart still agree, 20000000 do not. Both argument orders
// are tried because a difference taken one way would be negative, or wrap if unsigned.
TEST(IsSameFileAttribute, TimesUnderTwoSecondsApartAgreeInEitherOrder) {
  struct Case {
    std::int64_t apart;
    bool same;
  } cases[] = {{0, true}, {19 * kSecond / 10, true}, {2 * kSecond - 1, true}, {2 * kSecond, false},
               {5 * kSecond, false}};
  for (const Case& c : cases) {
    const auto a = File(10, kBase), b = File(10, kBase + c.apart);
    EXPECT_EQ(IsSameFileAttribute(a, b), c.same) << c.apart;
    EXPECT_EQ(IsSameFileAttribute(b, a), c.same) << c.apart;
  }
  EXPECT_FALSE(IsSameFileAttribute(File(10, kBase), File(11, kBase)));
}

TEST(IsSameFileAttribute, FoldersAgreeWhateverTheirSizesAndKindsMustMatch) {
  DatabaseFileAttribute folderA(u"C:\\a", true, 1, FileTimeFromTicks(0), FileTimeFromTicks(kBase));
  // Size, creation time and write time all differ from folderA's, by 98 bytes, 5 ticks and 99
  // seconds, and none of them may count for folders.
  DatabaseFileAttribute folderB(u"C:\\a", true, 99, FileTimeFromTicks(5), FileTimeFromTicks(kBase + 99 * kSecond));
  EXPECT_TRUE(IsSameFileAttribute(folderA, folderB));
  EXPECT_FALSE(IsSameFileAttribute(folderA, File(1, kBase)));
}

TEST(IsSameFileAttribute, AnInvalidSideNeverAgrees) {
  auto server = std::make_shared<FakeServerManager>();
  // The failure makes both attributes invalid. They must not agree even with each other, or two
  // unanswered questions would pass for an unchanged file.
  server->failures["PROPFIND"] = 4023;
  ServerFileAttribute a(u"\\My Drive\\x", server), b(u"\\My Drive\\y", server);
  EXPECT_FALSE(IsSameFileAttribute(a, b));
  EXPECT_FALSE(IsSameFileAttribute(a, File(0, 0)));
}

class LocalFileAttributeTest : public SyncFsTest {};

TEST_F(LocalFileAttributeTest, FileFolderAndMissingPath) {
  Write("a.txt", "12345");
  SetMtime("a.txt", 1700000000);
  MakeFolder("sub");
  LocalFileAttribute file(Win("a.txt"));
  EXPECT_TRUE(file.IsValid() && file.Exists());
  EXPECT_FALSE(file.IsDirectory());
  EXPECT_EQ(file.GetFileSize(), 5u);
  // 116444736000000000 is the span from 1601, where file times start, to the Unix epoch. The sum
  // here is 133444736000000000.
  EXPECT_EQ(OrbCommon::TicksOf(file.GetLastWriteTime()), 1700000000 * kSecond + 116444736000000000);
  EXPECT_EQ(file.GetPath(), Win("a.txt"));
  EXPECT_TRUE(LocalFileAttribute(Win("sub")).IsDirectory());

  // The parent folder is missing as well. That is still an answer, so there is no error to report.
  LocalFileAttribute missing(Win("nope\\b.txt"));
  EXPECT_TRUE(missing.IsValid());
  EXPECT_FALSE(missing.Exists());
  EXPECT_EQ(missing.GetErrorType(), SyncFailType::Unknown);
  EXPECT_EQ(missing.GetErrorCode(), 0);
}

TEST_F(LocalFileAttributeTest, DotFileIsNotEncrypted) {
  Write(".hidden", "x");
  LocalFileAttribute dot(Win(".hidden"));
  ASSERT_TRUE(dot.Exists());
  EXPECT_FALSE(dot.IsEncrypted());
  EXPECT_FALSE(dot.IsCopyrighted() || dot.IsVirus());
}

TEST_F(LocalFileAttributeTest, UnanswerableQueryIsInvalidWithTheSystemError) {
  // A name of 300 characters is over the usual limit of 255 for one component, so the system
  // refuses the query instead of saying that the file is missing.
  LocalFileAttribute tooLong(Win(std::string(300, 'n')));
  EXPECT_FALSE(tooLong.IsValid());
  EXPECT_EQ(tooLong.GetErrorType(), SyncFailType::System);
  EXPECT_EQ(tooLong.GetErrorCode(), ERROR_FILENAME_EXCED_RANGE);
  testsupport::PermissionBitsApply bits;  // root too is refused
  ASSERT_TRUE(bits.ok());
  MakeFolder("locked");
  Write("locked/f", "x");
  // Without search permission on the folder, the file inside cannot be examined. The mode is put
  // back before the checks, so a failed check does not leave a folder that cannot be cleaned up.
  ASSERT_EQ(::chmod(Native("locked").c_str(), 0), 0);
  LocalFileAttribute denied(Win("locked\\f"));
  ::chmod(Native("locked").c_str(), 0755);
  EXPECT_FALSE(denied.IsValid());
  EXPECT_EQ(denied.GetErrorType(), SyncFailType::System);
  EXPECT_EQ(denied.GetErrorCode(), ERROR_ACCESS_DENIED);
}

TEST(ServerFileAttribute, RecordFieldsOnTheFileTimeScale) {
  auto server = std::make_shared<FakeServerManager>();
  server->AddFolder(u"\\My Drive");
  server->AddFile(u"\\My Drive\\A.txt", "abc", 1700000000);
  // The lookup ignores case, but the attribute takes the spelling of the server's record instead
  // of the one asked for.
  ServerFileAttribute attribute(u"\\my drive\\a.txt", server);
  EXPECT_TRUE(attribute.IsValid() && attribute.Exists());
  EXPECT_EQ(attribute.GetPath(), OrbFileSystem::WinPath(u"\\My Drive\\A.txt"));  // the record's path
  EXPECT_EQ(attribute.GetFileSize(), 3u);
  EXPECT_EQ(OrbCommon::TicksOf(attribute.GetLastWriteTime()), 1700000000 * kSecond + 116444736000000000);
}

TEST(ServerFileAttribute, MissingUploadingAndFailedItems) {
  LogCapture log;
  auto server = std::make_shared<FakeServerManager>();
  server->AddFile(u"\\My Drive\\up.bin", "x");
  server->items[u"\\My Drive\\up.bin"].uploaded = false;

  ServerFileAttribute missing(u"\\My Drive\\none", server);
  EXPECT_TRUE(missing.IsValid());
  EXPECT_FALSE(missing.Exists());
  // An item whose upload has not finished counts as absent although the server lists it, and a log
  // line says why.
  ServerFileAttribute uploading(u"\\My Drive\\up.bin", server);
  EXPECT_TRUE(uploading.IsValid());
  EXPECT_FALSE(uploading.Exists());
  EXPECT_TRUE(log.Has(1, u"Sync", u"The path is being uploaded to the cloud. (\\My Drive\\up.bin)"));

  server->failures["PROPFIND"] = 4023;
  ServerFileAttribute failed(u"\\My Drive\\up.bin", server);
  EXPECT_FALSE(failed.IsValid() || failed.Exists());
  EXPECT_EQ(failed.GetErrorType(), SyncFailType::Server);
  EXPECT_EQ(failed.GetErrorCode(), 4023);
  // The code and the text both come from the last server error that the fake sets when it refuses
  // a call.
  EXPECT_EQ(failed.GetErrorMessage(), u"refused");
}
