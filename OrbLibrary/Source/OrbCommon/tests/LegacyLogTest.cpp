/*
 * Checks the legacy log from the choice of outputs for a tag down to the exact bytes in the file.
 * The fixture gives each test an empty temporary folder, resets the global log state before and
 * after, and puts capture functions in place of the debugger and the two callbacks. A test then
 * picks outputs through InitLog or g_logOutputFlags, enables tags, writes lines, and reads the
 * file or the captured vectors. In the output flags, 1 is the file, 2 the debugger, 4 the Tessel
 * callback and 8 the Loki callback. The last test covers the function names that log lines can
 * carry and needs no fixture.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "OrbCommon/LegacyLog.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Text/CodePage.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using namespace OrbCommon;

namespace {

std::mutex g_seenLock;
std::vector<std::u16string> g_debugLines;
std::vector<std::u16string> g_tesselLines;
std::vector<std::u16string> g_lokiLines;

// Guarded because log lines may come from several threads, and the vector is shared.
void CaptureDebug(LPCWSTR line) {
  std::lock_guard<std::mutex> guard(g_seenLock);
  g_debugLines.emplace_back(line);
}
void CaptureTessel(CString line) { g_tesselLines.push_back(line.Str()); }
void CaptureLoki(CString line) { g_lokiLines.push_back(line.Str()); }

class LegacyLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tempDir = std::make_unique<testsupport::TempDir>("kd-log");
    ASSERT_FALSE(m_tempDir->Path().empty());
    m_root = m_tempDir->Path();
    setenv("HOME", m_root.c_str(), 1);
    // Has to come before the three assignments below, since Reset sets both callbacks to null.
    Reset();
    Detail::g_logDebugOutput = &CaptureDebug;
    g_tesselLogCallback = &CaptureTessel;
    g_lokiLogCallback = &CaptureLoki;
  }
  void TearDown() override {
    Reset();
    fs::remove_all(m_root);
  }
  static void Reset() {
    g_logOutputFlags = 0;
    g_detailLog = false;
    g_enabledLogTags.clear();
    g_tesselLogCallback = nullptr;
    g_lokiLogCallback = nullptr;
    g_debugLines.clear();
    g_tesselLines.clear();
    g_lokiLines.clear();
  }

  // Spells the native path in the Windows way: "/tmp/x/Log.txt" becomes "C:\tmp\x\Log.txt".
  CString LogPath(const char* name = "Log.txt") const {
    std::u16string path = u"C:" + Platform::Utf8ToUtf16((m_root / name).string());
    for (char16_t& c : path)
      if (c == u'/') c = u'\\';
    return CString(path);
  }
  // Binary mode keeps each byte as it is on disk. A file that cannot be opened gives an empty
  // string.
  std::string FileBytes(const char* name = "Log.txt") const {
    std::ifstream in(m_root / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The file's text after its byte-order mark (which must be there).
  std::u16string FileText(const char* name = "Log.txt") const {
    std::string bytes = FileBytes(name);
    EXPECT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE"));
    std::u16string text;
    // Starts behind the two mark bytes and joins each pair low byte first. The casts to unsigned
    // char matter: a byte such as FF would otherwise be negative where char is signed and would
    // spoil the upper half of the unit.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                           (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return text;
  }

  std::unique_ptr<testsupport::TempDir> m_tempDir;
  fs::path m_root;
};

TEST_F(LegacyLogTest, TagFlagsFollowTheListAndTheErrorRule) {
  struct Case {
    BYTE out;
    const char16_t* listed;  // the one enabled tag, or none
    const char16_t* tag;
    BYTE flags;
  };
  // A listed tag gets all the configured outputs and nothing beyond them, so flags 0 stay 0. An
  // unlisted error tag still gets the callbacks but neither file nor debugger: 5 gives 4, 12 gives
  // 12 and 3 gives 0. TESSEL and LOKI each get just their own callback. Tags are compared with
  // their case, so "ui" and "error" get nothing.
  const Case cases[] = {
      {5, nullptr, u"Error", 4},      {5, nullptr, u"UI", 0},     {5, u"UI", u"UI", 1},
      {5, u"UI", u"ui", 0},           {3, u"UI", u"UI", 3},       {12, nullptr, u"NetworkError", 12},
      {15, nullptr, u"TESSEL", 4},    {15, nullptr, u"LOKI", 8},  {15, nullptr, u"error", 0},
      {3, nullptr, u"Error", 0},      {15, u"Error", u"Error", 0xF}, {0, u"UI", u"UI", 0},
  };
  for (const Case& c : cases) {
    g_enabledLogTags.clear();
    if (c.listed) g_enabledLogTags.insert(CString(c.listed));
    g_logOutputFlags = c.out;
    EXPECT_EQ(GetLogTagFlags(c.tag), c.flags) << "flags " << int(c.out) << " tag " << Platform::Utf16ToUtf8(c.tag);
  }
}

TEST_F(LegacyLogTest, LinesReachTheOutputsOfTheirTag) {
  // 5 is the file plus the Tessel callback. No tag is listed yet, so the error line goes to the
  // callback alone.
  InitLog(5, LogPath());
  WriteLog(u"Error", u"failed %d", 7);
  WriteLog(u"UI", u"not listed");
  // Empty text still means that the byte-order mark is there, because FileText checks for it. So
  // InitLog writes the mark before any line is logged.
  EXPECT_EQ(FileText(), u"");
  ASSERT_EQ(g_tesselLines.size(), 1u);
  EXPECT_TRUE(std::regex_match(Platform::Utf16ToUtf8(g_tesselLines[0]), std::regex(R"(\[\d\d:\d\d:\d\d\]\[\d+\]\[Error\] failed 7\r\n)")));
  EXPECT_TRUE(g_debugLines.empty());

  g_enabledLogTags.insert(u"UI");
  WriteLog(u"UI", u"shown");
  WriteLog(u"ui", u"other case");
  EXPECT_NE(FileText().find(u"[UI] shown\r\n"), std::u16string::npos);
  EXPECT_EQ(FileText().find(u"other case"), std::u16string::npos);
  EXPECT_TRUE(g_debugLines.empty());  // bit 2 is not configured
  EXPECT_EQ(g_tesselLines.size(), 1u);

  // Detail logging: every line to the file, still not to the debugger.
  g_logOutputFlags = 3;
  g_detailLog = true;
  // Cache is not listed, so it is detail logging alone that brings this line to the file. UI is
  // listed, and with flags 3 its line below reaches both the file and the debugger.
  WriteLog(u"Cache", u"detail line");
  EXPECT_NE(FileText().find(u"[Cache] detail line\r\n"), std::u16string::npos);
  EXPECT_TRUE(g_debugLines.empty());
  WriteLog(u"UI", u"both");
  ASSERT_EQ(g_debugLines.size(), 1u);
  EXPECT_NE(g_debugLines[0].find(u"[UI] both\r\n"), std::u16string::npos);

  g_logOutputFlags = 8;
  g_detailLog = false;
  // The tag is not listed either; the error rule lets it through to the Loki callback.
  WriteLog(u"NetworkError", u"loki");
  ASSERT_EQ(g_lokiLines.size(), 1u);
}

// Answers the line it logged from.
int LogFromHere() { WriteLog(u"Error", u"Out of Memory, %s in %s %d", ORB_LOG_WHERE); return __LINE__; }

TEST_F(LegacyLogTest, FileLinesHaveTheirExactBytes) {
  g_enabledLogTags.insert(u"Error");
  InitLog(1, LogPath());
  const int line = LogFromHere();
  std::string bytes = FileBytes();
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE"));
  std::u16string text = FileText();
  // Starts at the bracket that closes the time, since the time itself cannot be known beforehand.
  // The 9 characters in front, such as "[12:34:56", are checked by the pattern further down.
  std::string expectedTail = "][" + std::to_string(GetCurrentThreadId()) + "][Error] Out of Memory, LogFromHere in " +
                             std::string(__FILE__) + " " + std::to_string(line) + "\r\n";
  std::string narrow = Platform::Utf16ToUtf8(text);
  ASSERT_GE(narrow.size(), expectedTail.size() + 9);
  EXPECT_EQ(narrow.substr(narrow.size() - expectedTail.size()), expectedTail);
  EXPECT_TRUE(std::regex_match(narrow.substr(0, 9), std::regex(R"(\[\d\d:\d\d:\d\d)")));
  // Every character is two bytes, low byte first.
  EXPECT_EQ(bytes.size(), 2 + 2 * text.size());
  EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\r\0\n\0", 4));
}

TEST_F(LegacyLogTest, InitAgainStartsAFreshFile) {
  g_enabledLogTags.insert(u"Info");
  InitLog(1, LogPath());
  WriteLog(u"Info", u"first file");
  InitLog(1, LogPath());
  WriteLog(u"Info", u"second file");
  std::string bytes = FileBytes();
  // The search starts at offset 2, just behind the mark that belongs there, so any hit would be a
  // second one.
  EXPECT_EQ(bytes.find("\xFF\xFE", 2), std::string::npos);  // one mark, at the start
  std::u16string text = FileText();
  EXPECT_EQ(text.find(u"first file"), std::u16string::npos);
  EXPECT_NE(text.find(u"second file"), std::u16string::npos);

  // Without the file bit the open file stays in use and gets no second mark.
  InitLog(4, LogPath("Other.txt"));
  // The flags are now 4, without the file bit, so detail logging is needed for the next line to
  // reach a file at all. It has to land in Log.txt, which is still open.
  g_detailLog = true;
  WriteLog(u"Info", u"still here");
  EXPECT_FALSE(fs::exists(m_root / "Other.txt"));
  EXPECT_NE(FileText().find(u"still here"), std::u16string::npos);
  EXPECT_EQ(FileBytes().find("\xFF\xFE", 2), std::string::npos);
}

TEST_F(LegacyLogTest, LinesFromManyThreadsNeverInterleave) {
  g_enabledLogTags.insert(u"Info");
  InitLog(1, LogPath());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) WriteLog(u"Info", u"thread %d line %d with some padding text", t, i);
    });
  }
  // All writers must be finished before the file is read, or the count below could come up short.
  for (auto& th : threads) th.join();
  std::string text = Platform::Utf16ToUtf8(FileText());
  std::regex line(R"(\[\d\d:\d\d:\d\d\]\[\d+\]\[Info\] thread \d line \d+ with some padding text\r\n)");
  int count = 0;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) ++count;
  EXPECT_EQ(count, 800);
  // Cutting out each well-formed line must leave nothing. The count of 4 x 200 = 800 shows that no
  // line is lost, and this shows that no fragments lie between them.
  EXPECT_EQ(std::regex_replace(text, line, ""), "");
}

TEST(FunctionName, FromCompilerSignatures) {
  struct Case {
    const char* signature;
    const char* name;
  };
  // The name has to be found without being misled by other parts of the signature: the return type
  // std::map<int, int> contains a space, and the first "(" in "operator()(int)" belongs to the
  // name. Anonymous namespaces are dropped in both spellings.
  const Case cases[] = {
      {"void OrbNetwork::CHTTPSession::Send(int)", "OrbNetwork::CHTTPSession::Send"},
      {"static bool OrbCommon::CTracedLockGuard::Lock(CRITICAL_SECTION*, INT32, const std::string&)",
       "OrbCommon::CTracedLockGuard::Lock"},
      {"int main()", "main"},
      {"void {anonymous}::Helper()", "Helper"},
      {"void (anonymous namespace)::Helper(char)", "Helper"},
      {"std::map<int, int> Cache<int>::Get(const std::vector<int>&) const", "Cache<int>::Get"},
      {"bool Functor::operator()(int)", "Functor::operator()"},
  };
  for (const Case& c : cases) EXPECT_EQ(std::string(FunctionNameFromSignature(c.signature).GetString()), c.name);
  // GoogleTest turns the suite and test names into a class with a TestBody method. That class lies
  // in the anonymous namespace here, which is left out of the name.
  EXPECT_EQ(std::string(ORB_FUNCTION_NAME.GetString()), "FunctionName_FromCompilerSignatures_Test::TestBody");
}

}  // namespace
