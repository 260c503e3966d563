/*
 * Reads the settings from the machine's registry key into one structure, giving a default for what
 * is missing. Numbers are checked for their range before they are narrowed to DWORD. The result is
 * a snapshot: later registry changes do not reach a structure already read.
 */
#include "reporter/ReporterSettings.h"

#include "OrbCommon/Registry.h"
#include "codesign/SignerNames.h"

namespace {

DWORD Port(const char16_t* name, DWORD fallback) {
  const auto value = OrbCommon::RegReadDword(HKEY_LOCAL_MACHINE, kReporterSettingsKey, name, fallback);
  // Testing before the cast matters: 70000 gives the fallback instead of being cut down to a wrong
  // port, and 0 is refused as well.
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
  if (!codesign::ReadMachineNameList(kReporterSettingsKey, u"TrustedSignerNames", s.trustedSignerNames))
    s.trustedSignerNames = codesign::MakersSignerNames();
  // Too large a value is capped here, not replaced: 3600 becomes 600. A 0 is kept.
  s.finalFlushSeconds = static_cast<DWORD>(
      std::min<std::uint64_t>(OrbCommon::RegReadDword(HKEY_LOCAL_MACHINE, kReporterSettingsKey, u"FinalFlushSeconds", 10), 600));
  const auto seconds = [](const char16_t* name, DWORD fallback) {
    const auto value = OrbCommon::RegReadDword(HKEY_LOCAL_MACHINE, kReporterSettingsKey, name, fallback);
    // Values outside one second to one day give the default instead of the nearest limit, so 0 or
    // 90000 for the connect time-out gives 60.
    return value >= 1 && value <= 86400 ? static_cast<DWORD>(value) : fallback;
  };
  s.connectTimeoutSeconds = seconds(u"ConnectTimeoutSeconds", 60);
  s.idleTimeoutSeconds = seconds(u"IdleTimeoutSeconds", 300);
  return s;
}
