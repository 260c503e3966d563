#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OrbCommon/CrashDump.h"
#include "OrbCommon/DeviceIdentity.h"
#include "OrbCommon/ResourceString.h"
#include "Platform/Debug/MiniDump.h"
#include "Platform/Process/Process.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/tests/TempRoot.h"
#include "security/Base64.h"
#include "testsupport/FileWait.h"

namespace {

// A missing file gives an empty string rather than an error, because nothing can be copied from a
// stream that did not open. ReporterArguments depends on this to answer "no arguments".
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Finds a helper beside the running test program: "/b/tests/Run" and "CrashVictim" give
// "/b/tests/CrashVictim". If the link can't be read, dir is empty, rfind answers npos, npos + 1
// wraps to 0, and the bare name is returned.
std::string HelperPath(const char* name) {
  char self[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string dir(self, n > 0 ? static_cast<std::size_t>(n) : 0);
  return dir.substr(0, dir.rfind('/') + 1) + name;
}

std::string ToUtf8(const CString& text) {
  return Platform::Utf16ToUtf8(std::u16string_view(text.GetString(), text.GetLength()));
}

std::string DecodePayload(const std::string& base64) {
  CStringA decoded = OrbCommon::Base64DecodeText(CStringA(base64.c_str()));
  return std::string(decoded.GetString(), static_cast<std::size_t>(decoded.GetLength()));
}

// The parts of a dump file the reporter and the tests look at.
struct Dump {
  std::string bytes;
  // Filled from the dump's directory. A type listed twice keeps its last entry, and the accessors
  // below use at(), so asking for an absent stream throws instead of reading from offset 0.
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> streams;  // type -> size, offset

  // Copies the bytes because a dump offset need not be aligned for a 32-bit read. There is no
  // bounds check: the caller must pass an offset with four bytes left after it.
  std::uint32_t U32(std::size_t at) const {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  }
  std::uint64_t U64(std::size_t at) const {
    std::uint64_t v = 0;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
  }
  static std::optional<Dump> Load(const std::string& path) {
    Dump d;
    d.bytes = ReadFile(path);
    // The header takes 32 bytes, which covers the fields at 8 and 12 read next and the eight flag
    // bytes from 24 that Flags reads.
    if (d.bytes.size() < 32 || d.bytes.compare(0, 4, "MDMP") != 0) return std::nullopt;
    const std::uint32_t count = d.U32(8);
    const std::uint32_t dir = d.U32(12);
    // Each directory entry has 12 bytes: type, size, offset. With dir = 32, entry 1 is read from
    // 44, 48 and 52.
    for (std::uint32_t i = 0; i < count; ++i)
      d.streams[d.U32(dir + i * 12)] = {d.U32(dir + i * 12 + 4), d.U32(dir + i * 12 + 8)};
    return d;
  }
  std::uint64_t Flags() const { return U64(24); }
  // The exception record starts 8 bytes into the stream, after the thread ID and its padding, with
  // the code as its first field. The address is 16 bytes further on, hence 24 in ExceptionAddress.
  std::uint32_t ExceptionCode() const { return U32(streams.at(ExceptionStream).second + 8); }
  std::uint64_t ExceptionAddress() const { return U64(streams.at(ExceptionStream).second + 24); }
  std::vector<std::string> ModuleNames() const {
    std::vector<std::string> names;
    const std::uint32_t at = streams.at(ModuleListStream).second;
    for (std::uint32_t i = 0; i < U32(at); ++i) {
      const std::uint32_t nameAt = U32(at + 4 + i * 24 + 16);
      names.emplace_back(bytes.data() + nameAt + 4, U32(nameAt));
    }
    return names;
  }
  std::uint32_t ThreadCount() const { return U32(streams.at(ThreadListStream).second); }
  // Bytes of the faulting thread's context and stack.
  std::uint32_t FirstThreadContextSize() const { return U32(streams.at(ThreadListStream).second + 4 + 40); }
  // The 4 steps over the thread count to the first thread's record, where the stack size is at
  // byte 32 and the context size at byte 40. The stream must therefore list at least one thread.
  std::uint32_t FirstThreadStackSize() const { return U32(streams.at(ThreadListStream).second + 4 + 32); }
};

// The victim inherits the temporary HOME and XDG folders.
class CrashDumpProcessDeathTest : public TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    dir_ = native_;
    dumps_ = dir_ + "/Dump";
    ASSERT_EQ(::mkdir(dumps_.c_str(), 0700), 0);
    // A reporter whose folder has a blank, as installed programs may.
    ASSERT_EQ(::mkdir((dir_ + "/Orb Common").c_str(), 0700), 0);
    reporter_ = dir_ + "/Orb Common/OrbReporter";
    // A link lets the helper run under the path with the blank, and that path is what the
    // reporter's first argument is later compared with.
    ASSERT_EQ(::symlink(HelperPath("CrashReporterStandIn").c_str(), reporter_.c_str()), 0);
  }

  // Runs the victim; answers its exit code.
  DWORD RunVictim(const std::string& mode, const std::string& dumpFolder, const std::string& loki) {
    auto quote = [](const std::string& s) { return "\"" + s + "\""; };
    // The victim takes its arguments by position, so the order here must match it. Quotes keep the
    // reporter's path in one piece and also keep an empty loki as an argument of its own; without
    // them the info path would move up one place.
    std::string line = quote(HelperPath("CrashVictim")) + " " + mode + " " + quote(dumpFolder) + " " +
                       quote(reporter_) + " " + quote(ReporterOut()) + " " + quote(loki) + " " + quote(InfoOut());
    // CreateProcessW may write into its command line, so it gets the buffer of a local string that
    // can be changed.
    std::u16string wide = Platform::Utf8ToUtf16(line);
    PROCESS_INFORMATION pi = {};
    EXPECT_TRUE(CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
    // The exit code and the dumps are final only once the process has ended. The limit of 60
    // seconds keeps a hanging victim from blocking the test run.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
  }

  // The reporter's arguments, once it has written them.
  std::vector<std::string> ReporterArguments(int waitMs = 20000) {
    // The file holds one argument per line, the program's own path first. If it never appears,
    // ReadFile gives an empty text and the answer is an empty list, which is how a test sees that
    // no reporter was started.
    testsupport::WaitForFile(ReporterOut(), std::chrono::milliseconds(waitMs));
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(ReporterOut()));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  std::string ReporterOut() const { return dir_ + "/reporter-args"; }
  std::string InfoOut() const { return dir_ + "/info"; }

  std::string dir_;
  std::string dumps_;
  std::string reporter_;
};

// Keeps the permission and set-ID bits and drops the file type. For a missing file st stays
// zeroed, so the answer is 0 and a comparison with 0600 fails.
unsigned ModeOf(const std::string& path) {
  struct stat st = {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

nlohmann::json ExpectedPayload(const std::string& dumpType, const std::string& offset, const std::string& loki,
                               const std::string& deviceId) {
  // The json object sorts its keys and dump() without arguments adds no blanks, so the result can
  // be compared with the payload as a string. The offset is passed in because it depends on where
  // the victim was loaded.
  nlohmann::json payload = {{"app", "kelmodrive_tk"},
                            {"command", "dump"},
                            {"deviceId", deviceId},
                            {"dumpType", dumpType},
                            {"fileName", "CrashVictim"},
                            {"offset", offset},
                            {"rivorarBaseUrl", "https://tessel.example/api"}};
  if (!loki.empty()) payload["lokiBaseUrl"] = loki;
  return payload;
}

TEST_F(CrashDumpProcessDeathTest, AccessViolationWritesBothDumpsAndStartsTheReporter) {
  for (const std::string loki : {"https://loki.example/push", ""}) {
    SCOPED_TRACE(loki);
    // Arguments left by the first round would end the wait of the second at once and be taken for
    // its own.
    std::remove(ReporterOut().c_str());
    // Killed by its signal: the filter handled the fault.
    EXPECT_EQ(RunVictim("segv", dumps_, loki), 128u + SIGSEGV);

    const std::string fullPath = dumps_ + "/CrashVictim_Crash_Full.dmp";
    const std::string normalPath = dumps_ + "/CrashVictim_Crash.dmp";
    EXPECT_EQ(ModeOf(fullPath), 0600u);
    EXPECT_EQ(ModeOf(normalPath), 0600u);
    const auto full = Dump::Load(fullPath);
    const auto normal = Dump::Load(normalPath);
    // Stops here if either dump is missing or lacks its signature, since both are dereferenced
    // below.
    ASSERT_TRUE(full && normal);
    EXPECT_EQ(full->Flags(), 0x1926u);
    EXPECT_EQ(normal->Flags(), 0u);
    for (const Dump* d : {&*full, &*normal}) {
      EXPECT_EQ(d->U32(4) & 0xFFFF, MINIDUMP_VERSION);
      // The payload carries the same code in decimal: 0xC0000005 is 3221225477.
      EXPECT_EQ(d->ExceptionCode(), 0xC0000005u);
      const auto names = d->ModuleNames();
      EXPECT_NE(std::find(names.begin(), names.end(), HelperPath("CrashVictim")), names.end());
      // The faulting thread and the one that ran on.
      EXPECT_GE(d->ThreadCount(), 2u);
      EXPECT_EQ(d->FirstThreadContextSize(), sizeof(CONTEXT));
      EXPECT_GT(d->FirstThreadStackSize(), 0u);
    }
    EXPECT_EQ(full->streams.count(Memory64ListStream), 1u);
    EXPECT_EQ(normal->streams.count(Memory64ListStream), 0u);
    EXPECT_GT(full->bytes.size(), normal->bytes.size());

    const std::vector<std::string> args = ReporterArguments();
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[0], Platform::Utf16ToUtf8(Platform::FromNativePath(reporter_)));
    EXPECT_EQ(args[1], "--payload");
    const std::string payload = DecodePayload(args[2]);
    const nlohmann::json parsed = nlohmann::json::parse(payload);
    const std::string offset = parsed.value("offset", "");
    // The prefix must be there before substr(2) is read as a number. The next check refuses
    // leading zeros, so "0x1f" is accepted and "0x001f" is not.
    ASSERT_EQ(offset.rfind("0x", 0), 0u) << payload;
    EXPECT_NE(offset.substr(2, 1), "0");
    // Inside Fault, a few bytes from its start.
    std::istringstream info(ReadFile(InfoOut()));
    std::string faultText, deviceId;
    info >> faultText >> deviceId;
    EXPECT_EQ(deviceId.size(), 32u);
    // The info file gives the start of the function in hexadecimal, followed by the device ID. The
    // reported offset must lie from that start up to, but not including, 64 bytes after it.
    const std::uint64_t faultStart = std::stoull(faultText, nullptr, 16);
    const std::uint64_t at = std::stoull(offset.substr(2), nullptr, 16);
    EXPECT_GE(at, faultStart);
    EXPECT_LT(at, faultStart + 64);
    // Compact, keys in byte order, the Loki key only when there is a URL.
    EXPECT_EQ(payload, ExpectedPayload("3221225477", offset, loki, deviceId).dump());
  }
}

TEST_F(CrashDumpProcessDeathTest, UnwritableDumpFolderStartsNoReporter) {
  // The parent folder is missing too, so no dump can be created. The exit code still has to be
  // that of the signal, 128 + 11 = 139 on Linux.
  EXPECT_EQ(RunVictim("segv", dir_ + "/missing/Dump", ""), 128u + SIGSEGV);
  // Expects the file to be absent after the wait, so a shorter limit than the usual 20 seconds is
  // given.
  EXPECT_TRUE(ReporterArguments(1500).empty());
}

TEST_F(CrashDumpProcessDeathTest, AbortOnAnyThreadWritesTheFullDumpAndEndsWithOne) {
  for (const std::string mode : {"abort", "abort-thread"}) {
    SCOPED_TRACE(mode);
    std::remove(ReporterOut().c_str());
    // Both modes write to the same name; without this, the dump of "abort" could pass for that of
    // "abort-thread".
    std::remove((dumps_ + "/CrashVictim_Crash_Full.dmp").c_str());
    EXPECT_EQ(RunVictim(mode, dumps_, ""), 1u);
    EXPECT_FALSE(Exists(dumps_ + "/CrashVictim_Crash.dmp"));
    const std::string fullPath = dumps_ + "/CrashVictim_Crash_Full.dmp";
    EXPECT_EQ(ModeOf(fullPath), 0600u);
    const auto full = Dump::Load(fullPath);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->Flags(), 0x1926u);
    // Appears in the payload as decimal 3765269347, the dump type expected at the end of the loop.
    EXPECT_EQ(full->ExceptionCode(), 0xE06D7363u);
    EXPECT_NE(full->ExceptionAddress(), 0u);

    const std::vector<std::string> args = ReporterArguments();
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[1], "--payload");
    const std::string payload = DecodePayload(args[2]);
    const nlohmann::json parsed = nlohmann::json::parse(payload);
    const std::string offset = parsed.value("offset", "");
    EXPECT_EQ(offset.rfind("0x", 0), 0u) << payload;
    std::istringstream info(ReadFile(InfoOut()));
    std::string faultText, deviceId;
    info >> faultText >> deviceId;
    EXPECT_EQ(payload, ExpectedPayload("3765269347", offset, "", deviceId).dump());
  }
}

// The temporary folders matter here as well, because asking for the device ID can create its
// identity file under the user's data folder.
class CrashPayload : public TempRoot {};

TEST_F(CrashPayload, EscapedTextsInKeyOrderAndTheQuotedReporter) {
  OrbCommon::SetCrashApplicationId(_T("app\"\\\n\x01\u00e9"));
  // These settings belong to the whole process, so the old values are kept and put back at the
  // end, followed by a refresh that makes them count again.
  const CString reporter = OrbCommon::GetReporterPath();
  const CString tessel = OrbCommon::GetTesselBaseUrl();
  const CString loki = OrbCommon::GetLokiBaseUrl();
  OrbCommon::SetReporterPath(_T("C:\\opt\\Orb Common\\OrbReporter_x64.exe"));
  OrbCommon::SetTesselBaseUrl(_T("https://t.example/"));
  OrbCommon::SetLokiBaseUrl(_T("https://l.example/"));
  // Taken over only when refreshed.
  EXPECT_EQ(OrbCommon::Details::FormatReporterCommandLine("{}"), nullptr);
  OrbCommon::RefreshCrashReport();

  const char* payload = OrbCommon::Details::FormatCrashPayload("3221225477", "lib\"x.so", "0x1f");
  ASSERT_NE(payload, nullptr);
  const nlohmann::json expected = {{"app", "app\"\\\n\x01\xc3\xa9"}, {"command", "dump"},
                                   {"deviceId", ToUtf8(OrbCommon::GetPCUniqueID(false))},                {"dumpType", "3221225477"},
                                   {"fileName", "lib\"x.so"},         {"lokiBaseUrl", "https://l.example/"},
                                   {"offset", "0x1f"},                {"rivorarBaseUrl", "https://t.example/"}};
  // Compares text, not parsed values, so that escaping and key order are checked too. The quote,
  // backslash, line feed and control character must be escaped, while the accented letter stays as
  // its two UTF-8 bytes.
  EXPECT_EQ(std::string(payload), expected.dump());

  // Taken before the next formatter runs, so the later comparison does not depend on what the
  // returned pointer still shows.
  const std::string copy = payload;
  const std::string line = OrbCommon::Details::FormatReporterCommandLine(copy.c_str());
  const std::string prefix = "\"C:\\opt\\Orb Common\\OrbReporter_x64.exe\" --payload ";
  ASSERT_EQ(line.substr(0, prefix.size()), prefix);
  EXPECT_EQ(DecodePayload(line.substr(prefix.size())), copy);
  // The payload stands unquoted at the end of the line, so a blank in it would split it into two
  // arguments.
  EXPECT_EQ(line.find(' ', prefix.size()), std::string::npos);

  // Without a reporter there is no command line.
  OrbCommon::SetReporterPath(_T(""));
  OrbCommon::RefreshCrashReport();
  EXPECT_EQ(OrbCommon::Details::FormatReporterCommandLine(copy.c_str()), nullptr);
  OrbCommon::SetReporterPath(reporter);
  OrbCommon::SetTesselBaseUrl(tessel);
  OrbCommon::SetLokiBaseUrl(loki);
  OrbCommon::RefreshCrashReport();
}

// Serves as a filter with an address of its own, so the test can tell which one is installed.
LONG Earlier(EXCEPTION_POINTERS*) { return EXCEPTION_CONTINUE_SEARCH; }

TEST(CrashFilter, RestorePutsBackTheEarlierFilterOnce) {
  // SetUnhandledExceptionFilter answers the filter it replaces, and that is the only way used here
  // to see the current one. Passing the expected filter again, as the next two checks do, looks
  // without changing the state.
  const LPTOP_LEVEL_EXCEPTION_FILTER original = SetUnhandledExceptionFilter(Earlier);
  OrbCommon::InstallCrashDumpFilter();
  EXPECT_EQ(SetUnhandledExceptionFilter(OrbCommon::CrashDumpFilter), &OrbCommon::CrashDumpFilter);
  OrbCommon::RestoreUnhandledExceptionFilter();
  EXPECT_EQ(SetUnhandledExceptionFilter(Earlier), &Earlier);
  // A second restore changes nothing; installing again neither.
  SetUnhandledExceptionFilter(OrbCommon::CrashDumpFilter);
  OrbCommon::RestoreUnhandledExceptionFilter();
  OrbCommon::InstallCrashDumpFilter();
  // Reads the state left by the steps above and puts back the filter the test program started
  // with.
  EXPECT_EQ(SetUnhandledExceptionFilter(original), &OrbCommon::CrashDumpFilter);
}

}  // namespace
