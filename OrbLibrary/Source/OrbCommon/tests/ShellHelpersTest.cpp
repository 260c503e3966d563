/*
 * Checks the shell helpers against test windows and temporary registry roots. The shortcut tests
 * feed the saved link to a small independent parser in this file, which either fills in what it
 * found or names the first field out of place. Window tests compare the order of recorded
 * messages, and the version and browser rules are also tested as functions with their inputs
 * handed in. The text filters depend on the thread's ANSI code page, so their fixture resets it
 * after each test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "OrbCommon/ModulePath.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/Registry.h"
#include "OrbCommon/ShellHelpers.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/CodePage.h"
#include "TestWindows.h"
#include "testsupport/Privileged.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;
using namespace OrbCommon;

namespace {

TEST(ShellHelpersTest, ForceForegroundWindowLeavesItInFrontWithTheFocus) {
  TestWindows windows;
  HWND other = windows.Add(nullptr, u"#32770");
  HWND window = windows.Add(nullptr, u"#32770");
  ShowWindow(other, SW_SHOW);
  ShowWindow(window, SW_SHOWNA);
  ForceForegroundWindow(window);
  std::vector<HWND> order;
  // Keeps the calls that change just the z-order: SWP_NOSIZE is 1 and SWP_NOMOVE is 2, so a masked
  // value of 3 means both are set. Calls that also show the window are left out, as ShowWindow
  // above can cause those.
  for (const auto& seen : windows.Seen_(WM_WINDOWPOSCHANGING))
    if (seen.window == window && (seen.flags & (SWP_NOMOVE | SWP_NOSIZE)) == 3u && !(seen.flags & SWP_SHOWWINDOW))
      order.push_back(seen.insertAfter);
  // Going topmost and back lifts the window above the others without leaving it topmost, which the
  // style check below confirms.
  EXPECT_EQ(order, (std::vector<HWND>{HWND_TOPMOST, HWND_NOTOPMOST, HWND_TOP}));
  EXPECT_EQ(GetForegroundWindow(), window);
  EXPECT_EQ(GetFocus(), window);
  EXPECT_EQ(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  EXPECT_EQ(GetWindow(window, GW_HWNDNEXT), other);
}

TEST(ShellHelpersTest, RefreshExplorerWindowsPostsToEachNavigationTree) {
  TestWindows host;
  RefreshExplorerWindows();  // no Explorer window: nothing
  host.Pump();
  EXPECT_TRUE(host.Seen_(WM_COMMAND).empty());

  // Builds one Explorer window down to the navigation tree, each added window being the parent of
  // the next class in the chain. Returns null when no tree is wanted; the sink then holds just a
  // button.
  auto explorer = [&](bool withTree, bool treeInSecondSink) {
    HWND top = host.Add(nullptr, u"CabinetWClass");
    HWND ui = host.Add(host.Add(host.Add(top, u"ShellTabWindowClass"), u"DUIViewWndClassName"), u"DirectUIHWND");
    HWND firstSink = host.Add(ui, u"CtrlNotifySink");
    host.Add(firstSink, u"Button");
    HWND tree = nullptr;
    HWND sink = treeInSecondSink ? host.Add(ui, u"CtrlNotifySink") : firstSink;
    if (withTree) tree = host.Add(host.Add(sink, u"NamespaceTreeControl"), u"SysTreeView32");
    return tree;
  };
  // Windows are found topmost first: the newest top-level window first,
  // and a window's newest child first.
  HWND tree1 = explorer(true, true);
  explorer(false, false);  // no navigation pane: skipped
  HWND noChain = host.Add(nullptr, u"CabinetWClass");
  host.Add(noChain, u"ShellTabWindowClass");  // broken chain: skipped
  host.Add(nullptr, u"Notepad");
  HWND tree2 = explorer(true, false);

  RefreshExplorerWindows();
  host.Pump();
  auto calls = host.Seen_(WM_COMMAND);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].window, tree2);
  EXPECT_EQ(calls[1].window, tree1);
  for (const auto& call : calls) {
    EXPECT_EQ(call.wParam, 41504u);
    EXPECT_EQ(call.lParam, 0);
  }
}

TEST(ShellHelpersTest, NothingToDrop) {
  std::vector<CString> files = {u"C:\\keep.txt"};
  EXPECT_FALSE(GetDroppedFiles(nullptr, files));
  EXPECT_EQ(files.size(), 1u);
}

// What a shell link reader finds in a saved shortcut; `error` names the
// first field that is out of place.
struct ReadLink {
  std::string error;
  std::uint32_t flags = 0;
  std::string localPath;     // in the code page
  std::u16string widePath;   // the UTF-16 copy
  std::u16string name;       // the description
  std::size_t end = 0;       // the length of the link data
};

ReadLink Failed(const char* field) {
  ReadLink out;
  out.error = field;
  return out;
}

// Walks the link in file order: fixed header, link info, optional description, closing block. The
// position moves on by each part's own length. An item ID list is not skipped, so the link info
// must follow the header directly.
ReadLink ParseShellLink(const BYTE* data, std::size_t size) {
  ReadLink out;
  // Little-endian, with 0 for a read past the end, so a wrong offset in the data cannot lead these
  // two readers outside the block.
  auto u16 = [&](std::size_t at) -> std::uint32_t { return at + 2 <= size ? data[at] | (data[at + 1] << 8) : 0; };
  auto u32 = [&](std::size_t at) -> std::uint32_t { return u16(at) | (u16(at + 2) << 16); };
  static const BYTE kClassId[16] = {1, 0x14, 2, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  if (size < 0x4C || u32(0) != 0x4C) return Failed("header size");
  if (std::memcmp(data + 4, kClassId, 16) != 0) return Failed("class id");
  out.flags = u32(0x14);
  std::size_t at = 0x4C;
  if (!(out.flags & 0x2)) return Failed("no link info");
  const std::uint32_t info = u32(at), header = u32(at + 4);
  // The header must reach 0x24 bytes to hold the offset of the UTF-16 path, read below at byte 28.
  // The subtraction cannot wrap, because the size was checked against 0x4C above. Bit 0 says that
  // a volume and a local path are present.
  if (header < 0x24 || info > size - at || !(u32(at + 8) & 1)) return Failed("link info");
  const std::uint32_t volume = u32(at + 12), local = u32(at + 16), wideLocal = u32(at + 28);
  if (volume >= info || u32(at + volume) < 0x10 || local >= info || wideLocal >= info) return Failed("offsets");
  for (std::size_t i = at + local; i < at + info && data[i]; ++i) out.localPath.push_back(static_cast<char>(data[i]));
  for (std::size_t i = at + wideLocal; i + 1 < at + info && u16(i); i += 2)
    out.widePath.push_back(static_cast<char16_t>(u16(i)));
  at += info;
  if (out.flags & 0x4) {
    const std::uint32_t count = u16(at);
    // The description carries a character count and no terminator. One of 20 characters, as in the
    // first test case, takes 2 + 40 = 42 bytes.
    for (std::uint32_t i = 0; i < count; ++i) out.name.push_back(static_cast<char16_t>(u16(at + 2 + 2 * i)));
    at += 2 + 2 * count;
  }
  // The length test is needed as well: u32 gives 0 past the end, which would pass for the closing
  // block.
  if (at + 4 > size || u32(at) != 0) return Failed("extra data end");
  out.end = at + 4;
  return out;
}

TEST(ShellHelpersTest, AShortcutIsTheSavedLinkToItsTargetAtTheStartOfAZeroedBlock) {
  struct Case {
    const char16_t* target;
    const char16_t* description;
  };
  const Case cases[] = {
      {u"W:\\My Drive\\Docs\\a.txt", u"\\My Drive\\Docs\\a.txt"},
      {u"W:\\My Drive\\\uBB38\uC11C", u"\\My Drive\\\uBB38\uC11C"},  // not ASCII
      {u"W:\\My Drive\\Plan", u""},                                 // no description
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Platform::Utf16ToUtf8(c.target));
    int count = 0;
    BYTE* block = GetShortcutsContents(c.target, c.description, count);
    ASSERT_NE(block, nullptr);
    // Parses the whole block rather than count bytes, so that link.end is found independently and
    // can confirm count.
    const ReadLink link = ParseShellLink(block, 4096);
    EXPECT_EQ(link.error, "");
    EXPECT_EQ(static_cast<std::size_t>(count), link.end);
    EXPECT_EQ(link.widePath, c.target);
    EXPECT_EQ(link.localPath, Platform::Utf16ToAnsi(c.target));
    EXPECT_EQ(link.name, c.description);
    EXPECT_EQ(static_cast<bool>(link.flags & 0x4), *c.description != 0) << "a name only with a description";
    EXPECT_TRUE(std::all_of(block + count, block + 4096, [](BYTE b) { return b == 0; })) << "zeros after the link";
    free(block);
  }
}

TEST(ShellHelpersTest, NoShortcutForAnEmptyTargetOrOneThatDoesNotFitTheBlock) {
  // A start value other than 0 shows that the failing call itself sets the count to 0.
  int count = 77;
  EXPECT_EQ(GetShortcutsContents(u"", u"desc", count), nullptr);
  EXPECT_EQ(count, 0);
  // 3 + 1500 = 1503 characters. The path takes 1503 bytes in the code page plus 3006 in UTF-16,
  // and the description another 3006: 7515 bytes, far above the 4096 of the block.
  const CString longTarget = CString(u"W:\\") + CString(std::u16string(1500, u'x').c_str());
  count = 77;
  EXPECT_EQ(GetShortcutsContents(longTarget, longTarget, count), nullptr) << "about 7.5 KB of link data";
  EXPECT_EQ(count, 0);
}

// ReleaseId is read first and is the answer unless it is exactly 2009; then a second read fetches
// the display version, and 2009 remains the answer if that is empty. 20090 shows that the whole
// text is compared.
TEST(ShellHelpersTest, DisplayVersionFromReleaseId) {
  struct Case {
    DWORD major;
    const char16_t* releaseId;
    const char16_t* displayVersion;
    const char16_t* expected;
    int reads;
  } cases[] = {
      {6, u"1909", u"", u"", 0},          // Windows 8.1 and this kernel's major: no registry read
      {10, u"1909", u"", u"1909", 1},     {10, u"2009", u"22H2", u"22H2", 2},
      {10, u"2009", u"", u"2009", 2},     {10, u"", u"22H2", u"", 1},
      {10, u"20090", u"22H2", u"20090", 1},
  };
  for (const Case& c : cases) {
    int reads = 0;
    CString result = Details::WindowsDisplayVersion(c.major, [&](const char16_t* name) {
      ++reads;
      return CString(std::u16string(name) == u"ReleaseId" ? c.releaseId : c.displayVersion);
    });
    EXPECT_EQ(result.Str(), std::u16string(c.expected)) << c.major;
    EXPECT_EQ(reads, c.reads);
  }
  EXPECT_TRUE(GetWindowsDisplayVersion().IsEmpty());  // the kernel's major version is below 10
  EXPECT_TRUE(IsVistaOrLater());
}

// From 7 to 10 the value is the version times 1000. Both 11 and 12 give 12001, while 0 and -1 fall
// back to the value for 7.
TEST(ShellHelpersTest, BrowserEmulationValues) {
  std::map<int, DWORD> cases = {{12, 12001}, {11, 12001}, {10, 10000}, {9, 9000}, {8, 8000}, {7, 7000}, {0, 7000}, {-1, 7000}};
  for (auto [ie, value] : cases) EXPECT_EQ(Details::BrowserEmulationValue(ie), value) << ie;
}

// Redirects the home, the configuration directory and the machine registry root into a temporary
// tree. TearDown resets the root before deleting the tree, so that it does not name a deleted
// directory.
class BrowserEmulationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tempDir = std::make_unique<testsupport::TempDir>("kd-shell");
    ASSERT_FALSE(m_tempDir->Path().empty());
    m_root = m_tempDir->Path();
    for (const char* sub : {"home", "config", "machine"}) fs::create_directory(m_root / sub);
    setenv("HOME", (m_root / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_root / "config").c_str(), 1);
    Platform::SetRegistryMachineRoot((m_root / "machine").string());
  }
  void TearDown() override {
    Platform::SetRegistryMachineRoot("");
    fs::remove_all(m_root);
  }
  static DWORD Written() {
    return static_cast<DWORD>(RegReadDword(HKEY_CURRENT_USER,
                                           u"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\"
                                           u"FEATURE_BROWSER_EMULATION",
                                           GetPathPart(GetModuleFilePath(), 6), 0));
  }
  std::unique_ptr<testsupport::TempDir> m_tempDir;
  fs::path m_root;
};

TEST_F(BrowserEmulationTest, UnreadableVersionWrites7000ThenTheVersionIsReadAgain) {
  EXPECT_EQ(GetIEMajorVersion(), 0);
  SetBrowserEmulation();
  EXPECT_EQ(Written(), 7000u);
  if (!IsAdministrator()) KD_SKIP_UNPRIVILEGED("the machine hive is writable only by root");
  ASSERT_TRUE(RegWriteString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Internet Explorer", u"svcVersion",
                             u"11.1790.17763.0"));
  // The same process got 0 above, so the version is read again on this call and not kept from the
  // first.
  EXPECT_EQ(GetIEMajorVersion(), 11);
  SetBrowserEmulation();
  EXPECT_EQ(Written(), 12001u);
}

class FilterTest : public ::testing::Test {
 protected:
  void TearDown() override { Platform::SetThreadAnsiCodePage(0); }
};

TEST_F(FilterTest, BytesThatPass) {
  // Tab, line ends and backtick tell the filters apart: the ASCII filter keeps them, the printable
  // one drops them but keeps the space, and the alphanumeric one drops space and punctuation too.
  const CString mixed = u"a1 B2\t`~\r\n#_";
  struct Case {
    CString (*filter)(CString);
    const char16_t* expected;
  } cases[] = {
      {&FilterAsciiOnly, u"a1 B2\t`~\r\n#_"},
      {&FilterDigits, u"12"},
      {&FilterAlphanumeric, u"a1B2"},
      {&FilterPrintableAscii, u"a1 B2~#_"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.filter(mixed).Str(), std::u16string(c.expected));
  EXPECT_EQ(FilterDigits(u"a1b2").Str(), u"12");
}

TEST_F(FilterTest, KoreanIsDroppedWholeUnderDoubleByteAndUtf8) {
  // 949 uses two bytes for a Korean character and 65001, UTF-8, three. The second byte in 949 may
  // have the value of an ASCII letter, so a filter that judged bytes singly could leave half a
  // character behind.
  for (UINT codePage : {949u, 65001u}) {
    Platform::SetThreadAnsiCodePage(codePage);
    EXPECT_EQ(FilterAsciiOnly(u"\uD55C1\uAE002a").Str(), u"12a") << codePage;
    EXPECT_EQ(FilterDigits(u"\uD55C1\uAE002").Str(), u"12") << codePage;
    EXPECT_EQ(FilterAlphanumeric(u"x\uD55Cy").Str(), u"xy") << codePage;
    EXPECT_EQ(FilterPrintableAscii(u"\uD55C\uAE00").Str(), u"") << codePage;
  }
  // UTF-8 sequences of four bytes go whole too.
  EXPECT_EQ(FilterAsciiOnly(u"\U0001F600a").Str(), u"a");
}

TEST_F(FilterTest, UnrepresentableCharactersBecomeTheDefaultCharacter) {
  Platform::SetThreadAnsiCodePage(1252);
  // 1252 has no such character, so the conversion puts a question mark in its place. That is
  // printable ASCII and passes two filters, but not the alphanumeric one.
  EXPECT_EQ(FilterAsciiOnly(u"a\u4E2Db").Str(), u"a?b");
  EXPECT_EQ(FilterPrintableAscii(u"a\u4E2Db").Str(), u"a?b");
  EXPECT_EQ(FilterAlphanumeric(u"a\u4E2Db").Str(), u"ab");
}

}  // namespace
