// The SDK against the test server's log collector, over HTTPS on loopback.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "Platform/Debug/Exception.h"
#include "Platform/Tessel/Tessel.h"
#include "testserver/harness/SuiteServer.h"
#include "testserver/harness/TestServerHarness.h"
#include "testsupport/Child.h"
#include "testsupport/Servers.h"
#include "testsupport/TempDir.h"

namespace {

using tstest::json;

constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

// A second process: KD_TESSEL_CRASH names the callback mode and the file
// the callback and the earlier filter write to; then the process faults.
int g_markers = -1;
void Mark(const char* text) {
  if (::write(g_markers, text, std::char_traits<char>::length(text)) < 0) std::_Exit(21);
}
LONG EarlierFilter(EXCEPTION_POINTERS*) {
  Mark("earlier filter\n");
  return EXCEPTION_CONTINUE_SEARCH;
}
void OnCrash(const tessel::CrashContext_t* context, void* userData) {
  Mark(context && context->exceptionCode == EXCEPTION_ACCESS_VIOLATION ? "callback access violation\n"
                                                                         : "callback other\n");
  if (userData == &g_markers) Mark("user data\n");
}
[[maybe_unused]] const int g_helper = [] {
  const char* mode = std::getenv("KD_TESSEL_CRASH");
  const char* markers = std::getenv("KD_TESSEL_MARKERS");
  if (!mode || !markers) return 0;
  g_markers = ::open(markers, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  SetUnhandledExceptionFilter(&EarlierFilter);
  tessel::AppLogger::Builder("logs.kelmo.localhost:1", kKey, "1.0")
      .registerCrash()
      .setCrashCallback(&OnCrash, &g_markers)
      .setCrashBackground(std::string(mode) == "background")
      .build();
  std::raise(SIGSEGV);
  std::_Exit(20);
}();

class LogCollection : public tstest::SuiteServer<> {
 protected:
  void SetUp() override {
    s_server->Control("DELETE", "/control/logs/batches");
    s_server->Control("DELETE", "/control/faults");
  }
  static std::string Host() { return "logs.kelmo.localhost:" + std::to_string(s_server->ApiPort()); }
  // The log root in its Windows form.
  std::string Root() const { return "C:" + m_root.Path(); }
  tessel::Logger::Builder Builder() const {
    tessel::Logger::Builder builder(Host(), kKey, "3.1.0");
    builder.setLogRootPath(Root());
    return builder;
  }
  static void CollectorDown() {
    s_server->Control("PUT", "/control/faults",
                      {{"rules", {{{"path", "/tessel/v1/batches"}, {"kind", "error"}, {"status", 503}}}}});
  }
  static void CollectorBack() { s_server->Control("DELETE", "/control/faults"); }
  static json Records(std::size_t atLeast = 0) {
    const json got = s_server->Control("GET", "/control/logs/batches?atLeastRecords=" + std::to_string(atLeast));
    json records = json::array();
    for (const json& batch : got["batches"])
      for (const json& record : batch["records"]) records.push_back(record);
    return records;
  }
  static std::vector<std::string> Messages(const json& records) {
    std::vector<std::string> out;
    for (const json& record : records) out.push_back(record["message"]);
    return out;
  }
  std::string SpoolText() const {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(m_root.Path() + "/tessel"))
      all += testsupport::ReadFile(entry.path().string());
    return all;
  }

  testsupport::TempDir m_root{"tessel-root"};
};

TEST_F(LogCollection, RecordsArriveWithTheirLevelsAttributesAndUser) {
  tessel::Logger logger = Builder().addAttribute("brand", "B").addAttribute("Tag", "builder").build();
  logger.d("debug line", {{"Tag", "Sync"}});
  logger.setUserId("user-7");
  logger.i("info line", {{"SourceLocation", "a.cpp(4,2)"}});
  logger.addAttribute("DisplayVersion", "3.1");
  logger.w("warn line", {});
  logger.e("bad \xff byte", {});
  logger.f("fatal line", {});
  logger.i("plain");
  ASSERT_TRUE(logger.flush(20));

  const json got = s_server->Control("GET", "/control/logs/batches");
  ASSERT_FALSE(got["batches"].empty());
  EXPECT_EQ(got["batches"][0]["projectKey"], kKey);
  EXPECT_EQ(got["batches"][0]["version"], "3.1.0");
  const json records = Records();
  ASSERT_EQ(records.size(), 6u) << records.dump();
  const char* levels[] = {"DEBUG", "INFO", "WARN", "ERROR", "FATAL", "INFO"};
  for (std::size_t n = 0; n < 6; ++n) EXPECT_EQ(records[n]["level"], levels[n]) << n;
  EXPECT_EQ(Messages(records), (std::vector<std::string>{"debug line", "info line", "warn line", "bad \xef\xbf\xbd byte",
                                                        "fatal line", "plain"}));
  EXPECT_EQ(records[0]["userId"], "");
  EXPECT_EQ(records[1]["userId"], "user-7");
  EXPECT_EQ(records[0]["attributes"], (json{{"brand", "B"}, {"Tag", "Sync"}}));  // the record's own value wins
  EXPECT_EQ(records[1]["attributes"], (json{{"brand", "B"}, {"Tag", "builder"}, {"SourceLocation", "a.cpp(4,2)"}}));
  EXPECT_EQ(records[2]["attributes"], (json{{"brand", "B"}, {"Tag", "builder"}, {"DisplayVersion", "3.1"}}));
  EXPECT_EQ(SpoolText(), "") << "uploaded records leave the spool";
}

TEST_F(LogCollection, TheBuildersUserMarksEveryRecordUntilTheLoggerSetsAnother) {
  tessel::Logger logger = Builder().setUserId("builder-user").build();
  logger.i("first");
  logger.setUserId("later");
  logger.i("second");
  ASSERT_TRUE(logger.flush(20));
  const json records = Records(2);
  ASSERT_EQ(records.size(), 2u) << records.dump();
  EXPECT_EQ(records[0]["userId"], "builder-user");
  EXPECT_EQ(records[1]["userId"], "later");
}

TEST_F(LogCollection, TheLevelKeepsOnlyTheLevelsUpToIt) {
  tessel::Logger logger = Builder().enableConsoleLogs().enableDebugMode().build();
  logger.setLogLevel(TESSEL_LOG_WARN);
  logger.d("debug", {});
  logger.i("info", {});
  logger.w("warn", {});
  logger.e("error", {});
  logger.f("fatal", {});
  logger.setLogLevel(TESSEL_LOG_ALL);
  logger.d("debug again", {});
  ASSERT_TRUE(logger.flush(20));
  EXPECT_EQ(Messages(Records(4)), (std::vector<std::string>{"warn", "error", "fatal", "debug again"}));
}

TEST_F(LogCollection, RecordsSpooledWhileTheCollectorIsDownArriveOnceItIsBack) {
  struct Case {
    const char* name;
    std::size_t limit;
    int records;
    std::size_t arriving;  // the newest ones
  } cases[] = {
      {"within the bound", 64 * 1024, 30, 30},
      {"past the bound", 0, 30, 0},  // limit set below to hold exactly 10
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    testsupport::TempDir root("tessel-root");
    CollectorDown();
    std::vector<std::string> sent;
    for (int n = 0; n < c.records; ++n) sent.push_back("record number " + std::to_string(100 + n));
    tessel::Logger::Builder builder(Host(), kKey, "3.1.0");
    builder.setLogRootPath("C:" + root.Path());
    if (c.limit == 0) {
      // The spool's line of one record, measured in a spool of its own.
      testsupport::TempDir probeRoot("tessel-probe");
      tessel::Logger probe = tessel::Logger::Builder(Host(), kKey, "3.1.0").setLogRootPath("C:" + probeRoot.Path()).build();
      probe.i(sent[0], {});
      EXPECT_FALSE(probe.flush(20));
      std::size_t line = 0;
      for (const auto& entry : std::filesystem::directory_iterator(probeRoot.Path() + "/tessel"))
        line += std::filesystem::file_size(entry.path());
      c.limit = line * 10;
      c.arriving = 10;
    }
    builder.setSpoolLimit(c.limit);
    tessel::Logger logger = builder.build();
    for (const std::string& message : sent) logger.i(message, {});
    EXPECT_FALSE(logger.flush(20)) << "the collector is down";
    EXPECT_TRUE(Records().empty());

    CollectorBack();
    ASSERT_TRUE(logger.flush(20));
    EXPECT_EQ(Messages(Records()), std::vector<std::string>(sent.end() - c.arriving, sent.end()));
  }
}

TEST_F(LogCollection, ALaterLoggerUploadsWhatAnEarlierOneLeftInTheSpool) {
  CollectorDown();
  {
    tessel::Logger logger = Builder().build();
    logger.w("left behind", {});
    EXPECT_FALSE(logger.flush(20));
  }
  CollectorBack();
  tessel::Logger later = Builder().build();
  ASSERT_TRUE(later.flush(20));
  EXPECT_EQ(Messages(Records()), std::vector<std::string>{"left behind"});
}

TEST_F(LogCollection, ABatchTheCollectorRefusesHoldsBackNoLaterRecords) {
  s_server->Control("PUT", "/control/faults",
                    {{"rules", {{{"path", "/tessel/v1/batches"}, {"kind", "error"}, {"status", 400}, {"times", 1}}}}});
  tessel::Logger logger = Builder().build();
  logger.w("refused", {});
  EXPECT_TRUE(logger.flush(20)) << "the spool gave the refused batch up";
  logger.w("taken", {});
  ASSERT_TRUE(logger.flush(20));
  EXPECT_EQ(Messages(Records()), std::vector<std::string>{"taken"});
}

TEST_F(LogCollection, ThroughAProxyWhoseCredentialsStayOutOfTheSpoolAndTheCollector) {
  testsupport::TinyProxy proxy(s_server->ApiPort(), testsupport::Credentials{"ann", "s3cret-pw"});
  ASSERT_TRUE(proxy.started()) << proxy.Describe();
  const std::string url = "https://ann:s3cret-pw@127.0.0.1:" + std::to_string(proxy.port());
  CollectorDown();
  // The proxy resolves names with the system's resolver: the collector by address.
  tessel::Logger::Builder builder("127.0.0.1:" + std::to_string(s_server->ApiPort()), kKey, "3.1.0");
  tessel::Logger logger = builder.setLogRootPath(Root()).setProxy(url).build();
  logger.e("via the proxy", {});
  EXPECT_FALSE(logger.flush(20));
  const std::string spool = SpoolText();
  EXPECT_NE(spool.find("via the proxy"), std::string::npos);
  EXPECT_EQ(spool.find("s3cret"), std::string::npos);
  EXPECT_EQ(spool.find("ann"), std::string::npos);

  CollectorBack();
  ASSERT_TRUE(logger.flush(20)) << proxy.Log() << s_server->Control("GET", "/control/requests").dump();
  EXPECT_TRUE(proxy.WaitForLog("CONNECT")) << proxy.Log();
  const json got = s_server->Control("GET", "/control/logs/batches");
  ASSERT_EQ(got["records"], 1);
  EXPECT_EQ(got.dump().find("s3cret"), std::string::npos);
  EXPECT_EQ(got.dump().find("Proxy-Authorization"), std::string::npos);
}

TEST_F(LogCollection, AnUnreachableCollectorFailsTheFlushWithoutAHang) {
  tessel::Logger logger =
      tessel::Logger::Builder("logs.kelmo.localhost:" + std::to_string(testsupport::FreeLoopbackPort()), kKey, "1")
          .setLogRootPath(Root())
          .build();
  logger.i("nowhere to go");
  EXPECT_FALSE(logger.flush(20));
  EXPECT_TRUE(tessel::Logger().flush(0)) << "an empty logger has nothing to upload";
}

TEST(CrashCaptureDeathTest, TheCallbackRunsThenTheEarlierFilter) {
  for (const char* mode : {"background", "foreground"}) {
    SCOPED_TRACE(mode);
    testsupport::TempDir dir("tessel-crash");
    const std::string markers = dir.Path() + "/markers";
    testsupport::Child child;
    ASSERT_TRUE(child.Start({.argv = {testsupport::SelfExe()},
                             .env = {std::string("KD_TESSEL_CRASH=") + mode, "KD_TESSEL_MARKERS=" + markers}}))
        << child.Describe();
    EXPECT_EQ(child.Wait(), testsupport::KilledBy(SIGSEGV)) << child.Describe();
    EXPECT_EQ(testsupport::ReadFile(markers), "callback access violation\nuser data\nearlier filter\n");
  }
}

}  // namespace
