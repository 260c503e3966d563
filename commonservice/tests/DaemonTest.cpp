// The daemon as root, in temporary folders (machine registry, pipe folder,
// logind's session records), its notices on a datagram socket, and signed
// or unsigned copies of a client program run as an ordinary user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "OrbCommon/Registry.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Win32/PathMap.h"
#include "testserver/harness/SigningCa.h"
#include "testsupport/Child.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The key where SetUp stores the test CA's certificate path, which the daemon needs to check
// signatures.
constexpr char16_t kPolicyKey[] = u"SOFTWARE\\Policies\\Tavvo Cloud\\Code Signing";
// Built by count, because a string made from the literal "\0" would be empty.
const std::string kNul(1, '\0');
// The whole reply for the module list written in SetUp. "responseData" is a string that itself
// holds JSON, hence the escaped quotes. The members stand in alphabetical order, as the library
// sorts them, and the NUL is sent with the text.
const std::string kFilters =
    R"({"errorMsg":"","protocolType":1,"responseData":"{\"filters\":[\"a\", \"b\"]}","status":0})" + kNul;

// Two digits make one byte, so "7b22" gives an opening brace and a quote. A single digit left at
// the end is dropped.
std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Lines "reply:HEX" become "reply:" + the bytes; other lines stay.
std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only text ended by a line break counts as a line; an unfinished rest is left out.
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = output.substr(start, end - start);
    // Hex keeps a NUL or a line break inside a reply from cutting the line short. A line gets at
    // most one of the tags, so it is decoded once.
    for (const char* tag : {"reply:", "query:"})
      if (line.rfind(tag, 0) == 0) line = tag + Unhex(line.substr(std::string(tag).size()));
    lines.push_back(line);
  }
  return lines;
}

// Gives each test its own folder with a machine registry, pipe folder, session records and
// programs, and points daemon and clients to them through the environment. A test prepares its
// programs and session user, starts the daemon, runs clients and then compares their output, the
// daemon's notices and the registry.
class CommonServiceDaemonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // TearDown runs after a skip as well; m_notify is then still -1 and nothing is closed.
    if (::geteuid() != 0) GTEST_SKIP() << "the daemon runs as root";
    ::chmod(m_dir.Path().c_str(), 0755);
    // The clients run as another user, who must be able to enter these folders and read the
    // programs, hence mode 0755.
    for (const char* sub : {"machine", "pipes", "sessions", "programs"}) {
      fs::create_directory(m_dir.File(sub));
      ::chmod(m_dir.File(sub).c_str(), 0755);
    }
    // The test process now uses the same registry folder that the daemon gets through its
    // environment, so a test can read back what the daemon wrote.
    Platform::SetRegistryMachineRoot(m_dir.File("machine"));
    const std::u16string ca = Platform::FromNativePath(m_ca.CertFile());
    // The size is in bytes and includes the NUL, hence the one added before multiplying.
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kPolicyKey, u"MakersCA", REG_SZ, ca.c_str(),
                              static_cast<DWORD>((ca.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    SetSessionUser(testsupport::kOtherUser);
    // Two lines in the form of /proc/modules. Their first fields, a and b, are the names that
    // kFilters expects.
    ASSERT_TRUE(testsupport::WriteFile(m_modules, "a 16384 0 - Live 0x0\nb 4096 1 a, Live 0x0\n"));
    MakeNotifySocket();
  }
  void TearDown() override {
    Platform::SetRegistryMachineRoot("");
    if (m_notify >= 0) ::close(m_notify);
  }

  // Rewrites the same record each time, so there is only ever one session, and naming another uid
  // takes the session away from the previous user.
  void SetSessionUser(unsigned uid) {
    ASSERT_TRUE(testsupport::WriteFile(m_dir.File("sessions/7"), "UID=" + std::to_string(uid) +
                                                                     "\nUSER=someone\nACTIVE=1\nSTATE=active\n"
                                                                     "CLASS=user\nSEAT=seat0\n"));
  }

  // A copy of the client program, signed by `signer` unless null.
  std::string Program(const std::string& name, const tstest::Signer* signer) {
    const std::string path = m_dir.File("programs/" + name);
    fs::copy_file(KD_COMMONSERVICE_PROBE, path);
    ::chmod(path.c_str(), 0755);
    // The signature is a file of its own beside the program, with ".sig" added to the name. A null
    // signer leaves the program without one.
    if (signer) tstest::SigningCa::Sign(path, *signer);
    return path;
  }

  void MakeNotifySocket() {
    // With datagrams each notice arrives whole, and one receive call takes exactly one.
    m_notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(m_notify, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = m_dir.File("notify");
    // Strictly less, so that a byte remains for the NUL, which the zeroed address already holds.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(m_notify, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }

  // The daemon's next notice; nothing when none came in time.
  std::optional<std::string> NextNotice(std::chrono::milliseconds timeout = 20s) {
    pollfd fd{m_notify, POLLIN, 0};
    // A timeout of 0ms only looks at what has already arrived. Tests use that after the daemon has
    // ended to show that no further notice was sent.
    if (::poll(&fd, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char buffer[512];
    const ssize_t n = ::recv(m_notify, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
  }

  // Put together at each call, so a test that changes m_pipes before starting the daemon changes
  // what it gets. Clients receive the same values and so look in the same pipe folder.
  std::vector<std::string> Environment() const {
    return {"KELMODRIVE_MACHINE_REGISTRY=" + m_dir.File("machine"), "KELMODRIVE_SYSTEM_PIPE_DIR=" + m_pipes,
            "KELMODRIVE_SESSION_DIR=" + m_dir.File("sessions"), "KELMODRIVE_MODULES_FILE=" + m_modules};
  }

  // Starts the daemon and waits for its ready notice.
  void StartDaemon() {
    std::vector<std::string> env = Environment();
    env.push_back("NOTIFY_SOCKET=" + m_dir.File("notify"));
    ASSERT_TRUE(m_daemon.Start({.argv = {KD_COMMONSERVICE_EXE}, .env = env})) << m_daemon.Describe();
    // Takes the ready notice off the socket, which leaves the stop notice as the next one a test
    // reads.
    EXPECT_EQ(NextNotice(), "READY=1") << m_daemon.Describe();
  }

  // Runs a client program as the ordinary user; its output lines.
  std::vector<std::string> RunClient(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    testsupport::Child client;
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(client.Start({.argv = args, .env = Environment(), .user = testsupport::kOtherUser}))
        << client.Describe();
    EXPECT_EQ(client.Wait(60s), 0) << client.Describe();
    return Lines(client.Output());
  }

  // The order matters: the paths below are built from m_dir, and m_maker is issued by m_ca.
  // Members are destroyed in reverse, so m_daemon goes first, while its folders still exist.
  testsupport::TempDir m_dir{"kd-cs-daemon"};
  std::string m_pipes = m_dir.File("pipes");
  std::string m_modules = m_dir.File("modules");
  tstest::SigningCa m_ca;
  tstest::Signer m_maker = m_ca.Issue("Tavvo Inc.");
  int m_notify = -1;
  testsupport::Child m_daemon;
};

// Covers the accepted path from end to end: a signed client, run by the session's user, writes a
// value and queries the filters, then sends raw requests.
TEST_F(CommonServiceDaemonTest, ServesTheSignedClientOfTheSessionUser) {
  const std::string client = Program("client", &m_maker);
  StartDaemon();
  EXPECT_EQ(RunClient(client, {"client"}), (std::vector<std::string>{"set:1", "query:" + kFilters}));
  // Read from the registry by the test itself, so the write is proved apart from the client's own
  // "set:1". The letter outside ASCII shows that the text keeps its encoding on the way.
  EXPECT_EQ(OrbCommon::RegQueryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tavvo Cloud\\Probe", u"Label", u"-"),
            CString(u"\u00e4"));

  // The hkey is HKEY_LOCAL_MACHINE as a signed 32-bit number, and method 1 writes a string. The
  // path has capitals although the allow-list row is in lower case.
  const std::string set =
      R"({"dwValue":0,"hkey":-2147483646,"keyName":"v","method":1,"protocolType":3,"stringValue":"x","subKey":"SOFTWARE\\Tavvo Cloud"})";
  // The reply to the write above. The two requests after it both fail with 18001: type 5 has no
  // worker and leaves the message empty, while the unfinished "{" brings back the parser's own
  // message.
  const std::string success = R"({"errorMsg":"","protocolType":1,"responseData":"","status":0})";
  ASSERT_EQ(success.size(), 61u);
  // The pipe client takes only replies with its request's id, enciphered as
  // the request was.
  EXPECT_EQ(RunClient(client, {"raw", set, R"({"protocolType":5})", "{"}),
            (std::vector<std::string>{
                "reply:" + success + kNul,
                "reply:" + std::string(R"({"errorMsg":"","protocolType":1,"responseData":"","status":18001})") + kNul,
                "reply:" +
                    std::string(
                        R"({"errorMsg":"[json.exception.parse_error.101] parse error at line 1, column 2: syntax error while parsing object key - unexpected end of input; expected string literal","protocolType":1,"responseData":"","status":18001})") +
                    kNul}));

  // A stop on request is a normal end: the notice comes first, then exit code 0.
  m_daemon.Signal(SIGTERM);
  EXPECT_EQ(NextNotice(), "STOPPING=1");
  EXPECT_EQ(m_daemon.Wait(), 0) << m_daemon.Describe();
}

// Each case breaks one condition of the client check and keeps the others, so a refusal can be
// traced to that condition.
TEST_F(CommonServiceDaemonTest, RefusesOtherClientsWithoutAReply) {
  // The foreign CA issues the very name that is accepted elsewhere, so only the issuer differs.
  // For the stranger it is the other way round: the right CA, another name.
  tstest::SigningCa other("Somebody Else CA");
  const tstest::Signer foreign = other.Issue("Tavvo Inc.");
  const tstest::Signer stranger = m_ca.Issue("Stranger Ltd.");
  struct Case {
    std::string name;
    const tstest::Signer* signer;
    unsigned sessionUser;
    bool deleteFirst;
  } cases[] = {
      {"unsigned", nullptr, testsupport::kOtherUser, false},
      {"second-ca", &foreign, testsupport::kOtherUser, false},
      {"unaccepted-name", &stranger, testsupport::kOtherUser, false},
      {"no-session", &m_maker, 4321, false},
      {"deleted", &m_maker, testsupport::kOtherUser, true},
  };
  // One daemon serves all cases, so each refusal must leave it fit for the next client.
  StartDaemon();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Changed while the daemon runs; this works because the sessions are listed anew at each
    // client check.
    SetSessionUser(c.sessionUser);
    const std::string program = Program(c.name, c.signer);
    testsupport::Child client;
    // The service client's own reply wait: a refused client is never answered.
    ASSERT_TRUE(client.Start(
        {.argv = {program, "wait", "client", "1000"}, .env = Environment(), .readyText = "waiting\n",
         .user = testsupport::kOtherUser}))
        << client.Describe();
    // A program whose file is gone once it runs.
    if (c.deleteFirst) fs::remove(program);
    // The client stays at "waiting" until this line arrives, so in the deleted case its file is
    // gone before it goes on.
    EXPECT_TRUE(client.Send("go\n")) << client.Describe();
    EXPECT_EQ(client.Wait(60s), 0) << client.Describe();
    // A refused client sees a failed write and an empty query.
    EXPECT_EQ(Lines(client.Output()), (std::vector<std::string>{"waiting", "set:0", "query:"}));
    // "-" is the default passed in, so getting it back means that no value was written.
    EXPECT_EQ(OrbCommon::RegQueryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tavvo Cloud\\Probe", u"Label", u"-"),
              CString(u"-"));
  }
  // The daemon serves on.
  SetSessionUser(testsupport::kOtherUser);
  // The same daemon answers a proper client after five refusals.
  EXPECT_EQ(RunClient(Program("client", &m_maker), {"raw", R"({"protocolType":7})"}),
            (std::vector<std::string>{"reply:" + kFilters}));
}

TEST_F(CommonServiceDaemonTest, AProgramThatRunsASignedClientAfterConnectingIsRefusedEveryTime) {
  // An unsigned program connects, forks, and execs the signed client while
  // its child speaks on the connection: with the signed client's signature
  // copied beside it, and with the accept held back (the daemon stopped)
  // until the exec is done.
  const std::string client = Program("client", &m_maker);
  // The swapper is a program of its own (one byte more than the client),
  // with the client's signature copied beside it.
  const std::string swapper = Program("swapper", nullptr);
  // The extra byte changes the content, so the copied signature no longer fits it, while the
  // program still runs.
  std::ofstream(swapper, std::ios::app | std::ios::binary) << '\n';
  fs::copy_file(client + ".sig", swapper + ".sig");
  // The value names its sender: "signed" is written once by the signed client, and "swapped" must
  // never reach the registry.
  const auto set = [](const char* value) {
    return std::string(R"({"dwValue":0,"hkey":-2147483646,"keyName":"v","method":1,"protocolType":3,"stringValue":")") +
           value + R"(","subKey":"SOFTWARE\\Tavvo Cloud\\Swap"})";
  };
  StartDaemon();
  // The frames the swapper's child speaks are served from the signed client.
  EXPECT_EQ(RunClient(client, {"speak", set("signed")}),
            (std::vector<std::string>{
                "reply:" + std::string(R"({"errorMsg":"","protocolType":1,"responseData":"","status":0})") + kNul}));
  int refused = 0;
  for (int run = 0; run < 100; ++run) {
    // Even runs leave the daemon running, while odd runs stop it before the program starts, so
    // that its accept can only come after the exec.
    const bool acceptFirst = run % 2 == 0;
    SCOPED_TRACE(std::to_string(run) + (acceptFirst ? " before" : " after"));
    if (!acceptFirst) m_daemon.Signal(SIGSTOP);
    testsupport::Child attack;
    const bool started = attack.Start({.argv = {swapper, "swap", client, acceptFirst ? "before" : "after", set("swapped")},
                                       .env = Environment(),
                                       .user = testsupport::kOtherUser});
    // A failed start is not asserted here but kept as an empty result, so that the daemon is
    // continued first in either case.
    const std::optional<std::string> swapped = started ? attack.NextLine(30s) : std::nullopt;
    // Must come before the assertion below, which would otherwise leave the test with the daemon
    // still stopped.
    if (!acceptFirst) m_daemon.Signal(SIGCONT);
    ASSERT_EQ(swapped, "swapped") << attack.Describe();
    const std::optional<std::string> outcome = attack.NextLine(60s);
    EXPECT_EQ(outcome, "closed") << attack.Describe() << m_daemon.Describe();
    refused += outcome == "closed";
    attack.Stop();
  }
  EXPECT_EQ(refused, 100);
  // The value of the first, signed write is still there, so none of the 100 runs changed it.
  EXPECT_EQ(OrbCommon::RegQueryString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Tavvo Cloud\\Swap", u"v", u"-"),
            CString(u"signed"));
}

TEST_F(CommonServiceDaemonTest, AFloodOfSilentConnectionsIsCutAtAcceptAndTheSessionUserIsServed) {
  // A user without a session opens connections that never say hello: past
  // the limit of pending connections of one user each is closed at accept.
  constexpr int kFlood = 200;
  // Of the 200 connections 64 are kept and the other 136 closed, which is the line expected from
  // the flood program.
  constexpr int kLimit = 64;
  const std::string client = Program("client", &m_maker);
  StartDaemon();
  testsupport::Child flood;
  ASSERT_TRUE(flood.Start({.argv = {client, "flood", std::to_string(kFlood), std::to_string(kLimit)},
                           .env = Environment(),
                           .user = 4321}))
      << flood.Describe();
  EXPECT_EQ(flood.WaitForLine("kept", 60s),
            "kept " + std::to_string(kLimit) + " closed " + std::to_string(kFlood - kLimit))
      << flood.Describe();
  // The flood still holds its connections at this point, so the limit of one user does not use up
  // the places of another. Stopping the flood earlier would prove nothing.
  EXPECT_EQ(RunClient(client, {"client"}), (std::vector<std::string>{"set:1", "query:" + kFilters}));
  flood.Stop();
}

TEST_F(CommonServiceDaemonTest, StopDuringARequestIsPendingAtOnceAndTheRequestIsAnswered) {
  // The module list is a FIFO: the request waits inside the daemon until the test writes it.
  fs::remove(m_modules);
  // Opening a FIFO blocks until the other end is opened too, and reading it lasts until the writer
  // closes. That lets the test hold a request open for as long as it needs.
  ASSERT_EQ(::mkfifo(m_modules.c_str(), 0644), 0);
  const std::string program = Program("client", &m_maker);
  StartDaemon();
  testsupport::Child client;
  ASSERT_TRUE(client.Start({.argv = {program, "raw", R"({"protocolType":7})"},
                            .env = Environment(),
                            .user = testsupport::kOtherUser}))
      << client.Describe();
  // Opening the FIFO for writing returns once the daemon opened it to read.
  auto opened = std::async(std::launch::async, [this] { return ::open(m_modules.c_str(), O_WRONLY | O_CLOEXEC); });
  // On a timeout the writer is still blocked in open. Unless a reader frees it, the future from
  // std::async would wait in its destructor and the test would hang instead of failing.
  if (opened.wait_for(30s) != std::future_status::ready) {
    const int reader = ::open(m_modules.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);  // lets the writer go
    ::close(opened.get());
    ::close(reader);
    FAIL() << "the request never reached the module list\n" << m_daemon.Describe() << client.Describe();
  }
  const int writer = opened.get();
  ASSERT_GE(writer, 0);

  // Sent while the daemon is reading the list, so the stop meets a request under way. The notice
  // must come at once, with the process still running.
  m_daemon.Signal(SIGTERM);
  EXPECT_EQ(NextNotice(), "STOPPING=1");
  EXPECT_TRUE(m_daemon.Running());
  const std::string modules = "a 16384 0 - Live 0x0\nb 4096 1 a, Live 0x0\n";
  // Closing the writer afterwards gives the daemon the end of the file, which lets the request
  // finish.
  EXPECT_EQ(::write(writer, modules.data(), modules.size()), static_cast<ssize_t>(modules.size()));
  ::close(writer);
  EXPECT_EQ(client.Wait(60s), 0) << client.Describe();
  // The full list arrives although the stop was asked for before the data was written.
  EXPECT_EQ(Lines(client.Output()), (std::vector<std::string>{"reply:" + kFilters}));
  EXPECT_EQ(m_daemon.Wait(), 0) << m_daemon.Describe();
  // The daemon has ended, so anything it sent would be waiting by now; one stop gives one notice.
  EXPECT_EQ(NextNotice(0ms), std::nullopt);
}

// The first case runs as root without a notify socket, the second has the socket but an ordinary
// user, so each lacks one thing. The entry tests for the administrator first, which decides the
// second text.
TEST_F(CommonServiceDaemonTest, StartedByHandItSaysWhatItLacksAndFails) {
  struct Case {
    bool notify;
    std::optional<uid_t> user;
    std::string text;
  } cases[] = {
      {false, std::nullopt, "OrbCommonService runs under the service manager only: no notify socket (NOTIFY_SOCKET)"},
      {true, testsupport::kOtherUser,
       "OrbCommonService needs root: it changes machine-wide settings for its clients"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> env = Environment();
    if (c.notify) env.push_back("NOTIFY_SOCKET=" + m_dir.File("notify"));
    testsupport::Child daemon;
    ASSERT_TRUE(daemon.Start({.argv = {KD_COMMONSERVICE_EXE}, .env = env, .user = c.user})) << daemon.Describe();
    EXPECT_EQ(daemon.Wait(), 1) << daemon.Describe();
    // The whole error output is compared, so one additional line would fail the test. The start
    // and end texts frame the reason because both failures pass through the same end of the entry.
    EXPECT_EQ(daemon.Errors(), "OrbCommonService run start >>>>\n" + c.text + "\n<<<< OrbCommonService run end\n");
  }
  // Neither run may announce itself as ready, even where the socket was given.
  EXPECT_EQ(NextNotice(0ms), std::nullopt);
}

TEST_F(CommonServiceDaemonTest, APipeFolderItCannotServeStopsItWithAnError) {
  // A folder another user may change is no system pipe folder.
  m_pipes = m_dir.File("foreign-pipes");
  fs::create_directory(m_pipes);
  // Owned by the ordinary user, the folder can be changed by someone other than root.
  ASSERT_EQ(::chown(m_pipes.c_str(), testsupport::kOtherUser, testsupport::kOtherUser), 0);
  std::vector<std::string> env = Environment();
  env.push_back("NOTIFY_SOCKET=" + m_dir.File("notify"));
  // Started directly, because StartDaemon expects a ready notice, and this daemon must never send
  // one.
  ASSERT_TRUE(m_daemon.Start({.argv = {KD_COMMONSERVICE_EXE}, .env = env})) << m_daemon.Describe();
  EXPECT_NE(m_daemon.Wait(), 0) << m_daemon.Describe();
  // The number in brackets is the code that the pipe server's Start returned. The service reports
  // it with its stopped state, so the process ends with a failure as well.
  EXPECT_NE(m_daemon.Errors().find("OrbCommonService pipe server start failed (5)"), std::string::npos)
      << m_daemon.Describe();
  EXPECT_EQ(NextNotice(0ms), std::nullopt);
}

// Stands outside the fixture, so it needs neither root nor a running daemon.
TEST(CommonServiceUnitTest, SystemdAcceptsTheUnit) {
  // The unit as shipped, its program path pointed at the build.
  testsupport::TempDir dir("kd-cs-unit");
  std::string unit = testsupport::ReadFile(KD_COMMONSERVICE_UNIT);
  const std::string shipped = "ExecStart=/usr/lib/kelmodrive/OrbCommonService";
  const std::size_t at = unit.find(shipped);
  // Checked before the replacement, which would throw if the line were not found.
  ASSERT_NE(at, std::string::npos);
  // The verification also looks for the program, and the shipped path need not exist on a build
  // machine.
  unit.replace(at, shipped.size(), std::string("ExecStart=") + KD_COMMONSERVICE_EXE);
  ASSERT_TRUE(testsupport::WriteFile(dir.File("OrbCommonService.service"), unit));
  testsupport::Child verify;
  ASSERT_TRUE(verify.Start({.argv = {"systemd-analyze", "verify", dir.File("OrbCommonService.service")}}))
      << verify.Describe();
  EXPECT_EQ(verify.Wait(60s), 0) << verify.Describe();
  // Warnings can be printed with exit code 0, so the output must be empty too.
  EXPECT_EQ(verify.Output() + verify.Errors(), "");
  // The last entry includes its line break, so the bounding set must end after that one
  // capability. The others are found as plain text anywhere in the unit.
  for (const char* line : {"Type=notify", "Restart=on-failure", "RuntimeDirectory=kelmodrive", "NoNewPrivileges=yes",
                           "ProtectSystem=strict", "ProtectHome=read-only", "CapabilityBoundingSet=CAP_SYS_PTRACE\n"})
    EXPECT_NE(unit.find(line), std::string::npos) << line;
}

}  // namespace
