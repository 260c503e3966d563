#include "reporter/ReporterSettings.h"

#include "OrbCommon/Registry.h"
#include "codesign/SignerNames.h"

namespace {

// The names of a REG_MULTI_SZ value up to the empty one; false while the
// value is missing or of another type.
bool ReadNames(HKEY root, const char16_t* subKey, const char16_t* valueName, std::vector<std::u16string>& names) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = 0;
  std::u16string list;
  LSTATUS status = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size);
  if (status == ERROR_SUCCESS && type == REG_MULTI_SZ) {
    list.resize(size / sizeof(char16_t));
    status = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(list.data()), &size);
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_MULTI_SZ) return false;
  names.clear();
  std::size_t start = 0;
  while (start < list.size()) {
    const std::size_t end = list.find(u'\0', start);
    std::u16string name = list.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start);
    if (name.empty()) break;
    names.push_back(std::move(name));
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  return true;
}

DWORD Port(const char16_t* name, DWORD fallback) {
  const auto value = OrbCommon::RegReadDword(HKEY_LOCAL_MACHINE, kReporterSettingsKey, name, fallback);
  return value >= 1 && value <= 65535 ? static_cast<DWORD>(value) : fallback;
}

}  // namespace

ReporterSettings ReadReporterSettings() {
  ReporterSettings s;
  const auto text = [](const char16_t* name, const char16_t* fallback) {
    return OrbCommon::RegQueryString(HKEY_LOCAL_MACHINE, kReporterSettingsKey, name, fallback);
  };
  s.reportServerHost = text(u"ReportServerHost", u"report.kelmo.example");
  s.reportApiPort = Port(u"ReportApiPort", 10024);
  s.reportStorePort = Port(u"ReportStorePort", 10040);
  s.reportStoreUser = text(u"ReportStoreUser", u"");
  s.reportStorePassword = text(u"ReportStorePassword", u"");
  s.logCollectorHost = text(u"LogCollectorHost", u"logs.kelmo.example");
  s.logProjectKey = text(u"LogProjectKey", u"e81c4a7f2b09d635c7e4f0a8b2d1963e");
  if (!ReadNames(HKEY_LOCAL_MACHINE, kReporterSettingsKey, u"TrustedSignerNames", s.trustedSignerNames))
    s.trustedSignerNames = codesign::MakersSignerNames();
  s.finalFlushSeconds = static_cast<DWORD>(
      std::min<std::uint64_t>(OrbCommon::RegReadDword(HKEY_LOCAL_MACHINE, kReporterSettingsKey, u"FinalFlushSeconds", 10), 600));
  const auto seconds = [](const char16_t* name, DWORD fallback) {
    const auto value = OrbCommon::RegReadDword(HKEY_LOCAL_MACHINE, kReporterSettingsKey, name, fallback);
    return value >= 1 && value <= 86400 ? static_cast<DWORD>(value) : fallback;
  };
  s.connectTimeoutSeconds = seconds(u"ConnectTimeoutSeconds", 60);
  s.idleTimeoutSeconds = seconds(u"IdleTimeoutSeconds", 300);
  return s;
}
