// The driver utility's switches, as the kit's generic call sees them.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Platform/Cbfs/CBFS.h"
#include "Platform/MFC/CommandLineInfo.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Module.h"
#include "driverutils/DriverUtility.h"

namespace {

// Checks which kit calls a command line leads to, then the kit's own answers, then the command
// line parser alone. The fixture's hook turns each generic call into a Call, and the defaulted
// comparison lets a test match whole lists of them against what Install() and Uninstall() build.
// TearDown takes the hook away because it captures the fixture.
struct Call {
  int method;
  int count;
  std::u16string cab, product, path;
  long long modules;
  bool operator==(const Call&) const = default;
};

class DriverUtility : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform::Cbfs::SetGenericCallHook([this](INT method, INT count, void** params) {
      // The strings are copied, so the record outlives the call's parameters. The fourth parameter
      // is kept for an install only; an uninstall records -1, as Uninstall() expects.
      Call call{method, count, static_cast<LPCWSTR>(params[0]), static_cast<LPCWSTR>(params[1]),
                static_cast<LPCWSTR>(params[2]),
                method == CBFS_METHOD_INSTALL ? static_cast<long long>(reinterpret_cast<INT_PTR>(params[3])) : -1};
      m_calls.push_back(call);
      return 0;
    });
    WCHAR path[260];
    const CString program(std::u16string(path, GetModuleFileNameW(nullptr, path, 260)).c_str());
    m_folder = std::u16string(program.Left(program.ReverseFind(u'\\') + 1).GetString());
  }
  void TearDown() override { Platform::Cbfs::SetGenericCallHook(nullptr); }

  Call Install(const std::u16string& cab) const {
    return {CBFS_METHOD_INSTALL, 5, m_folder + cab, u"TAVVO_KELMO_DRIVE_EXPLORER", u"", 65539};
  }
  Call Uninstall(const std::u16string& cab) const {
    return {CBFS_METHOD_UNINSTALL, 4, m_folder + cab, u"TAVVO_KELMO_DRIVE_EXPLORER", u"", -1};
  }

  std::vector<Call> m_calls;
  std::u16string m_folder;
};

TEST_F(DriverUtility, TheSwitches) {
  const std::u16string standard = u"CBFSConnect\\cbfs.cab";
  // A flag loses one leading character in parsing, so /-cbfs-install works like --cbfs-install
  // while -cbfs-install does not. Case matters, trailing letters as in --cbfs-installx do not, and
  // an install given after an uninstall is the only call made.
  struct Case {
    const char16_t* line;
    std::vector<Call> calls;
  } cases[] = {
      {u"--cbfs-install", {Install(standard)}},
      {u"/-cbfs-install", {Install(standard)}},
      {u"-cbfs-install", {}},
      {u"--CBFS-INSTALL", {}},
      {u"--cbfs-installx", {Install(standard)}},
      {u"--cbfs-install:Other\\cbfs.cab", {Install(u"Other\\cbfs.cab")}},
      // A path that would leave the program's folder is not taken.
      {u"--cbfs-install:..\\..\\x.cab", {Install(standard)}},
      {u"--cbfs-install:C:\\x.cab", {Install(standard)}},
      {u"--cbfs-install:\\x.cab", {Install(standard)}},
      {u"--cbfs-install:a\\..\\..\\x.cab", {Install(standard)}},
      {u"--cbfs-uninstall --cbfs-install", {Install(standard)}},
      {u"--cbfs-uninstall", {Uninstall(standard)}},
      {u"--cbfs-uninstall:Kit\\c.cab", {Uninstall(u"Kit\\c.cab")}},
      {u"", {}},
      {u"install", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Platform::Utf16ToUtf8(c.line));
    // All rows share one fixture and the hook only appends, so the calls of the row before have to
    // go.
    m_calls.clear();
    EXPECT_EQ(RunDriverUtility(c.line), 0);
    EXPECT_EQ(m_calls, c.calls);
  }
}

TEST_F(DriverUtility, TheKitItselfSaysWhetherFuseIsUsable) {
  // Without the seam the kit answers; the utility ends with 0 whatever it says.
  Platform::Cbfs::SetGenericCallHook(nullptr);
  EXPECT_EQ(RunDriverUtility(u"--cbfs-uninstall"), 0);
  CBFS kit;
  std::u16string cab = u"C:\\nowhere\\cbfs.cab";
  // Five parameters are passed and the sixth slot takes the kit's reboot answer. It starts as 7 so
  // that the null check below proves the kit wrote to it.
  void* params[6] = {cab.data(), const_cast<char16_t*>(u"P"), const_cast<char16_t*>(u""),
                     reinterpret_cast<void*>(INT_PTR{65539}), nullptr, reinterpret_cast<void*>(INT_PTR{7})};
  INT sizes[6] = {};
  const INT result = CBFSConnect_CBFS_Do(&kit, CBFS_METHOD_INSTALL, 5, params, sizes, nullptr);
  // The code depends on the machine, so the test only asks that the kit object remembers the same
  // one it returned.
  EXPECT_EQ(result, CBFSConnect_CBFS_GetLastErrorCode(&kit));
  EXPECT_EQ(params[5], nullptr) << "no reboot";
  // 87 is ERROR_INVALID_PARAMETER, expected here for a method number the kit does not accept and
  // below for an install with four parameters instead of five.
  EXPECT_EQ(CBFSConnect_CBFS_Do(&kit, 1, 5, params, sizes, nullptr), 87);
  EXPECT_EQ(CBFSConnect_CBFS_Do(&kit, CBFS_METHOD_INSTALL, 4, params, sizes, nullptr), 87);
}

}  // namespace

// The parser behind CWinApp::ParseCommandLine.
namespace {

// Notes each parameter as text, F: for a flag and P: for anything else, with ! after the last, and
// passes it on so that the base class still fills its own members.
class Recorder : public CCommandLineInfo {
 public:
  void ParseParam(const WCHAR* param, BOOL flag, BOOL last) override {
    seen.push_back(std::u16string(flag ? u"F:" : u"P:") + param + (last ? u"!" : u""));
    CCommandLineInfo::ParseParam(param, flag, last);
  }
  std::vector<std::u16string> seen;
};

TEST(CommandLineInfo, FlagsLoseTheirFirstCharacter) {
  Recorder info;
  Platform::Mfc::ParseCommandLine(u"--a /b \"c d\" -", info);
  // The lone dash loses its only character and arrives as an empty flag, hence F:! with nothing
  // between.
  EXPECT_EQ(info.seen, (std::vector<std::u16string>{u"F:-a", u"F:b", u"P:c d", u"F:!"}));
  EXPECT_EQ(info.m_strFileName, CString(u"c d"));
}

}  // namespace
