// What the reporter's tests share: one test server for the suite, a data
// home and machine registry of their own (set for this process and its
// children), the reporter's settings pointing at the test server, parent
// programs signed by the makers, by a stranger and not at all, and readers
// of what the collector and the report server took.
#pragma once

#include <string>
#include <vector>

#include "testserver/harness/SigningCa.h"
#include "testserver/harness/SuiteServer.h"
#include "testsupport/Child.h"

namespace reportertest {

using tstest::json;

enum class Parent { Makers, Stranger, Unsigned };

inline constexpr const char* kStoreUser = "report-u1";
inline constexpr const char* kStorePassword = "pw-12345";

class ReporterTest : public tstest::SuiteServer<> {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  // "https://report.kelmo.localhost:<port>", the store's and the notices' origin.
  static std::string ReportOrigin();
  // The data home (XDG_DATA_HOME) and the product folder in it.
  static std::string DataHome();
  static std::string ProductDir();
  static std::string AppDataFile(const std::string& relative) { return DataHome() + "/" + relative; }
  // The product's report folders with an allowed file each, and a real
  // accounts database with its secrets.
  static void MakeReportFolders(bool migration = true);
  static void MakeAccountsDatabase(const std::string& path);

  // Runs the reporter as the child of a parent program of that kind with
  // the arguments; its exit code (kStillRunning after the time-out).
  int RunReporter(Parent parent, const std::vector<std::string>& args, const std::string& mode = "run");
  static std::string ParentCopy(Parent parent);
  testsupport::Child m_child;

  // The notice reply for an API.
  static void SetNotice(const std::string& api, int status, const std::string& body);
  // The log records the collector took (after waiting for at least `atLeast`).
  static json Records(std::size_t atLeast = 0);
  static std::vector<std::string> Messages(const json& records, const std::string& level = "");
  // What the report server took, in order.
  static json Requests(std::size_t atLeast = 0);
  static std::string Header(const json& request, const std::string& name);
  // The body bytes of a request the report server took.
  static std::string Body(const json& request);

  // The machine value (REG_SZ or REG_DWORD) of the reporter's settings.
  static void SetSetting(const std::u16string& name, const std::u16string& value);
  static void SetSetting(const std::u16string& name, unsigned value);
  static void SetInstalledVersion(const std::u16string& version);  // empty: none

 private:
  static inline testsupport::TempDir* s_home = nullptr;
  static inline tstest::SigningCa* s_ca = nullptr;
};

// The entry names of a zip, in order.
std::vector<std::string> ZipEntries(const std::string& zipBytes);
// One entry's bytes.
std::string ZipEntry(const std::string& zipBytes, const std::string& name);

}  // namespace reportertest
