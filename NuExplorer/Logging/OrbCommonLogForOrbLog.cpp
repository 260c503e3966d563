/*
 * Turns OrbLog records into lines of the legacy log. The six level methods hand tag, message and
 * source location unchanged to one helper, which builds the text and passes it to
 * OrbCommon::WriteLog. The layout of the line is therefore decided in one place for every level.
 */
#include "NuExplorer/Logging/OrbCommonLogForOrbLog.h"

#include <algorithm>

#include "OrbCommon/LegacyLog.h"

namespace {

void WriteToLegacyLog(std::u16string_view tag, std::u16string_view message, const std::source_location& location) {
  // Leaves before any string is built, so a record costs almost nothing while the legacy log is
  // off.
  if (!OrbCommon::g_logOutputFlags) return;
  CString file(location.file_name());
  // ReverseFind gives -1 for a missing separator, so the larger index is the last separator of
  // either kind. For "a/b\c.cpp" the indexes are 1 and 3, and Mid(4) leaves "c.cpp"; with -1 twice
  // the name stays whole.
  const int separator = std::max(file.ReverseFind(u'\\'), file.ReverseFind(u'/'));
  if (separator >= 0) file = file.Mid(separator + 1);
  CString text;
  text.Format(u"[%s:%u]", file.GetString(), static_cast<unsigned>(location.line()));
  // Tag and message are appended, not formatted, so a "%" in them is not read as a conversion
  // here.
  text += u"[" + CString(tag) + u"]" + CString(message);
  // The legacy writer takes its text as a printf format.
  text.Replace(u"%", u"%%");
  OrbCommon::WriteLog(u"OrbLog", text);
}

}  // namespace

void OrbCommonLogForOrbLog::Trace(std::u16string_view tag, std::u16string_view message,
                                  const std::source_location& location) {
  WriteToLegacyLog(tag, message, location);
}
void OrbCommonLogForOrbLog::Debug(std::u16string_view tag, std::u16string_view message,
                                  const std::source_location& location) {
  WriteToLegacyLog(tag, message, location);
}
void OrbCommonLogForOrbLog::Info(std::u16string_view tag, std::u16string_view message,
                                 const std::source_location& location) {
  WriteToLegacyLog(tag, message, location);
}
void OrbCommonLogForOrbLog::Warn(std::u16string_view tag, std::u16string_view message,
                                 const std::source_location& location) {
  WriteToLegacyLog(tag, message, location);
}
void OrbCommonLogForOrbLog::Error(std::u16string_view tag, std::u16string_view message,
                                  const std::source_location& location) {
  WriteToLegacyLog(tag, message, location);
}
void OrbCommonLogForOrbLog::Critical(std::u16string_view tag, std::u16string_view message,
                                     const std::source_location& location) {
  WriteToLegacyLog(tag, message, location);
}
