// The report folders' validation with its exact lines, the names an upload
// address may give the zip, and the packing, copying and deleting.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "InProcessReporter.h"
#include "reporter/AccountsCopy.h"
#include "reporter/FileOperations.h"
#include "reporter/ReportFiles.h"
#include "testsupport/TempDir.h"

namespace reportertest {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders first, since an output stream creates a file but not its folder. The
// stream is a temporary that closes at the end of the statement, so the bytes can be read back as
// soon as this returns.
void Write(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadAll(const std::string& path) { return testsupport::ReadFile(path); }

// A native path in the Windows form the lines carry.
std::string Text(const std::string& native) { return CStringA(InProcessReporter::Win(native)).GetString(); }

using ReportFiles = InProcessReporter;

// Runs each case in a temporary folder of its own and compares both the verdict and the complete
// list of error lines, so a second, unexpected line fails the case as well.
TEST_F(ReportFiles, ValidationCasesAndTheirLines) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // relative path, bytes
    std::vector<CString> allowed;
    bool valid;
    // Empty means that no error line at all may be logged, not that the line is ignored.
    std::string line;
  };
  // Four signature bytes and sixteen of filler. The dump cases vary only this start: "MDM" is one
  // byte too short to hold the signature, and "ZZZZ and more" is long enough but starts wrongly.
  const std::string mdmp = "MDMP" + std::string(16, 'x');
  // The extension is compared with its case, so "A.LOG" fails against ".log", and only the last
  // one counts, so "a.log.bak" is a ".bak". Files in subfolders are checked too, but the line
  // names them without their folder: "old/x.txt" is reported as "x.txt".
  const Case cases[] = {
      {"AllowedOnes", {{"a.log", "x"}, {"b.txt", "y"}, {"deep/er/c.log", "z"}}, {u".log", u".txt"}, true, ""},
      {"UpperCaseExtension", {{"A.LOG", "x"}}, {u".log", u".txt"}, false,
       "[ValidatePathFiles] File with invalid extension found: A.LOG"},
      {"OnlyTheLastExtension", {{"a.log.bak", "x"}}, {u".log", u".txt"}, false,
       "[ValidatePathFiles] File with invalid extension found: a.log.bak"},
      {"NoDot", {{"README", "x"}}, {u".log", u".txt"}, false,
       "[ValidatePathFiles] File with invalid extension found: README"},
      {"SubFolderDatabase", {{"old/a.db", "x"}, {"b.ini", "y"}}, {u".db", u".ini"}, true, ""},
      {"SubFolderText", {{"old/x.txt", "x"}}, {u".db", u".ini"}, false,
       "[ValidatePathFiles] File with invalid extension found: x.txt"},
      {"Minidump", {{"a.dmp", mdmp}}, {u".dmp"}, true, ""},
      {"ThreeByteDump", {{"a.dmp", "MDM"}}, {u".dmp"}, false, "[ValidatePathFiles] Faild to dump file (Invalid file header)"},
      {"OtherDump", {{"a.dmp", "ZZZZ and more"}}, {u".dmp"}, false,
       "[ValidatePathFiles] Faild to dump file (Invalid file header)"},
      {"EmptyDump", {}, {u".dmp"}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir("validate");
    // Made explicitly because the EmptyDump case writes no file. Without this its folder would be
    // missing, which is a failure, while an empty folder is valid.
    fs::create_directories(dir.File("F"));
    for (const auto& [path, bytes] : c.files) Write(dir.File("F/" + path), bytes);
    // Drops what earlier cases logged, so that the exact comparison below sees the lines of this
    // case alone.
    s_server->Control("DELETE", "/control/logs/batches");
    EXPECT_EQ(ValidatePathFiles(Win(dir.File("F")) + u"\\", c.allowed), c.valid);
    const auto lines = LoggedLines("ERROR");
    if (c.line.empty())
      EXPECT_TRUE(lines.empty()) << lines.size();
    else
      EXPECT_EQ(lines, std::vector<std::string>{c.line});
  }
}

// Covers the two failures that come before any file is looked at. The missing folder is given with
// a trailing backslash, which shows up in its line as "\*"; the plain file is given without one.
TEST_F(ReportFiles, AMissingFolderOrAFileFailsWithItsLine) {
  testsupport::TempDir dir("validate");
  Write(dir.File("file"), "x");
  EXPECT_FALSE(ValidatePathFiles(Win(dir.File("missing")) + u"\\", {u".log"}));
  EXPECT_FALSE(ValidatePathFiles(Win(dir.File("file")), {u".log"}));
  const auto lines = LoggedLines("ERROR");
  ASSERT_EQ(lines.size(), 2u);
  const std::string missing = "[ValidatePathFiles] Failed to open the directory: " + Text(dir.File("missing")) + "\\* error:";
  // Only the text up to the number is compared, as the number may be either of two: 2 (file not
  // found) or 3 (path not found).
  EXPECT_EQ(lines[0].substr(0, missing.size()), missing) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("error:2") || lines[0].ends_with("error:3")) << lines[0];
  EXPECT_EQ(lines[1], "[ValidatePathFiles] Path is not directory: " + Text(dir.File("file")));
}

TEST_F(ReportFiles, OnlyPlainNamesNameTheZip) {
  struct Case {
    const char16_t* url;
    bool plain;
  };
  // A space is allowed, but quotes, percent signs, dollar signs, backticks, tabs, colons, ".." and
  // an empty last segment are not. The percent sign is refused as it stands, so "a%2e.zip" fails
  // without any decoding.
  const Case cases[] = {
      {u"https://h:1/d/quillet_1.0_20240305090702.zip", true}, {u"https://h:1/d/a b.zip", true},
      {u"https://h:1/d/", false},     {u"https://h:1/d/a\"b.zip", false}, {u"https://h:1/d/a%2e.zip", false},
      {u"https://h:1/d/$x.zip", false}, {u"https://h:1/d/a`b", false},    {u"https://h:1/d/..", false},
      {u"no-slash", false},           {u"https://h:1/d/a\tb", false},     {u"https://h:1/d/a:b", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPlainFileName(LastUrlSegment(c.url)), c.plain) << CStringA(c.url).GetString();

  // Refused before anything is copied or written.
  MakeReportFolders();
  // The report folders exist by now, so a refusal here comes from the name and not from missing
  // input. The checks in the loop look for what a started upload would leave behind.
  for (const char* segment : {"", "a\"b.zip", "a%b.zip", "a$b.zip"}) {
    EXPECT_FALSE(UploadLogData(*m_app, CString((ReportOrigin() + "/quillet/u/" + segment).c_str()), u"Kelmo Drive"));
    for (const auto& entry : fs::directory_iterator(DataHome()))
      EXPECT_EQ(entry.path().filename().string().find("KelmoDrive_"), std::string::npos) << entry.path();
    EXPECT_FALSE(fs::exists(ProductDir() + "/Logs/drvlst.txt"));
  }
  EXPECT_TRUE(Requests().empty());
}

// The address is a well-formed one with a plain zip name, which leaves the program name, with its
// steps up the folder tree, as the only reason to refuse.
TEST_F(ReportFiles, ADumpOfAProgramNameThatIsNoPlainFileNameIsNotSent) {
  MakeReportFolders();
  EXPECT_FALSE(UploadDumpData(*m_app, u"../../etc/passwd", CString((ReportOrigin() + "/quillet/d/x.zip").c_str())));
  EXPECT_EQ(LoggedLines("ERROR"), std::vector<std::string>{"[UploadDumpData] Not a program file name: ../../etc/passwd"});
  EXPECT_TRUE(Requests().empty());
}

// OrbRCompressFile puts the folder's own name before each entry, as in "Work/Logs/a.log", while
// CompressFolder starts at its contents, as in "Logs/a.log".
TEST_F(ReportFiles, PackingInBothLayoutsLeavesOnlyTheFinishedZip) {
  testsupport::TempDir dir("pack");
  Write(dir.File("Work/Logs/a.log"), "a");
  Write(dir.File("Work/Dump/x.dmp"), "MDMP");
  // An empty folder has no file to carry its path, so it must get an entry of its own, recognised
  // by the trailing slash.
  fs::create_directories(dir.File("Work/Empty"));
  // Points outside the packed folder: following it would put a foreign file's bytes into the zip.
  fs::create_symlink("/etc/passwd", dir.File("Work/Logs/link"));
  ASSERT_TRUE(OrbRCompressFile(Win(dir.File("Work")), Win(dir.File("top.zip"))));
  const std::string top = ReadAll(dir.File("top.zip"));
  EXPECT_EQ(ZipEntry(top, "Work/Logs/a.log"), "a");
  EXPECT_EQ(ZipEntry(top, "Work/Dump/x.dmp"), "MDMP");
  const auto entries = ZipEntries(top);
  EXPECT_NE(std::find(entries.begin(), entries.end(), "Work/Empty/"), entries.end());
  for (const std::string& name : entries) {
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with
    // Work/".
    EXPECT_EQ(name.rfind("Work/", 0), 0u) << name;
    EXPECT_EQ(name.find("link"), std::string::npos) << "links are left out: " << name;
  }

  ASSERT_TRUE(CompressFolder(Win(dir.File("Work")), Win(dir.File("contents.zip"))));
  const std::string contents = ReadAll(dir.File("contents.zip"));
  EXPECT_EQ(ZipEntry(contents, "Logs/a.log"), "a");
  for (const std::string& name : ZipEntries(contents)) EXPECT_NE(name.rfind("Work", 0), 0u) << name;

  // A folder that cannot be packed gives no zip at all, and nothing beside.
  EXPECT_FALSE(OrbRCompressFile(Win(dir.File("missing")), Win(dir.File("none.zip"))));
  EXPECT_FALSE(CompressFolder(Win(dir.File("missing")), Win(dir.File("none.zip"))));
  EXPECT_FALSE(OrbRCompressFile(Win(dir.File("Work")), Win(dir.File("no/such/folder/x.zip"))));
  // Three calls fail above, yet exactly two error lines are expected, both with the tag of
  // OrbRCompressFile.
  EXPECT_EQ(LoggedLines("ERROR"), (std::vector<std::string>{"[OrbRCompressFile] PathFileExists Failed (false)",
                                                           "[OrbRCompressFile] PathFileExists Failed (false)"}));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.Path())) left.push_back(entry.path().filename());
  // A directory iterator gives no fixed order. Sorting is by byte, which puts the capital W of
  // "Work" before the lower-case names.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Work", "contents.zip", "top.zip"}));
}

TEST_F(ReportFiles, CopyIntoAMissingFolderAndDeleteOfAMissingPath) {
  testsupport::TempDir dir("copy");
  Write(dir.File("Logs/a.log"), "a");
  // The folder itself is copied into the target, not just its contents, so the file arrives as
  // work/Logs/a.log. The target does not exist yet and is made by the copy.
  EXPECT_TRUE(OrbRCopyFile(Win(dir.File("Logs")) + u"\\", Win(dir.File("work"))));
  EXPECT_EQ(ReadAll(dir.File("work/Logs/a.log")), "a");
  EXPECT_TRUE(OrbRDeleteFile(Win(dir.File("work"))));
  EXPECT_FALSE(fs::exists(dir.File("work")));
  EXPECT_FALSE(OrbRDeleteFile(Win(dir.File("work"))));
  EXPECT_FALSE(OrbRCopyFile(Win(dir.File("nothing")), Win(dir.File("work"))));
  // Both numbers are the HRESULT 0x80070002, file not found, printed as a signed decimal. The
  // first comes from the second delete, the other from the copy of a source that never existed.
  EXPECT_EQ(LoggedLines("ERROR"), (std::vector<std::string>{"[OrbRDeleteFile] SHCreateItemFromParsingName Failed (-2147024894)",
                                                           "[OrbRCopyFile] SHCreateItemFromParsingName(src) Failed (-2147024894)"}));
}

TEST_F(ReportFiles, TheAccountsCopyLosesItsSecretsAndABrokenCopyIsLeftOut) {
  testsupport::TempDir dir("accounts");
  MakeAccountsDatabase(dir.File("Accounts/NubiloAccount.db"));
  ClearAccountSecretsBelow(Win(dir.File("Accounts")));
  // Searches the raw file and not the table, because SQLite can keep overwritten values in freed
  // space where no query would show them.
  const std::string bytes = ReadAll(dir.File("Accounts/NubiloAccount.db"));
  EXPECT_EQ(bytes.find("SECRET"), std::string::npos) << "no old value stays in the file";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File("Accounts/NubiloAccount.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* row = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT login_id, refresh_token, id_token, access_token, cookie, success_login_url "
                               "FROM accounts",
                               -1, &row, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(row), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(row, 0)), "ann");
  // Columns 1 to 5 are the secret ones. They must hold empty text: a NULL would fail, since
  // EXPECT_STREQ tells a null pointer from "".
  for (int column = 1; column <= 5; ++column)
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(row, column)), "") << column;
  // The statement has to go first, as sqlite3_close refuses to close a connection that still has
  // one.
  sqlite3_finalize(row);
  sqlite3_close(db);
  EXPECT_EQ(fs::directory_iterator(dir.File("Accounts")) != fs::directory_iterator(), true);

  // Not a database, so its secrets cannot be cleared by SQL. The copy must then be deleted, and
  // the call must report failure.
  Write(dir.File("Broken/NubiloAccount.db"), "not a database at all, but SECRET");
  EXPECT_FALSE(ClearAccountSecrets(Win(dir.File("Broken/NubiloAccount.db"))));
  EXPECT_FALSE(fs::exists(dir.File("Broken/NubiloAccount.db")));
}

}  // namespace
}  // namespace reportertest
