/*
 * Builds the surroundings in which the reporter is tested and reads back what it did. The suite
 * set-up starts the test server, then points a temporary data home and machine registry at it and
 * prepares the parent programs; these live in static members until the suite ends. Before each
 * test the server's records and the data home are cleared and some settings are put back. A test
 * then fills folders, runs the reporter below one of the parents, and asks the server for the log
 * records and requests it took. The zip readers at the end unpack the bodies of such requests.
 */
#include "ReporterTestSupport.h"

#include <stdlib.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <Poco/Zip/ZipArchive.h>
#include <Poco/Zip/ZipStream.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Platform/Registry/Registry.h"
#include "Platform/Text/CodePage.h"
#include "testsupport/Privileged.h"

namespace reportertest {
namespace {

constexpr char16_t kReporterKey[] = u"SOFTWARE\\Policies\\Tavvo Cloud\\Reporter";
constexpr char16_t kSigningKey[] = u"SOFTWARE\\Policies\\Tavvo Cloud\\Code Signing";
// SetInstalledVersion deletes this whole key, so no other test setting should be kept in it.
constexpr char16_t kProductKey[] = u"SOFTWARE\\Tavvo Cloud\\Tavvo Kelmo Drive";

void Write(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

// The order matters: the server must run before its port is written into the settings, and the
// registry must be redirected before the first value is written, or the values would go elsewhere
// than the temporary folder. The environment variables carry the same places to the child
// processes.
void ReporterTest::SetUpTestSuite() {
  tstest::SuiteServer<>::SetUpTestSuite();
  // Owned by the suite through a plain static pointer and deleted in TearDownTestSuite. DataHome
  // and ParentCopy read it, so neither may be called before this line.
  s_home = new testsupport::TempDir("reporter-home");
  std::filesystem::create_directories(s_home->Path() + "/data");
  std::filesystem::create_directories(s_home->Path() + "/machine");
  ::setenv("XDG_DATA_HOME", (s_home->Path() + "/data").c_str(), 1);
  ::setenv("KELMODRIVE_MACHINE_REGISTRY", (s_home->Path() + "/machine").c_str(), 1);
  Platform::SetRegistryMachineRoot(s_home->Path() + "/machine");
  // The kernel's module list as the reporter reads it.
  testsupport::WriteFile(s_home->Path() + "/modules", "fuse 159744 3 - Live 0x0\nloop 32768 0 - Live 0x0\n");
  ::setenv("KELMODRIVE_MODULES_FILE", (s_home->Path() + "/modules").c_str(), 1);
  s_ca = new tstest::SigningCa();
  const std::u16string ca = Platform::Utf8ToUtf16(s_ca->CertFile());
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, kSigningKey, u"MakersCA", REG_SZ, ca.c_str(),
                  static_cast<DWORD>((ca.size() + 1) * sizeof(char16_t)));
  SetSetting(u"ReportServerHost", u"report.kelmo.localhost");
  // The API and the store share one port, because the one test server plays both. The log
  // collector is the same server too, but its setting takes host and port in a single value.
  SetSetting(u"ReportApiPort", static_cast<unsigned>(s_server->ApiPort()));
  SetSetting(u"ReportStorePort", static_cast<unsigned>(s_server->ApiPort()));
  SetSetting(u"ReportStoreUser", Platform::Utf8ToUtf16(kStoreUser));
  SetSetting(u"ReportStorePassword", Platform::Utf8ToUtf16(kStorePassword));
  SetSetting(u"LogCollectorHost", Platform::Utf8ToUtf16("logs.kelmo.localhost:" + std::to_string(s_server->ApiPort())));

  // The parents: copies of one program, signed by the makers, by a
  // stranger, and not at all.
  const tstest::Signer makers = s_ca->Issue("Tavvo Inc.");
  const tstest::Signer stranger = s_ca->Issue("Stranger Ltd.");
  // The copies are separate files because signing changes the file it is applied to. The Unsigned
  // one passes both conditions below and stays as copied.
  for (Parent kind : {Parent::Makers, Parent::Stranger, Parent::Unsigned}) {
    const std::string copy = ParentCopy(kind);
    std::filesystem::copy_file(KD_REPORTER_PARENT, copy, std::filesystem::copy_options::overwrite_existing);
    ::chmod(copy.c_str(), 0755);
    if (kind == Parent::Makers) tstest::SigningCa::Sign(copy, makers);
    if (kind == Parent::Stranger) tstest::SigningCa::Sign(copy, stranger);
  }
}

// Undoes the set-up in reverse: the registry root is reset before the folder it points into is
// deleted, and the server goes last.
void ReporterTest::TearDownTestSuite() {
  Platform::SetRegistryMachineRoot("");
  delete s_ca;
  s_ca = nullptr;
  delete s_home;
  s_home = nullptr;
  tstest::SuiteServer<>::TearDownTestSuite();
}

// Gives each test the same start. The registry lies beside the data home, not in it, so the
// clearing below does not touch it: only the values written at the end are renewed, and a test
// that changes another setting must put it back itself.
void ReporterTest::SetUp() {
  if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("the reporter's settings live in the machine registry (root)");
  s_server->Control("POST", "/control/report/reset");
  // The same pair as in the suite's settings, so that the server and the reporter agree on the
  // login.
  s_server->Control("POST", "/control/report/store", {{"user", kStoreUser}, {"password", kStorePassword}});
  s_server->Control("DELETE", "/control/logs/batches");
  s_server->Control("DELETE", "/control/faults");
  // Everything but the log SDK's spools goes between tests.
  for (const auto& entry : std::filesystem::directory_iterator(DataHome())) {
    // Not the product folder, whose name is "Tavvo Kelmo Drive": that one is removed here and made
    // again, empty, after the loop.
    if (entry.path().filename() == "Kelmo Drive") continue;
    std::filesystem::remove_all(entry.path());
  }
  std::filesystem::create_directories(ProductDir());
  SetInstalledVersion(u"3.4.5.6");
  SetSetting(u"IdleTimeoutSeconds", 300u);
  SetSetting(u"TrustedSignerNames", u"");  // no list: the makers' names
}

std::string ReporterTest::ReportOrigin() { return "https://report.kelmo.localhost:" + std::to_string(s_server->ApiPort()); }
std::string ReporterTest::DataHome() { return s_home->Path() + "/data"; }
std::string ReporterTest::ProductDir() { return DataHome() + "/Tavvo Kelmo Drive"; }

std::string ReporterTest::ParentCopy(Parent parent) {
  const char* name = parent == Parent::Makers ? "makers-parent" : parent == Parent::Stranger ? "stranger-parent" : "plain-parent";
  return s_home->Path() + "/" + name;
}

// Writes one account whose five secret columns all contain the word SECRET, so a test can search
// raw bytes for it. The path must not hold such a database yet, since CREATE TABLE fails on an
// existing table. A failed assertion ends only this function, not the calling test.
void ReporterTest::MakeAccountsDatabase(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE accounts(row INTEGER PRIMARY KEY AUTOINCREMENT, unique_key TEXT NOT NULL, type "
                         "INTEGER NOT NULL, login_id TEXT NOT NULL, name TEXT NOT NULL, email TEXT, profile TEXT, "
                         "picture TEXT, refresh_token TEXT, id_token TEXT, access_token TEXT, last_login_time TEXT, "
                         "profile_picture BLOB, country_code TEXT, phone_number TEXT, domain_id TEXT, tenant_id TEXT, "
                         "login_mode TEXT, cookie TEXT, success_login_url TEXT, auto_login INTEGER);"
                         "INSERT INTO accounts(unique_key, type, login_id, name, refresh_token, id_token, access_token, "
                         "cookie, success_login_url) VALUES('k1', 1, 'ann', 'Ann', 'SECRET-refresh', 'SECRET-id', "
                         "'SECRET-access', 'SECRET-cookie', 'https://SECRET-url');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
}

void ReporterTest::MakeReportFolders(bool migration) {
  Write(ProductDir() + "/Logs/KelmoDrive.log", "log line\n");
  Write(ProductDir() + "/Logs/old/notes.txt", "notes\n");
  MakeAccountsDatabase(ProductDir() + "/Accounts/NubiloAccount.db");
  Write(ProductDir() + "/Accounts/Account.ini", "[General]\n");
  // Starts with the four signature bytes that the dump check asks for, followed by filler to 64
  // bytes.
  Write(ProductDir() + "/Dump/KelmoDriveExplorer_Crash_Full.dmp", std::string("MDMP") + std::string(60, '\x01'));
  if (migration) Write(ProductDir() + "/migration/sync.db", "db");
}

// The parent gets its mode, the reporter's path and then the reporter's arguments, and passes on
// the exit code. A result of 99 means the parent could not start the reporter, and 128 plus a
// number that a signal ended it, as 137 for signal 9. Failing to start the parent itself gives
// kStillRunning, like the time-out.
int ReporterTest::RunReporter(Parent parent, const std::vector<std::string>& args, const std::string& mode) {
  testsupport::Launch launch;
  launch.argv = {ParentCopy(parent), mode, KD_REPORTER_EXE};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  if (!m_child.Start(launch)) return testsupport::kStillRunning;
  // In this mode the parent starts the reporter only after a line on its standard input, so 0 says
  // merely that the parent runs. The caller goes on through m_child.
  if (mode == "wait") return 0;
  return m_child.Wait(std::chrono::seconds(120));
}

void ReporterTest::SetNotice(const std::string& api, int status, const std::string& body) {
  s_server->Control("POST", "/control/report/notice", {{"api", api}, {"status", status}, {"body", body}});
}

// Flattens the batches into one list, keeping their order. The count is a lower bound, so more
// records may come back than were asked for.
json ReporterTest::Records(std::size_t atLeast) {
  const json got = s_server->Control("GET", "/control/logs/batches?atLeastRecords=" + std::to_string(atLeast));
  json records = json::array();
  for (const json& batch : got["batches"])
    for (const json& record : batch["records"]) records.push_back(record);
  return records;
}

std::vector<std::string> ReporterTest::Messages(const json& records, const std::string& level) {
  std::vector<std::string> out;
  for (const json& record : records)
    if (level.empty() || record["level"] == level) out.push_back(record["message"]);
  return out;
}

json ReporterTest::Requests(std::size_t atLeast) {
  return s_server->Control("GET", "/control/report/uploads?atLeast=" + std::to_string(atLeast))["requests"];
}

// Compares names with their case and returns the first match. A missing header and an empty one
// both give "".
std::string ReporterTest::Header(const json& request, const std::string& name) {
  for (const json& header : request["headers"])
    if (header[0] == name) return header[1];
  return "";
}

std::string ReporterTest::Body(const json& request) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned value = 0;
  // Counts the bits waiting beyond a full byte, so a byte is ready at 0 or more. For "TUQ=": T
  // makes -2; U makes 4, and 1236 >> 4 is 77, 'M', leaving -4; Q makes 2 and gives 68, 'D'. The
  // '=' is not in the alphabet and ends the loop.
  int bits = -8;
  for (char c : request["bodyBase64"].get<std::string>()) {
    const auto at = alphabet.find(c);
    if (at == std::string::npos) break;
    // Old bits are never cleared. They drop off the top of the unsigned value, and the mask below
    // keeps them out of the byte.
    value = (value << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 0) {
      bytes += static_cast<char>((value >> bits) & 0xFF);
      bits -= 8;
    }
  }
  return bytes;
}

// The size is in bytes and includes the terminating zero: "abc" takes (3 + 1) * 2 = 8.
void ReporterTest::SetSetting(const std::u16string& name, const std::u16string& value) {
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, kReporterKey, name.c_str(), REG_SZ, value.c_str(),
                  static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

void ReporterTest::SetSetting(const std::u16string& name, unsigned value) {
  const DWORD dword = value;
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, kReporterKey, name.c_str(), REG_DWORD, &dword, sizeof dword);
}

void ReporterTest::SetInstalledVersion(const std::u16string& version) {
  // Deleting first means that an empty version leaves no key behind, as on a machine without the
  // product.
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProductKey);
  if (!version.empty())
    RegSetKeyValueW(HKEY_LOCAL_MACHINE, kProductKey, u"version", REG_SZ, version.c_str(),
                    static_cast<DWORD>((version.size() + 1) * sizeof(char16_t)));
}

std::vector<std::string> ZipEntries(const std::string& zipBytes) {
  std::istringstream in(zipBytes);
  Poco::Zip::ZipArchive archive(in);
  std::vector<std::string> names;
  for (auto it = archive.headerBegin(); it != archive.headerEnd(); ++it) names.push_back(it->first);
  return names;
}

// Returns "" both for a missing entry and for an empty one, so a caller that needs the difference
// must check the names with ZipEntries.
std::string ZipEntry(const std::string& zipBytes, const std::string& name) {
  std::istringstream in(zipBytes);
  Poco::Zip::ZipArchive archive(in);
  auto it = archive.findHeader(name);
  if (it == archive.headerEnd()) return "";
  // Reading the archive's directory has already moved through the first stream, so the entry is
  // unpacked from a fresh one over the same bytes.
  std::istringstream again(zipBytes);
  Poco::Zip::ZipInputStream stream(again, it->second);
  std::ostringstream out;
  out << stream.rdbuf();
  return out.str();
}

}  // namespace reportertest
