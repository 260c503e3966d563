/*
 * Gathers window handling, shortcut bytes, version lookups and text filters, which have little in
 * common. The browser version is the one piece of state kept between calls: GetIEMajorVersion
 * caches it, and SetBrowserEmulation turns it into an emulation value and stores that for the
 * running program. The decisions in Details take their input as arguments, apart from the
 * registry. The public filters differ in the test they hand to FilterBytes, which does the
 * conversion and the walk.
 */
#include "OrbCommon/ShellHelpers.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ModulePath.h"
#include "OrbCommon/OsVersion.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/Registry.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbCommon/ShellLinkImage.h"
#include "OrbCommon/StringUtil.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window.h"

namespace OrbCommon {

namespace {

constexpr WPARAM kExplorerRefreshCommand = 41504;
constexpr std::size_t kShortcutBlockSize = 4096;
const char16_t kCurrentVersionKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const char16_t kInternetExplorerKey[] = u"SOFTWARE\\Microsoft\\Internet Explorer";
const char16_t kBrowserEmulationKey[] =
    u"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";

// 0 means not known yet, so a lookup that yields 0 is repeated on the next call.
std::atomic<int> g_ieMajorVersion{0};

DWORD OsMajor() {
  DWORD major = 0;
  GetOSVersionNumbers(&major, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  return major;
}

template <class Passes>
CString FilterBytes(const CString& text, Passes passes) {
  // Works on code page bytes and converts the kept ones back. These are below 0x80, so nothing
  // kept depends on the code page. Both conversion buffers are released here.
  char* narrow = WideToAnsi(text.GetString());
  if (!narrow) return CString();
  // Under UTF-8 a character has up to three bytes after its lead byte, all
  // of them with the high bit set; double-byte code pages have one trail
  // byte of any value.
  const bool utf8 = Platform::GetThreadAnsiCodePage() == CP_UTF8;
  CStringA result;
  for (const char* p = narrow; *p; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte & 0x80) {
      if (utf8) {
        while ((static_cast<unsigned char>(p[1]) & 0xC0) == 0x80) ++p;
        continue;
      }
      if (!p[1]) break;  // a lead byte at the end has no trail byte
      // Skips the trail byte untested, since it may look like ASCII: in code page 932 the pair
      // 0x95 0x5C would otherwise leave a lone backslash.
      ++p;
      continue;
    }
    if (passes(byte)) result.AppendChar(static_cast<char>(byte));
  }
  ::operator delete(narrow);
  WCHAR* wide = AnsiToWide(result.GetString());
  if (!wide) return CString();
  CString filtered(wide);
  ::operator delete(wide);
  return filtered;
}

}  // namespace

// Going topmost lifts the window above the others, and the second call takes the flag away again
// so that it does not stay there. Position and size are untouched.
void ForceForegroundWindow(HWND window) {
  ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ::SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ::SetForegroundWindow(window);
  ::BringWindowToTop(window);
  ::SetFocus(window);
}

void RefreshExplorerWindows() {
  for (HWND explorer = ::FindWindowExW(nullptr, nullptr, u"CabinetWClass", nullptr); explorer;
       explorer = ::FindWindowExW(nullptr, explorer, u"CabinetWClass", nullptr)) {
    HWND window = ::FindWindowExW(explorer, nullptr, u"ShellTabWindowClass", nullptr);
    // Each step needs the window found before it: with a null parent FindWindowExW would search
    // the desktop's children instead.
    if (window) window = ::FindWindowExW(window, nullptr, u"DUIViewWndClassName", nullptr);
    if (window) window = ::FindWindowExW(window, nullptr, u"DirectUIHWND", nullptr);
    if (!window) continue;
    HWND tree = nullptr;
    for (HWND sink = ::FindWindowExW(window, nullptr, u"CtrlNotifySink", nullptr); sink && !tree;
         sink = ::FindWindowExW(window, sink, u"CtrlNotifySink", nullptr)) {
      HWND control = ::FindWindowExW(sink, nullptr, u"NamespaceTreeControl", nullptr);
      if (!control) continue;
      tree = ::FindWindowExW(control, nullptr, u"SysTreeView32", nullptr);
      break;  // the first sink with a tree control decides
    }
    // Posted rather than sent, so an Explorer window that does not respond cannot block the
    // caller.
    if (tree) ::PostMessageW(tree, WM_COMMAND, kExplorerRefreshCommand, 0);
  }
}

bool GetDroppedFiles(COleDataObject*, std::vector<CString>&) { return false; }

BYTE* GetShortcutsContents(CString targetPath, CString description, int& count) {
  CScopeTimer timer(u"Shortcuts", u"OrbCommon::GetShortcutsContents");
  if (g_logOutputFlags) WriteLog(u"Shortcuts", u"\tTargetPath: %s", targetPath.GetString());
  // Set before the early returns, so a null result comes with a count of 0.
  count = 0;
  const std::string image = MakeShellLinkImage(targetPath, description);
  // The block is never written past its end: a larger link is no link.
  if (image.empty() || image.size() > kShortcutBlockSize) return nullptr;
  auto* block = static_cast<BYTE*>(calloc(kShortcutBlockSize, 1));
  if (!block) return nullptr;
  std::memcpy(block, image.data(), image.size());
  count = static_cast<int>(image.size());
  return block;
}

namespace Details {

CString WindowsDisplayVersion(DWORD osMajor, const std::function<CString(const char16_t*)>& readValue) {
  if (osMajor < 10) return CString();
  CString releaseId = readValue(u"ReleaseId");
  // Releases after 2009 still report "2009" here, so that value alone leads to DisplayVersion:
  // "1909" is returned as it is, while "2009" with "22H2" gives "22H2".
  if (releaseId.IsEmpty() || releaseId != CString(u"2009")) return releaseId;
  CString displayVersion = readValue(u"DisplayVersion");
  return displayVersion.IsEmpty() ? CString(u"2009") : displayVersion;
}

DWORD BrowserEmulationValue(int ieMajor) {
  // Versions above 11 share this value; an unknown version, 0, falls to the default below.
  if (ieMajor >= 11) return 12001;
  switch (ieMajor) {
    case 10:
      return 10000;
    case 9:
      return 9000;
    case 8:
      return 8000;
    default:
      return 7000;
  }
}

}  // namespace Details

CString GetWindowsDisplayVersion() {
  return Details::WindowsDisplayVersion(OsMajor(), [](const char16_t* name) {
    return RegQueryString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, name, CString());
  });
}

bool IsVistaOrLater() { return OsMajor() > 5; }

int GetIEMajorVersion() {
  int cached = g_ieMajorVersion.load();
  if (cached != 0) return cached;
  // svcVersion is asked first because Internet Explorer 10 and later keep "Version" at 9.x for
  // compatibility; older ones have "Version" alone.
  CString version = RegQueryString(HKEY_LOCAL_MACHINE, kInternetExplorerKey, u"svcVersion", CString());
  if (version.IsEmpty()) version = RegQueryString(HKEY_LOCAL_MACHINE, kInternetExplorerKey, u"Version", CString());
  int dot = version.Find(u'.');
  // "11.0.9600" has its first dot at index 2, so "11" is converted; a text without a dot is
  // converted whole.
  CString major = dot >= 0 ? version.Left(dot) : version;
  int value = static_cast<int>(StringToInt(major, 10));
  g_ieMajorVersion = value;
  return value;
}

void SetBrowserEmulation() {
  CString program = GetPathPart(GetModuleFilePath(), 6);
  DWORD value = Details::BrowserEmulationValue(GetIEMajorVersion());
  // The value is named after the program file, which is how the feature key tells programs apart.
  RegWriteDword(HKEY_CURRENT_USER, kBrowserEmulationKey, program, value, true);
}

CString FilterAsciiOnly(CString text) {
  // Accepting all is enough, as FilterBytes has dropped the bytes from 0x80 up before it asks.
  // Control characters such as tabs and line breaks stay.
  return FilterBytes(text, [](unsigned char) { return true; });
}

CString FilterDigits(CString text) {
  return FilterBytes(text, [](unsigned char b) { return b >= '0' && b <= '9'; });
}

CString FilterAlphanumeric(CString text) {
  return FilterBytes(text, [](unsigned char b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
  });
}

CString FilterPrintableAscii(CString text) {
  // Space (0x20) to tilde (0x7E) without the backtick (0x60), so unlike FilterAsciiOnly this drops
  // control characters.
  return FilterBytes(text, [](unsigned char b) { return b >= 0x20 && b <= 0x7E && b != 0x60; });
}

}  // namespace OrbCommon
