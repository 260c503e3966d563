// The report jobs end to end: what the zips hold, that nothing is left
// behind, and the result codes of failed uploads.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <regex>

#include "ReporterTestSupport.h"

namespace reportertest {
namespace {

namespace fs = std::filesystem;

// The tests run the reporter as a child process and judge it by its exit code, the requests the
// server received and the log records.
class ReportJobs : public ReporterTest {
 protected:
  // Nothing of a job stays in the data home: no work folder, no zip.
  static void ExpectNothingLeftBehind() {
    for (const auto& entry : fs::directory_iterator(DataHome())) {
      const std::string name = entry.path().filename();
      // The product folder, the log SDK's spools and the device identity.
      EXPECT_TRUE(name == "Tavvo Kelmo Drive" || name == "Kelmo Drive" || name == "OrbCommon") << name;
    }
  }
  // The body of the first PUT, or an empty string when nothing was uploaded.
  static std::string Put(const json& requests) {
    for (const json& r : requests)
      if (r["method"] == "PUT") return Body(r);
    return "";
  }
  // The secret columns of an accounts database's bytes.
  static std::vector<std::string> Secrets(const std::string& bytes) {
    // The copy lies in the data home, so it has to be gone again before ExpectNothingLeftBehind
    // looks there.
    const std::string path = DataHome() + "/read-back.db";
    testsupport::WriteFile(path, bytes);
    sqlite3* db = nullptr;
    std::vector<std::string> out;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
      sqlite3_stmt* row = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT refresh_token, id_token, access_token, cookie, success_login_url FROM accounts",
                             -1, &row, nullptr) == SQLITE_OK &&
          sqlite3_step(row) == SQLITE_ROW)
        for (int c = 0; c < 5; ++c) out.push_back(reinterpret_cast<const char*>(sqlite3_column_text(row, c)));
      // The statement goes before the connection, as sqlite3_close refuses a connection with
      // unfinalized statements. A database that cannot be read leaves the list empty, which does
      // not equal the five empty strings a test expects.
      sqlite3_finalize(row);
    }
    sqlite3_close(db);
    fs::remove(path);
    return out;
  }
};

TEST_F(ReportJobs, TheQualityReportHoldsTheFourFoldersWithoutSecrets) {
  MakeReportFolders();
  ASSERT_EQ(RunReporter(Parent::Makers, {"-q"}), 0) << m_child.Describe();
  const std::string zip = Put(Requests(2));
  ASSERT_FALSE(zip.empty());
  const auto entries = ZipEntries(zip);
  ASSERT_FALSE(entries.empty());
  std::smatch top;
  // The first entry gives the top folder: "KelmoDrive_20240305090000/Logs/" leaves
  // "KelmoDrive_20240305090000/" in the group, and all entries must begin with it.
  ASSERT_TRUE(std::regex_match(entries[0], top, std::regex("(KelmoDrive_[0-9]{14}/).*"))) << entries[0];
  const std::string root = top[1];
  for (const std::string& name : entries) EXPECT_EQ(name.rfind(root, 0), 0u) << name;
  EXPECT_EQ(ZipEntry(zip, root + "Logs/KelmoDrive.log"), "log line\n");
  EXPECT_EQ(ZipEntry(zip, root + "Logs/old/notes.txt"), "notes\n");
  EXPECT_EQ(ZipEntry(zip, root + "Logs/drvlst.txt"), "fuse\r\nloop\r\n");
  EXPECT_EQ(ZipEntry(zip, root + "Accounts/Account.ini"), "[General]\n");
  EXPECT_EQ(ZipEntry(zip, root + "Dump/KelmoDriveExplorer_Crash_Full.dmp").substr(0, 4), "MDMP");
  EXPECT_EQ(ZipEntry(zip, root + "Migration/sync.db"), "db");
  const std::string accounts = ZipEntry(zip, root + "Accounts/NubiloAccount.db");
  // Searches the raw bytes besides the columns: SQLite can keep overwritten values in unused parts
  // of its pages, where no query shows them.
  EXPECT_EQ(accounts.find("SECRET"), std::string::npos);
  EXPECT_EQ(Secrets(accounts), (std::vector<std::string>(5, "")));
  EXPECT_EQ(Secrets(testsupport::ReadFile(ProductDir() + "/Accounts/NubiloAccount.db"))[0], "SECRET-refresh")
      << "the user's own database is untouched";
  ExpectNothingLeftBehind();
}

TEST_F(ReportJobs, TheQualityReportNeedsTheMigrationFolder) {
  MakeReportFolders(false);
  // A missing folder is no error here: the job ends with 0 and without a request.
  ASSERT_EQ(RunReporter(Parent::Makers, {"-q"}), 0) << m_child.Describe();
  EXPECT_TRUE(Requests().empty());
  ExpectNothingLeftBehind();
}

TEST_F(ReportJobs, UserLogsRefusedByTheStoreEndWithOneAndLeaveNothing) {
  MakeReportFolders();
  // The store now expects another password than the reporter sends, so it answers 401.
  s_server->Control("POST", "/control/report/store", {{"user", kStoreUser}, {"password", "changed"}});
  SetNotice("SFOLogApi", 200, json{{"result", true}, {"url", ReportOrigin() + "/quillet/logs/bob.zip"}}.dump());
  EXPECT_EQ(RunReporter(Parent::Makers, {"-u", "bob"}), 1) << m_child.Describe();
  const auto errors = Messages(Records(2), "ERROR");
  EXPECT_EQ(errors, std::vector<std::string>{"[OrbRUploadFile] GetStatusCode (401)"});
  // The announcement of the user's logs is itself a FATAL record, so it is checked apart from the
  // upload's ERROR.
  EXPECT_EQ(Messages(Records(), "FATAL"), std::vector<std::string>{"user sent logs, bob"});
  ExpectNothingLeftBehind();

  // Accepted, the logs arrive with the Logs and Accounts folders only.
  SetUp();
  MakeReportFolders();
  SetNotice("SFOLogApi", 200, json{{"result", true}, {"url", ReportOrigin() + "/quillet/logs/bob.zip"}}.dump());
  EXPECT_EQ(RunReporter(Parent::Makers, {"-u", "bob"}), 0) << m_child.Describe();
  const json requests = Requests(4);
  const std::string zip = Put(requests);
  for (const std::string& name : ZipEntries(zip)) {
    // The optional group lets the bare top folder entry through; a Dump or Migration folder below
    // it would fail the match.
    EXPECT_TRUE(std::regex_match(name, std::regex("KelmoDrive_[0-9]{14}/((Logs|Accounts)/.*)?"))) << name;
  }
  // The confirmation comes last, after the notice, the MKCOL and the PUT.
  EXPECT_EQ(requests.back()["path"], "/api/LogUploadSuccessApi");
  ExpectNothingLeftBehind();
}

TEST_F(ReportJobs, AStalledUploadEndsAtTheIdleTimeOut) {
  MakeReportFolders();
  // One second without traffic against a reply held back for five: the time-out ends the upload
  // first.
  SetSetting(u"IdleTimeoutSeconds", 1u);
  // The rule names PUT, so the notice and the MKCOL are answered without this delay.
  s_server->Control("PUT", "/control/faults",
                    {{"rules", {{{"path", "/quillet/"}, {"match", "prefix"}, {"method", "PUT"}, {"kind", "latency"},
                                 {"latencyMs", 5000}}}}});
  SetNotice("SFOLogApi", 200, json{{"result", true}, {"url", ReportOrigin() + "/quillet/logs/bob.zip"}}.dump());
  EXPECT_EQ(RunReporter(Parent::Makers, {"-u", "bob"}), 1) << m_child.Describe();
  SetSetting(u"IdleTimeoutSeconds", 300u);
  // No reply arrived, so the status is 0 rather than an HTTP code.
  EXPECT_EQ(Messages(Records(2), "ERROR"), std::vector<std::string>{"[OrbRUploadFile] GetStatusCode (0)"});
  ExpectNothingLeftBehind();
}

TEST_F(ReportJobs, ACrashDumpTravelsWithItsFolderAndIsConfirmed) {
  MakeReportFolders();
  // A second file beside the reported dump shows that the folder travels whole.
  testsupport::WriteFile(ProductDir() + "/Dump/Other_Crash_Full.dmp", "not a dump, not tested");
  SetNotice("CoreDumpApi", 200, json{{"result", 1}, {"url", ReportOrigin() + "/quillet/dump/d1.zip"}}.dump());
  EXPECT_EQ(RunReporter(Parent::Unsigned, {"-d", "KelmoDriveExplorer.3.4.exe", "0x10", "mini"}), 0) << m_child.Describe();
  const json requests = Requests(4);
  // Stops the test when a request is missing, since the next line indexes the fourth.
  ASSERT_EQ(requests.size(), 4u) << requests.dump();
  EXPECT_EQ(requests[3]["path"], "/api/UploadSuccessApi");
  const std::string zip = Put(requests);
  const auto entries = ZipEntries(zip);
  // Keeps the slash: "X/Dump/a.dmp" gives "X/".
  const std::string root = entries[0].substr(0, entries[0].find('/') + 1);
  EXPECT_EQ(ZipEntry(zip, root + "Dump/Other_Crash_Full.dmp"), "not a dump, not tested");
  for (const std::string& name : entries) EXPECT_TRUE(name == root || name.rfind(root + "Dump/", 0) == 0) << name;
  ExpectNothingLeftBehind();
}

}  // namespace
}  // namespace reportertest
