// The support package: its upload address, its events at the collector in
// order, what the package holds, and what a missing folder, an unreadable
// file and a failed upload do.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "InProcessReporter.h"
#include "Platform/Win32/ComputerName.h"
#include "reporter/SupportPackageTask.h"
#include "testsupport/Privileged.h"

namespace reportertest {
namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  testsupport::WriteFile(path, bytes);
}

using SupportPackage = InProcessReporter;

// Fixes the computer name and the time so that the whole address can be compared. Spaces vanish
// from the user and computer names ("U 1" becomes U1, "PC 1" becomes PC1), and of the zip's path
// only the file name reaches the query.
TEST_F(SupportPackage, TheUploadAddressForADateTheUserAndTheComputer) {
  Platform::Details::SetComputerNameForTest(u"PC 1");
  CSupportPackageTask task(&m_app->m_networkManager, &m_app->m_sessionPool, u"A", u"U 1", u"https://b.example", u"P");
  struct tm when {};
  // The struct counts years from 1900 and months from 0, so month 2 is March and the address
  // carries 20240305 and 090702.
  when.tm_year = 2024 - 1900;
  when.tm_mon = 2;
  when.tm_mday = 5;
  when.tm_hour = 9;
  when.tm_min = 7;
  when.tm_sec = 2;
  const CString url = task.BuildUploadUrl(u"C:\\data\\Tavvo Kelmo Drive\\TavvoKelmoDrive_SupportPackage_1.zip", &when);
  // The name is set for the whole process, so it is cleared right after the call, before any
  // check.
  Platform::Details::SetComputerNameForTest(u"");
  const std::string path = "https://b.example/k/rivorar/r/P-A_20240305/Fennick-PC/Fennick_20240305_090702_U1_PC1";
  EXPECT_EQ(CStringA(url).GetString(),
            path + "?resourceName=TavvoKelmoDrive_SupportPackage_1.zip&writeMode=overWrite");
  // The logged address is the upload path with "/download.api" in place of the query.
  EXPECT_EQ(LoggedLines("INFO"), std::vector<std::string>{"Support package download: " + path + "/download.api"});
}

TEST_F(SupportPackage, AFileThatCannotBeReadIsSkippedAndTheRestCopied) {
  testsupport::TempDir dir("package");
  Write(dir.File("Logs/a.log"), "a");
  Write(dir.File("Logs/sub/b.log"), "b");
  Write(dir.File("Logs/locked.log"), "locked");
  // Takes away every permission, which stops an ordinary user but not root, and these tests run as
  // root. Hence the guard around the copy below.
  fs::permissions(dir.File("Logs/locked.log"), fs::perms::none);
  fs::create_directories(dir.File("to"));
  CSupportPackageTask task(&m_app->m_networkManager, &m_app->m_sessionPool, u"A", u"U", u"https://b", u"P");
  {
    // As a user would: the permission bits apply to this thread.
    testsupport::PermissionBitsApply asUser;
    ASSERT_TRUE(asUser.ok());
    task.CopyFolder(Win(dir.File("Logs")) + u"\\", Win(dir.File("to")));
  }
  // Files at the top and in a subfolder must both arrive, which shows that the unreadable one did
  // not end the copy. It costs exactly one warning.
  EXPECT_EQ(testsupport::ReadFile(dir.File("to/a.log")), "a");
  EXPECT_EQ(testsupport::ReadFile(dir.File("to/sub/b.log")), "b");
  EXPECT_FALSE(fs::exists(dir.File("to/locked.log")));
  EXPECT_EQ(LoggedLines("WARN"), std::vector<std::string>{"Failed to copy file"});
}

// Runs the real reporter program below the makers' parent, unlike the tests above, which call the
// task inside this process.
class SupportPackageRun : public ReporterTest {
 protected:
  int Run() {
    // "Pre" and "Sfx" come back in the upload address as "Pre-Sfx_" and the date, and "user7" as
    // the user in the address and in the log records.
    return RunReporter(Parent::Makers, {"-wl", "Sfx", "user7", ReportOrigin(), "Pre"});
  }
  static json SendLogRecords(std::size_t atLeast) {
    json out = json::array();
    for (const json& record : Records(atLeast)) {
      // A record without the tag reads as "" and so fails the check instead of throwing.
      EXPECT_EQ(record["attributes"].value("Tag", ""), "SendLog") << record.dump();
      out.push_back(record);
    }
    return out;
  }
  static std::vector<std::string> Zips() {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(ProductDir()))
      if (entry.path().extension() == ".zip") out.push_back(entry.path().filename());
    return out;
  }
};

TEST_F(SupportPackageRun, EventsInOrderAndThePackageAtTheCollector) {
  Write(ProductDir() + "/Logs/a.log", "a");
  Write(ProductDir() + "/Logs/nested/deeper/b.log", "b");
  MakeAccountsDatabase(ProductDir() + "/Accounts/NubiloAccount.db");
  Write(ProductDir() + "/tessel/0123.spool", "spooled");
  ASSERT_EQ(Run(), 0) << m_child.Describe();

  const json records = SendLogRecords(4);
  const auto messages = Messages(records);
  // Stops the test here on a wrong count, since the checks below index the list.
  ASSERT_EQ(messages.size(), 4u) << records.dump();
  EXPECT_EQ(messages[0], "Start collecting support packages");
  EXPECT_EQ(messages[1], "Collect support packages successfully");
  // Date and time can only be matched by their number of digits. The computer's name is the real
  // one of the machine and may be empty, so that part is optional.
  EXPECT_TRUE(std::regex_match(messages[2], std::regex("Support package download: " + ReportOrigin() +
                                                        "/k/rivorar/r/Pre-Sfx_[0-9]{8}/Fennick-PC/Fennick_[0-9]{8}_"
                                                        "[0-9]{6}_user7(_[^/]+)?/download\\.api")))
      << messages[2];
  EXPECT_EQ(messages[3], "Upload support packages successfully");
  EXPECT_EQ(records[0]["userId"], "user7");
  EXPECT_EQ(records[0]["attributes"]["brand"], "Tavvo Kelmo");
  EXPECT_TRUE(records[0]["attributes"].contains("HostName"));
  EXPECT_TRUE(records[0]["attributes"].contains("DeviceID"));

  const json requests = Requests(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "PUT");
  EXPECT_EQ(requests[0]["status"], 201);
  EXPECT_TRUE(Header(requests[0], "Authorization").empty()) << "the log collection takes no credentials";
  const std::string query = requests[0]["query"];
  EXPECT_TRUE(std::regex_match(query, std::regex("resourceName=TavvoKelmoDrive_SupportPackage_[0-9]{14}\\.zip&writeMode=overWrite")))
      << query;
  const std::string zip = Body(requests[0]);
  EXPECT_EQ(ZipEntry(zip, "Logs/a.log"), "a");
  EXPECT_EQ(ZipEntry(zip, "Logs/nested/deeper/b.log"), "b");
  EXPECT_EQ(ZipEntry(zip, "tessel/0123.spool"), "spooled");
  const std::string accounts = ZipEntry(zip, "Accounts/NubiloAccount.db");
  // Must come before the search for SECRET: ZipEntry returns "" for a missing entry, and an empty
  // string would pass that search.
  EXPECT_FALSE(accounts.empty());
  EXPECT_EQ(accounts.find("SECRET"), std::string::npos);
  EXPECT_TRUE(Zips().empty()) << "the zip goes after the upload";
  // Looks at folders too, so a working folder left over from building the package fails the test
  // as well as a zip.
  for (const auto& entry : fs::directory_iterator(ProductDir()))
    EXPECT_EQ(entry.path().filename().string().find("SupportPackage"), std::string::npos) << entry.path();
}

// The run goes on past the missing folders and still builds a package; only the failed upload
// makes the exit code 1. The zip then stays in the product folder, so the collected data is not
// lost.
TEST_F(SupportPackageRun, MissingFoldersAreWarningsAndAFailedUploadKeepsTheZip) {
  fs::remove_all(ProductDir());
  fs::create_directories(ProductDir());
  // Matches by prefix because the rest of the path holds the date and time of the run.
  s_server->Control("PUT", "/control/faults",
                    {{"rules", {{{"path", "/k/rivorar/r/"}, {"match", "prefix"}, {"kind", "error"}, {"status", 503}}}}});
  EXPECT_EQ(Run(), 1) << m_child.Describe();
  const json records = SendLogRecords(6);
  const auto warnings = Messages(records, "WARN");
  const std::string product = "C:" + ProductDir();
  // The warnings show Windows paths, so the expected ones get backslashes after "C:" is put in
  // front.
  auto windows = [](std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  };
  EXPECT_EQ(warnings, (std::vector<std::string>{"Failed to find files in directory: " + windows(product + "/Logs/"),
                                                "Failed to find files in directory: " + windows(product + "/Accounts/"),
                                                "Failed to find files in directory: " + windows(product + "/tessel/"),
                                                "Failed to upload support packages"}));
  const auto zips = Zips();
  ASSERT_EQ(zips.size(), 1u);
  const std::string zip = testsupport::ReadFile(ProductDir() + "/" + zips[0]);
  auto entries = ZipEntries(zip);
  std::sort(entries.begin(), entries.end());
  // Each missing folder still has an entry, though nothing was copied into it.
  EXPECT_EQ(entries, (std::vector<std::string>{"Accounts/", "Logs/", "tessel/"}));
}

}  // namespace
}  // namespace reportertest
