#include "driverutils/customservice/CustomServiceRequests.h"

#include <json/json.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "OrbCommon/JsonUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "Platform/Cbfs/CBFS.h"
#include "Platform/Shell/ShellExecute.h"
#include "driverutils/DriverUtility.h"
#include "driverutils/customservice/CustomServiceLog.h"

#ifndef SW_HIDE
#define SW_HIDE 0
#endif

namespace {

constexpr int kCustomServiceModules = 0x10002;

template <class... Args>
void Log(const char16_t* format, const Args&... args) {
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(kCustomServiceLogTag, format, args...);
}

// The members, each a JSON string, in the ANSI code page's wide form; nothing
// when the request is not JSON or a member is missing or of another type.
std::optional<std::vector<CString>> ReadRequest(const char16_t* entry, CStringA& request,
                                                std::initializer_list<const char*> names) {
  Json::Value root;
  std::vector<CString> values;
  bool read = OrbCommon::ParseJsonString(request, &root, nullptr) && root.isObject();
  for (const char* name : names) {
    if (!read) break;
    const Json::Value& member = root[name];
    if (!member.isString()) read = false;
    else values.emplace_back(CStringA(member.asString().c_str()));
  }
  if (!read) {
    Log(u"%s:ERROR:JSON PARSING ERROR.", entry);
    return std::nullopt;
  }
  return values;
}

// Members in ascending byte order of their names, no blanks.
CStringA Reply(const std::map<std::string, long long>& members) {
  std::string text = "{";
  for (const auto& [name, value] : members) {
    if (text.size() > 1) text += ',';
    text += "\"" + name + "\":" + std::to_string(value);
  }
  return CStringA((text + "}").c_str());
}

// Runs the kit's call; answers its last error and the reboot indication.
std::pair<INT, long long> KitCall(INT method, CString& cab, CString& path) {
  CBFS kit;
  void* params[6] = {const_cast<WCHAR*>(cab.GetString()), const_cast<char16_t*>(kCbfsProductId),
                     const_cast<WCHAR*>(path.GetString()), nullptr, nullptr, nullptr};
  INT sizes[6] = {};
  INT count = 4;
  if (method == CBFS_METHOD_INSTALL) {
    params[3] = reinterpret_cast<void*>(static_cast<INT_PTR>(kCustomServiceModules));
    count = 5;
  }
  CBFSConnect_CBFS_Do(&kit, method, count, params, sizes, nullptr);
  return {CBFSConnect_CBFS_GetLastErrorCode(&kit), static_cast<long long>(reinterpret_cast<INT_PTR>(params[count]))};
}

}  // namespace

namespace {

// One kit request: the reply, and whether the kit reported no error.
std::optional<bool> KitRequest(const char16_t* entry, INT method, CStringA& request, CStringA& reply) {
  auto values = ReadRequest(entry, request, {"FILENAME", "INSTALL_PATH"});
  if (!values) return std::nullopt;
  CString& cab = (*values)[0];
  CString& path = (*values)[1];
  Log(u"%s: FILENAME=%s,PRODUCT_NAME=%s,INSTALL_PATH=%s", entry, cab.GetString(), kCbfsProductId, path.GetString());
  const auto [error, reboot] = KitCall(method, cab, path);
  reply = Reply({{"REBOOT_REQUIRED", reboot}, {"RET", error == 0 ? 1 : 0}});
  if (error == 0) Log(u"%s: %s SUCCEED!", entry, entry);
  return error == 0;
}

}  // namespace

int CbfsInstallRequest(CStringA request, CStringA& reply) {
  // The outcome is in the reply's "RET" only.
  KitRequest(u"CBFS_INSTALL", CBFS_METHOD_INSTALL, request, reply);
  return 0;
}

int CbfsUninstallRequest(CStringA request, CStringA& reply) {
  const std::optional<bool> done = KitRequest(u"CBFS_UNINSTALL", CBFS_METHOD_UNINSTALL, request, reply);
  return done && *done ? 1 : 0;
}

int ShellExecuteRequest(CStringA request, CStringA& reply) {
  auto values = ReadRequest(u"SHELL_EXECUTE", request, {"DIRECTORY", "FILE", "PARAM"});
  if (!values) return 0;
  // The host asks for the start: it runs in the host's process already.
  const auto started = static_cast<int>(reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, u"open", (*values)[1].GetString(), (*values)[2].GetString(), (*values)[0].GetString(),
                    SW_HIDE)));
  Log(u"%s ShellExecute hInstance: %d", u"SHELL_EXECUTE", started);
  reply = Reply({{"RET", started}});
  return 1;
}
