/*
 * Reports an exception that reached the queue as one Warn record, its text first, then the stack
 * of the reporting call, not the throw.
 */
#include "OrbAsync/OrbAsyncJobQueue.h"

#include <string>

#include "OrbLog/OrbLog.h"
#include "OrbLog/OrbLogText.h"

namespace OrbAsync {

void ReportJobException(const std::exception& exception) {
  OrbLogger(u"OrbLibrary")
      .Write(OrbLog::LogLevel::Warn, std::string_view("{}\n{}"),
             ToString<std::u16string>(std::string(exception.what())),
             OrbLog::StacktraceToString(OrbLog::Stacktrace::Current()));
}

}  // namespace OrbAsync
