/*
 * Installs, restarts and removes services through the service manager, telling how it went in the
 * install log. RegisterService checks that the image exists and hands over to
 * RegisterServiceFromImage, which stops a service of that name or creates it, then starts it in
 * either case. UnInstallService takes the service's name, not a path, and stops the service before
 * deleting it. Both open the manager first and close their handles on each way out.
 */
#include "nsisplugin/ServiceSteps.h"

#include <fmt/format.h>

#include "Platform/Service/ServiceManager.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/FileSystem.h"
#include "nsisplugin/InstallLog.h"

namespace nsisplugin {
namespace {

constexpr DWORD kServiceAccess = 0xF003F;

void Log(const std::string& utf8) { InstallLog(Platform::Utf8ToUtf16(utf8)); }
std::string U8(const std::u16string& text) { return Platform::Utf16ToUtf8(text); }

// The file name without its extension.
std::u16string ServiceName(const std::u16string& image) {
  // "C:\Kelmo\Sync.Host.exe" gives "Sync.Host", as only the last extension is dropped. A path
  // ending in a slash, or a file called just ".exe", gives an empty name, which
  // RegisterServiceFromImage refuses.
  const auto slash = image.find_last_of(u"\\/");
  std::u16string name = slash == std::u16string::npos ? image : image.substr(slash + 1);
  const auto dot = name.rfind(u'.');
  return dot == std::u16string::npos ? name : name.substr(0, dot);
}

}  // namespace

void RegisterService(const std::u16string& image) {
  if (GetFileAttributesW(image.c_str()) == INVALID_FILE_ATTRIBUTES) {
    Log(fmt::format("{}is not exist\n", U8(image)));
    return;
  }
  RegisterServiceFromImage(image);
}

// True means that the service was opened or created and a start was tried; a failed start shows in
// the log alone.
bool RegisterServiceFromImage(const std::u16string& image) {
  const std::u16string name = ServiceName(image);
  const std::string name8 = U8(name);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, kServiceAccess);
  if (!manager) {
    Log(fmt::format("{} Register failed,ec:{}\n", name8, GetLastError()));
    return false;
  }
  if (name.empty()) {
    CloseServiceHandle(manager);
    Log(fmt::format("{} has not filename \n", U8(image)));
    return false;
  }
  // The branches below tell a service that does not exist from other failures by this call's last
  // error, so no other call may come between.
  SC_HANDLE service = OpenServiceW(manager, name.c_str(), kServiceAccess);
  if (service) {
    SERVICE_STATUS status{};
    // A service that is there already keeps its stored settings, image path included; it is only
    // stopped here and started again below. One that was not running counts as stopped.
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
      // Read at once, since closing the handles or writing the log may replace the last error.
      const DWORD error = GetLastError();
      if (error != ERROR_SERVICE_NOT_ACTIVE) {
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        Log(fmt::format("Service:{} stop fail,{}\n", name8, error));
        return false;
      }
      Log(fmt::format("Service:{} is already stopped\n", name8));
    }
  } else if (GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
    Log(fmt::format("Service:{}  does not exist\n", name8));
    // The image path is one whole program path: the manager quotes it for
    // systemd and refuses an image that others than root could change.
    const std::u16string quoted = u"\"" + image + u"\"";
    // With no account name given, the service runs as the local system account. The name made from
    // the image serves as both service name and display name.
    service = CreateServiceW(manager, name.c_str(), name.c_str(), kServiceAccess, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, quoted.c_str(), nullptr, nullptr, nullptr,
                             nullptr, nullptr);
    if (!service) {
      const DWORD error = GetLastError();
      CloseServiceHandle(manager);
      Log(fmt::format("Service:{} Create fail,{}\n", name8, error));
      return false;
    }
  } else {
    const DWORD error = GetLastError();
    CloseServiceHandle(manager);
    Log(fmt::format("Service:{} open fail,{}\n", name8, error));
    return false;
  }
  if (StartServiceW(service, 0, nullptr))
    Log(fmt::format("Service:{} start sucessfully\n", name8));
  else
    Log(fmt::format("Service:{} start fail,{}\n", name8, GetLastError()));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return true;
}

void UnInstallService(const std::u16string& name) {
  const std::string name8 = U8(name);
  Log(fmt::format("Start uninstall service name: {}\n", name8));
  // Names declared in these conditions stay in scope in the later else branches, which is how the
  // last branch can still close the manager.
  if (SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, kServiceAccess); !manager) {
    Log(fmt::format("Service:{} Open manager (uninstall) fail,{}\n", name8, GetLastError()));
  } else if (SC_HANDLE service = OpenServiceW(manager, name.c_str(), kServiceAccess); !service) {
    const DWORD error = GetLastError();
    CloseServiceHandle(manager);
    Log(fmt::format("Service:{} Open(uninstall) fail,{}\n", name8, error));
  } else {
    SERVICE_STATUS status{};
    const bool stopped = ControlService(service, SERVICE_CONTROL_STOP, &status) || GetLastError() == ERROR_SERVICE_NOT_ACTIVE;
    if (!stopped) {
      const DWORD error = GetLastError();
      CloseServiceHandle(service);
      CloseServiceHandle(manager);
      Log(fmt::format("Service:{} stop(uninstall) fail,{}\n", name8, error));
    } else {
      const bool deleted = DeleteService(service);
      // Taken before the handles are closed, and used only if the deletion failed.
      const DWORD error = GetLastError();
      CloseServiceHandle(service);
      CloseServiceHandle(manager);
      if (!deleted)
        Log(fmt::format("Service:{} Delete(uninstall) fail,{}\n", name8, error));
      else
        Log(fmt::format("Uninstall service {} successfully\n", name8));
    }
  }
  Log(fmt::format("End uninstall service {}\n", name8));
}

}  // namespace nsisplugin
