// The reporter as a program: its command lines, the parent it trusts, and
// the result codes it ends with.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>

#include "Platform/Registry/Registry.h"
#include "ReporterTestSupport.h"

namespace reportertest {
namespace {

// Starts the reporter from a parent program of a chosen kind and judges it by its exit code, the
// requests made and the log records.
class ReporterProcess : public ReporterTest {
 protected:
  // The names of the report server's requests, in order.
  static std::vector<std::string> Paths(const json& requests) {
    std::vector<std::string> out;
    for (const json& r : requests) out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
  }
};

TEST_F(ReporterProcess, CommandLinesAndTheirResults) {
  struct Case {
    const char* name;
    Parent parent;
    std::vector<std::string> args;
    int exitCode;
    bool qaUpload;  // the "-q" job ran
  };
  // Result 3 stands for no token at all or a parent that is not accepted. Result 0 also covers a
  // switch that is unknown, as "-D" is, or has too few arguments: the run then ends without a
  // request.
  const Case cases[] = {
      {"NoArgument", Parent::Makers, {}, 3, false},
      {"BlanksOnly", Parent::Makers, {"   "}, 3, false},
      {"SwitchAmidBlanks", Parent::Makers, {" -q "}, 0, true},
      {"FurtherTokenIgnored", Parent::Makers, {"-q", "x"}, 0, true},
      {"OtherLetterCase", Parent::Makers, {"-D"}, 0, false},
      {"CrashHandlerPayloadSigned", Parent::Makers, {"--payload", "e30="}, 0, false},
      {"CrashHandlerPayloadUnsigned", Parent::Unsigned, {"--payload", "e30="}, 3, false},
      {"SupportPackageShort", Parent::Makers, {"-wl", "a", "b", "c"}, 0, false},
      {"QaUntrusted", Parent::Unsigned, {"-q"}, 3, false},
      {"UserLogsUntrusted", Parent::Unsigned, {"-u", "bob"}, 3, false},
      {"SupportPackageUntrusted", Parent::Stranger, {"-wl", "a", "b", "c", "d"}, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    MakeReportFolders();
    EXPECT_EQ(RunReporter(c.parent, c.args), c.exitCode) << m_child.Describe();
    const json requests = Requests();
    if (c.qaUpload) {
      ASSERT_EQ(Paths(requests).size(), 2u) << requests.dump();
      EXPECT_EQ(requests[0]["method"], "MKCOL");
      EXPECT_EQ(requests[0]["path"], "/quillet/quillet_report/QA");
      EXPECT_EQ(requests[1]["method"], "PUT");
      EXPECT_EQ(requests[1]["status"], 201);
      EXPECT_TRUE(std::regex_match(requests[1]["path"].get<std::string>(),
                                   std::regex("/quillet/quillet_report/QA/quillet_3\\.4\\.5\\.6_[0-9]{14}\\.zip")))
          << requests[1]["path"];
    } else {
      EXPECT_TRUE(requests.empty()) << requests.dump();
    }
    // Covers the "-q" cases as well: their upload leaves no log record.
    EXPECT_TRUE(Records().empty()) << "no logger was set up: " << Records().dump();
  }
}

TEST_F(ReporterProcess, ACrashDumpIsServedForAnyParentAndTooFewArgumentsSetUpNoLogger) {
  SetInstalledVersion(u"");
  for (Parent parent : {Parent::Unsigned, Parent::Makers}) {
    SetUp();
    // Set again after SetUp so that the empty version holds for this run; the query then says
    // "appver=unknown".
    SetInstalledVersion(u"");
    EXPECT_EQ(RunReporter(parent, {"-d", "KelmoDriveExplorer.exe", "0x1f", "full"}), 0) << m_child.Describe();
    const json requests = Requests(1);
    ASSERT_EQ(requests.size(), 1u) << requests.dump();
    EXPECT_EQ(requests[0]["path"], "/api/CoreDumpApi");
    const std::string query = requests[0]["query"];
    // The query is matched in two pieces, which leaves room for text between "WINDOWS_UNKNOWN_"
    // and "&appver".
    EXPECT_NE(query.find("offset=0x1f&osver=WINDOWS_UNKNOWN_"), std::string::npos) << query;
    EXPECT_NE(query.find("&appver=unknown&type=full&filename=KelmoDriveExplorer.exe"), std::string::npos) << query;
    const json records = Records(1);
    ASSERT_EQ(Messages(records), (std::vector<std::string>{"windows crash occured, KelmoDriveExplorer.exe, 0x1f, full"}));
    EXPECT_EQ(records[0]["level"], "FATAL");
  }
  SetUp();
  // "-d" with two values instead of three ends with 0 and does nothing, not even write a log
  // record.
  EXPECT_EQ(RunReporter(Parent::Makers, {"-d", "a", "b"}), 0) << m_child.Describe();
  EXPECT_TRUE(Requests().empty());
  EXPECT_TRUE(Records().empty()) << Records().dump();
}

TEST_F(ReporterProcess, ParentsThatAreNotTheMakersSignedProgramAreRefused) {
  // A notice answered with false keeps the accepted run down to one request.
  SetNotice("SFOLogApi", 200, R"({"result":false})");
  EXPECT_EQ(RunReporter(Parent::Makers, {"-u", "bob"}), 0) << m_child.Describe();
  EXPECT_EQ(Requests(1).size(), 1u) << "the makers' own parent is served";

  for (Parent parent : {Parent::Stranger, Parent::Unsigned}) {
    SetUp();
    EXPECT_EQ(RunReporter(parent, {"-u", "bob"}), 3) << m_child.Describe();
    EXPECT_TRUE(Requests().empty());
  }

  // Replaced after it started: the makers' signed file now lies at the
  // path of a program that runs something else.
  SetUp();
  const std::string path = DataHome() + "/replaced-parent";
  std::filesystem::copy_file(ParentCopy(Parent::Unsigned), path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  testsupport::Launch launch;
  // With "wait" the parent holds the reporter back until it reads "go", which leaves time to swap
  // the file at its path.
  launch.argv = {path, "wait", KD_REPORTER_EXE, "-u", "bob"};
  ASSERT_TRUE(m_child.Start(launch)) << m_child.Describe();
  // Copied beside and renamed into place: Linux refuses writes to a running executable, while the
  // rename gives the path a new file and leaves the process on the old one.
  std::filesystem::copy_file(ParentCopy(Parent::Makers), path + ".new");
  std::filesystem::rename(path + ".new", path);
  // With the signature in place too, a check of the file now at the path would pass; the result 3
  // shows that the running program is what counts.
  std::filesystem::copy_file(ParentCopy(Parent::Makers) + ".sig", path + ".sig");
  ASSERT_TRUE(m_child.Send("go\n"));
  EXPECT_EQ(m_child.Wait(std::chrono::seconds(60)), 3) << m_child.Describe();
  EXPECT_TRUE(Requests().empty());
}

TEST_F(ReporterProcess, TheTrustedSignerNamesSettingReplacesTheMakersNames) {
  // REG_MULTI_SZ ends each string with a null and the list with another: 13 characters and two
  // nulls are 15, or 30 bytes. The length is given because the pointer alone would end the text at
  // the first null.
  const std::u16string names(u"Stranger Ltd.\0\0", 15);
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Policies\\Tavvo Cloud\\Reporter", u"TrustedSignerNames", REG_MULTI_SZ,
                  names.data(), static_cast<DWORD>(names.size() * sizeof(char16_t)));
  const int stranger = RunReporter(Parent::Stranger, {"-u", "bob"});
  const int makers = RunReporter(Parent::Makers, {"-u", "bob"});
  SetSetting(u"TrustedSignerNames", u"");  // no list: the makers' names again
  EXPECT_EQ(stranger, 0) << m_child.Describe();
  EXPECT_EQ(makers, 3);
}

TEST_F(ReporterProcess, AParentThatHasEndedIsNotTrusted) {
  // Orphaned, the reporter is handed to this process, which reaps it.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  testsupport::Launch launch;
  // With "orphan" the parent starts the reporter, prints its process id and ends without waiting
  // for it.
  launch.argv = {ParentCopy(Parent::Makers), "orphan", KD_REPORTER_EXE, "-u", "bob"};
  ASSERT_TRUE(m_child.Start(launch)) << m_child.Describe();
  const auto line = m_child.WaitForLine("child ");
  ASSERT_TRUE(line) << m_child.Describe();
  EXPECT_EQ(m_child.Wait(), 0);
  // "child " is six characters long, so "child 4711" gives 4711.
  const pid_t reporter = std::stoi(line->substr(6));
  int status = 0;
  // waitpid serves only a process's own children, which the orphan has become through the
  // subreaper setting.
  ASSERT_EQ(::waitpid(reporter, &status, 0), reporter);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_TRUE(Requests().empty());
}

}  // namespace
}  // namespace reportertest
