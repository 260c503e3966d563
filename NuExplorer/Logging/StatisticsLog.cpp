/*
 * Builds the statistics logger from settings and sends single text lines through it.
 * GetStatisticsLogger calls InitLogCollector once and keeps the result for the process, so
 * settings written after that first call no longer reach it. Callers pass the logger to
 * WriteStatisticsLog, which converts the text and logs it as information.
 */
#include "NuExplorer/Logging/StatisticsLog.h"

#include "NuCommon/ProductFolders.h"
#include "NuExplorer/Logging/LogCollectionSettings.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/DeviceIdentity.h"
#include "OrbCommon/SystemFolders.h"
#include "Platform/Tessel/Tessel.h"

namespace {

// Passing the length keeps the whole text, even past an embedded null character.
std::string Text(const CStringA& text) { return std::string(text.GetString(), text.GetLength()); }

}  // namespace

tessel::Logger InitLogCollector() {
  tessel::Logger::Builder builder(Text(GetLogCollectorHost()), Text(GetStatisticsProjectKey()),
                                  Text(CStringA(NuUtility::GetInstalledVersion())));
  builder.addAttribute("DeviceID", Text(OrbCommon::WideToAnsi(OrbCommon::GetPCUniqueID(false))));
  // The spool sits beside the application logger's, under the product folder.
  builder.setLogRootPath(Text(OrbCommon::WideToAnsi(OrbCommon::GetLocalAppDataPath(u"Tavvo Kelmo Drive"))));
  return builder.build();
}

tessel::Logger& GetStatisticsLogger() {
  // Initialization of a local static is thread-safe, so concurrent first callers get the same
  // logger.
  static tessel::Logger logger = [] {
    tessel::Logger built;
    built = InitLogCollector();
    return built;
  }();
  return logger;
}

void WriteStatisticsLog(tessel::Logger& logger, const CString& text) {
  logger.i(Text(OrbCommon::WideToAnsi(text)));
}
