/*
 * Sets up the legacy log and OrbLog for the running instance and links both to the log collector.
 * InitInstance calls InitLegacyLog before InitOrbLog, after loading the global settings. Legacy
 * lines reach the collector through a stored callback, OrbLog records through an appended sink.
 */
#include "NuExplorer/Vesper/VesperLogging.h"

#include <map>
#include <string>

#include "NuCommon/LegacyLogMode.h"
#include "NuCommon/ProductFolders.h"
#include "NuExplorer/Config/DevSwitches.h"
#include "NuExplorer/Logging/OrbCommonLogForOrbLog.h"
#include "NuExplorer/Logging/TesselLoggerForOrbLog.h"
#include "OrbCommon/FileUtil.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ShellHelpers.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Tessel/Tessel.h"
#include "Platform/Text/CodePage.h"

namespace Vesper {

namespace {

bool IsTrimmed(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

CString TrimTagLine(const CString& line) {
  int begin = 0;
  int end = line.GetLength();
  while (begin < end && IsTrimmed(line[begin])) ++begin;
  while (end > begin && IsTrimmed(line[end - 1])) --end;
  // A line of blanks only leaves begin equal to end and gives an empty tag, which the caller
  // drops.
  return line.Mid(begin, end - begin);
}

}  // namespace

std::vector<CString> ParseLegacyLogTags(const CString& text) {
  std::vector<CString> tags;
  int start = 0;
  while (start <= text.GetLength()) {
    int end = text.Find(u"\r\n", start);
    if (end < 0) end = text.GetLength();
    const CString line = text.Mid(start, end - start);
    // A "//" anywhere drops the whole line, so "UI // note" enables nothing.
    if (!line.IsEmpty() && line.Find(u"//") < 0) {
      const CString tag = TrimTagLine(line);
      if (!tag.IsEmpty()) tags.push_back(tag);
    }
    // Skips the two-character line break. In "UI\r\nNET" start goes 0, 4, 9; 9 is past the length
    // 7 and ends the loop, even without a final break.
    start = end + 2;
  }
  return tags;
}

void SendLegacyLogToCollector(CString line) {
  static const std::map<std::string, std::string> attributes{{"Tag", "Common"}};
  GetAppLogger().e(Platform::Utf16ToUtf8(std::u16string_view(line.GetString(), line.GetLength())), attributes);
}

void InitLegacyLog() {
  const int mode = NuUtility::GetLegacyLogMode();
  // A negative mode counts as no output at all.
  const BYTE flags = mode < 0 ? 0 : static_cast<BYTE>(mode);
  CString path;
  if (flags & OrbCommon::kLogToFile) path = NuUtility::LogBackup(u"Log.txt");
  OrbCommon::InitLog(flags, path);
  // The collector bit joins the shared flags only; the local flags stay as configured, so the tag
  // file below is read only for a configured output.
  OrbCommon::g_logOutputFlags.fetch_or(OrbCommon::kLogToTessel);
  OrbCommon::g_tesselLogCallback.store(&SendLegacyLogToCollector);

  const CString displayVersion = OrbCommon::GetWindowsDisplayVersion();
  GetAppLogger().addAttribute("DisplayVersion",
                              Platform::Utf16ToUtf8(std::u16string_view(displayVersion.GetString(),
                                                                        displayVersion.GetLength())));

  if (flags & 0xFF) {
    const CString text = ::ReadTextFile(NuUtility::GetAppDataDir() + u"\\EnableLogTag.txt");
    for (const CString& tag : ParseLegacyLogTags(text)) OrbCommon::g_enabledLogTags.insert(tag);
  }
}

void InitOrbLog() {
  const CString appData = NuUtility::GetAppDataDir();
  const CString logPath = appData + u"\\Logs\\OrbLog.txt";
  OrbLog::InitLoggers("orblog", std::u16string(logPath.GetString(), logPath.GetLength()));
  const CString tagsPath = appData + u"\\EnableOrbLogTags.txt";
  OrbLog::EnabledTags& tags = OrbLog::GetEnabledTags();
  // Filtering by tag starts only if the file loads; otherwise allTagsEnabled is left alone.
  if (OrbLog::LoadEnabledTags(tags, std::u16string(tagsPath.GetString(), tagsPath.GetLength()))) {
    tags.allTagsEnabled = false;
  }
  OrbLog::SetLoggerLevel(static_cast<OrbLog::LogLevel>(GetOrbLogLevelSetting()));
  g_orbLogSinks.Append(new OrbCommonLogForOrbLog(0));
  // This threshold is separate from the logger level above: with [ORBLOG] LEVEL=ERR and [TESSEL]
  // LEVEL=INFO, RunningInstanceTest still expects INFO records in the spool.
  g_orbLogSinks.Append(new TesselLoggerForOrbLog(GetTesselLogLevelSetting()));
}

}  // namespace Vesper
