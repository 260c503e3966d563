/*
 * Registers shell extensions and fonts, sees to the web-view and .NET runtimes, and has the driver
 * utility remove its driver. Programs are started through RunAndWait, except the driver utility,
 * which UninstallCbfsPlugin starts itself. Both runtime installs go the same way: look for the
 * runtime, check the installer's signature against RuntimeSigners, then run it. A runtime that is
 * already present means success without touching the installer. No state is kept between calls,
 * and a program that could not be started is logged with the code -1.
 */
#include "nsisplugin/SystemSteps.h"

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>

#include "Platform/Process/CommandLine.h"
#include "Platform/Process/Process.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Shell/ShellExecuteEx.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/Module.h"
#include "Platform/Win32/PathMap.h"
#include "codesign/SignerNames.h"
#include "codesign/VerifyCodeSign.h"
#include "nsisplugin/InstallLog.h"

#ifndef SW_HIDE
#define SW_HIDE 0
#endif

namespace nsisplugin {
namespace {

constexpr char16_t kFontKey[] = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
constexpr char16_t kWebViewClient[] = u"Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
// Who may sign the runtime installers: a machine setting, by default the
// runtimes' maker.
constexpr char16_t kInstallerPolicyKey[] = u"SOFTWARE\\Policies\\Tavvo Cloud\\Installer";
constexpr char16_t kRuntimeSignersValue[] = u"RuntimeSignerNames";

constexpr char16_t kDotNetFolder[] = u"C:\\Program Files\\dotnet\\shared\\Microsoft.WindowsDesktop.App";
constexpr DWORD kQuietDotNetInstallMs = 300000;

void Log(const std::string& utf8) { InstallLog(Platform::Utf8ToUtf16(utf8)); }
std::string U8(const std::u16string& text) { return Platform::Utf16ToUtf8(text); }

std::vector<std::u16string> RuntimeSigners() {
  std::vector<std::u16string> names;
  // The built-in name stands in only when the machine setting cannot be read; a list that was read
  // replaces it and is not added to it.
  if (!codesign::ReadMachineNameList(kInstallerPolicyKey, kRuntimeSignersValue, names))
    names = {u"Microsoft Corporation"};
  return names;
}

// The registration program installed beside this library.
std::u16string Regsvr32() {
  HMODULE self = nullptr;
  WCHAR path[4096] = {};
  // This function's own address leads to the library it lives in. The reference count stays as it
  // was, so the handle must not be freed.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&Regsvr32), &self))
    return u"regsvr32";
  // The call fills the path before the string is built from it. If it fails, its length of 0 gives
  // an empty string without a backslash, and the bare program name is used.
  const std::u16string library(path, GetModuleFileNameW(self, path, 4096));
  const std::size_t slash = library.find_last_of(u'\\');
  return slash == std::u16string::npos ? u"regsvr32" : library.substr(0, slash + 1) + u"regsvr32";
}

std::u16string ReadRegistryString(HKEY root, const std::u16string& subKey, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  WCHAR buffer[1024] = {};
  // One unit is held back from the query, so the zero-filled buffer still ends in a terminator
  // when the stored text has none. A value too long for it makes the query fail and reads as
  // empty.
  DWORD size = sizeof buffer - sizeof(WCHAR);
  DWORD type = 0;
  const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return {};
  return std::u16string(buffer, std::char_traits<char16_t>::length(buffer));
}

void RegisterFontFile(const std::filesystem::path& file) {
  const std::u16string name = Platform::Utf8ToUtf16(file.filename().string());
  const std::u16string stem = Platform::Utf8ToUtf16(file.stem().string());
  HKEY key = nullptr;
  const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kFontKey, 0, KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY, &key);
  if (status != ERROR_SUCCESS) {
    Log(fmt::format("Install {} font fail:{}\n", U8(name), status));
    return;
  }
  // For "Demo.ttf" the value is named "Demo(TrueType)" and holds "Demo.ttf". The size counts the
  // terminator: 9 units, 18 bytes.
  const std::u16string value = stem + u"(TrueType)";
  RegSetValueExW(key, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                 static_cast<DWORD>((name.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
}

}  // namespace

std::optional<DWORD> RunAndWait(const std::u16string& program, const std::vector<std::u16string>& args,
                                std::optional<DWORD> limitMs, bool endAtTimeOut) {
  // The arguments are joined into one string, each quoted on its own, so a path with spaces
  // reaches the program as a single argument.
  std::u16string parameters;
  for (const auto& arg : args) {
    if (!parameters.empty()) parameters += u' ';
    Platform::AppendQuotedArgument(parameters, arg);
  }
  Log(fmt::format("starting excute command: {}{}\n", U8(program), U8(parameters)));
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Asks for the process handle, without which there is nothing to wait on. It is then this
  // function's to close.
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = u"open";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info) || !info.hProcess) return std::nullopt;
  // Stays at this value unless the wait sees the program end, even when the program is ended
  // below. InstallDotNetRuntime relies on that to know a time-out from a failed run.
  DWORD code = kRunTimedOut;
  if (WaitForSingleObject(info.hProcess, limitMs ? *limitMs : INFINITE) == WAIT_OBJECT_0) {
    if (!GetExitCodeProcess(info.hProcess, &code)) code = static_cast<DWORD>(-1);
  } else if (endAtTimeOut) {
    TerminateProcess(info.hProcess, 1);
    // Ending a process may take a moment, so up to 10 more seconds are allowed for it to be gone
    // before the caller goes on.
    WaitForSingleObject(info.hProcess, 10000);
  }
  CloseHandle(info.hProcess);
  return code;
}

bool RegisterShellExtension(const std::u16string& library) {
  // Success needs a program that started, ended within 10 seconds and returned 0. On a time-out it
  // is left running and 258 is logged as the error.
  const std::optional<DWORD> code = RunAndWait(Regsvr32(), {u"/s", library}, 10000);
  if (code && *code == 0) {
    Log(fmt::format("Register shell extension {} successfully\n", U8(library)));
    return true;
  }
  Log(fmt::format("Register shell extension {} failed, error: {}\n", U8(library),
                  code ? static_cast<long long>(*code) : -1LL));
  return false;
}

void UnregisterShellExtension(const std::u16string& library) {
  const std::optional<DWORD> code = RunAndWait(Regsvr32(), {u"/s", u"/u", library}, 3000);
  if (code && *code == 0)
    Log(fmt::format("Unregister shell extension {} successfully\n", U8(library)));
  else
    Log(fmt::format("Unregister shell extension {} failed, error: {}\n", U8(library),
                    code ? static_cast<long long>(*code) : -1LL));
}

// Goes through subfolders too and registers each regular file whatever its extension, so the
// folder should hold nothing but fonts. The registry value has the bare file name without its
// subfolder.
void RegisterFonts(const std::u16string& folder) {
  std::string native;
  Platform::ToNativePath(folder, native);
  try {
    // A missing or unreadable folder throws here. The walk then ends with a log line, and fonts
    // registered before that stay registered.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(native))
      if (entry.is_regular_file()) RegisterFontFile(entry.path());
  } catch (const std::exception& e) {
    Log(fmt::format("{} Filesystem error: {} \n", U8(folder), e.what()));
  }
}

bool IsWebViewVersionSufficient(const std::u16string& version) {
  const std::size_t dot = version.find(u'.');
  if (dot == std::u16string::npos) return false;
  // Only the major number counts, and it must be above 144: "145.0.1" is enough, "144.9.9" is not.
  // Text that does not start with a number reads as 0 and fails too.
  return std::atoi(U8(version.substr(0, dot)).c_str()) > 144;
}

bool IsWebViewRuntimeMissing() {
  // The runtime may be installed for the machine or for the user, under the 32-bit registry branch
  // or the plain one. One place with a sufficient version settles it; an old version in one does
  // not stop the search in the others.
  const std::pair<HKEY, std::u16string> places[] = {
      {HKEY_LOCAL_MACHINE, std::u16string(u"SOFTWARE\\WOW6432Node\\") + kWebViewClient},
      {HKEY_CURRENT_USER, std::u16string(u"SOFTWARE\\WOW6432Node\\") + kWebViewClient},
      {HKEY_LOCAL_MACHINE, std::u16string(u"SOFTWARE\\") + kWebViewClient},
      {HKEY_CURRENT_USER, std::u16string(u"SOFTWARE\\") + kWebViewClient},
  };
  for (const auto& [root, key] : places) {
    const std::u16string version = ReadRegistryString(root, key, u"pv");
    if (!version.empty() && IsWebViewVersionSufficient(version)) return false;
  }
  Log("Has not installed WebView2\n");
  return true;
}

bool InstallWebViewRuntime(const std::u16string& installer) {
  if (IsWebViewRuntimeMissing()) {
    Log(fmt::format("starting InstallWebViewRuntime in {} mode (WinSCP)\n", "online"));
    // This check has to stay ahead of the run, because the installer starts with the setup's own
    // rights. Any result but 0 ends the step.
    const DWORD verified = VerifyCodeSign(installer, RuntimeSigners());
    if (verified != 0) {
      Log(fmt::format("Verify code sign of {} failed, ec: {}", U8(installer), verified));
      return false;
    }
    // Waits without a limit, so the setup stands still until the installer ends. Only exit code 0
    // is accepted here.
    const std::optional<DWORD> code = RunAndWait(installer, {u"/silent", u"/install"}, std::nullopt);
    if (!code || *code != 0) {
      Log(fmt::format("Webview2 installation is failed :{}", code ? static_cast<long long>(*code) : -1LL));
      return false;
    }
    Log("InstallWebViewRuntime successfully\n");
  }
  Log("Has Installed WebView2\n");
  return true;
}

bool IsDotNetDesktopRuntimeInstalled() {
  std::string native;
  if (Platform::ToNativePath(kDotNetFolder, native) != ERROR_SUCCESS) return false;
  std::error_code error;
  // With the error code passed in, a missing folder gives an empty walk instead of an exception,
  // and so the answer false.
  for (const auto& entry : std::filesystem::directory_iterator(native, error)) {
    const std::string name = entry.path().filename().string();
    // A folder named "8.0.11" matches; "8.0" and "9.0.1" do not. A plain file of such a name is
    // passed over.
    if (entry.is_directory(error) && name.size() >= 4 && name.rfind("8.0.", 0) == 0) return true;
  }
  return false;
}

bool InstallDotNetRuntime(const std::u16string& installer) {
  if (IsDotNetDesktopRuntimeInstalled()) {
    Log("User has already installed .NET Desktop Runtime 8.0.x\n");
    return true;
  }
  Log("[Info] Start install .NET Desktop Runtime\n");
  if (GetFileAttributesW(installer.c_str()) == INVALID_FILE_ATTRIBUTES) {
    Log(fmt::format("[Error] {} is not exist\n", U8(installer)));
    return false;
  }
  // Checked like the web-view installer before it runs with rights.
  const DWORD verified = VerifyCodeSign(installer, RuntimeSigners());
  if (verified != 0) {
    Log(fmt::format("Verify code sign of {} failed, ec: {}", U8(installer), verified));
    return false;
  }
  // Exit code 3010 counts as success as well as 0, unlike in InstallWebViewRuntime. A run that
  // never started holds no code and fails.
  auto succeeded = [](const std::optional<DWORD>& code) { return code && (*code == 0 || *code == 3010); };
  // The quiet run that does not finish in time is ended before the
  // interactive one starts: two installers would work against each other.
  std::optional<DWORD> code = RunAndWait(installer, {installer, u"/install", u"/quiet", u"/norestart"},
                                         kQuietDotNetInstallMs, true);
  if (succeeded(code)) {
    Log("[Info] Install .NET Desktop Runtime success\n");
    return true;
  }
  // Only a time-out leads to the interactive run. A quiet run that ended with an error, or could
  // not start, goes straight to the failure line below.
  if (code && *code == kRunTimedOut) {
    Log("[Info] Start Manual install .NET Desktop Runtime\n");
    // No time limit this time, as somebody has to work through the installer's windows.
    code = RunAndWait(installer, {installer, u"/install", u"/norestart"}, std::nullopt);
    if (succeeded(code)) {
      Log("[Info] Install .NET Desktop Runtime success (Manual)\n");
      return true;
    }
  }
  Log(fmt::format("[Info] Install .NET Desktop Runtime failed, return code: {}\n",
                  code ? static_cast<long long>(*code) : -1LL));
  return false;
}

void UninstallCbfsPlugin(const std::u16string& utility) {
  Log(fmt::format("Uninstall cbfs start: {}\n", U8(utility)));
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = u"open";
  info.lpFile = utility.c_str();
  // A fixed switch without spaces needs no quoting, so it is passed as it stands.
  info.lpParameters = u"--cbfs-uninstall";
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info)) {
    Log(fmt::format("nsis-plugin:{} {} failed \n", U8(utility), "--cbfs-uninstall"));
    return;
  }
  if (info.hProcess) {
    // Waits 3 seconds at most. Closing the handle does not end the utility, so a longer removal
    // carries on while the setup continues.
    WaitForSingleObject(info.hProcess, 3000);
    CloseHandle(info.hProcess);
  }
  Log(fmt::format("nsis-plugin:{} {} successfully \n", U8(utility), "--cbfs-uninstall"));
}

}  // namespace nsisplugin
