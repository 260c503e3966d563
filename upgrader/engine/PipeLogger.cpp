/*
 * Sends log lines as records over a named pipe. LogInfo and LogError convert UTF-8 text and write
 * to the one process-wide handle, which is created by whichever call needs it first. Trouble with
 * the pipe goes to standard error, since the log itself depends on that pipe.
 */
#include "upgrader/engine/PipeLogger.h"

#include <cstdio>

#include "Platform/Win32/Handle.h"
#include "upgrader/SystemUtil.h"
#include "upgrader/UpgradeConfig.h"
#include "upgrader/engine/Log.h"
#include "Platform/Herald/LogRecord.h"
#include "upgrader/engine/UpgraderPipe.h"

// Returned by reference, so that Connect works on the shared handle itself and not on a copy.
HANDLE& PipeLogger::Instance() {
  static HANDLE pipe = CreatePipe();
  return pipe;
}

HANDLE PipeLogger::CreatePipe() {
  HANDLE pipe = CreateUpgraderPipe(u"HeraldUpgraderLogPipe_", UpgradeConfig::Instance().brand);
  // LogError must not be used here: it calls Instance, whose static is still being initialised by
  // this very call.
  if (pipe == INVALID_HANDLE_VALUE) std::fputs("Failed to create log pipe.\n", stderr);
  return pipe;
}

void PipeLogger::Connect(HANDLE& pipe) {
  // The texts are, in order, for connected, already connected, timed out and failed.
  ConnectUpgraderPipe(pipe, {"Log pipe connected successfully.", "Log pipe already connected.",
                             "Log pipe connection timed out.", "Failed to connect log pipe. Error: "});
}

void PipeLogger::Write(HANDLE pipe, std::int32_t level, const std::u16string& text) {
  if (pipe == INVALID_HANDLE_VALUE || pipe == nullptr) {
    std::fputs("Log pipe is not available.\n", stderr);
    return;
  }
  const LogRecordBytes record = BuildLogRecord(level, text);
  DWORD error = 0;
  switch (WriteUpgraderPipe(pipe, record.data(), record.size(), error)) {
    case PipeWriteResult::Written:
    // Having no client is normal, so the record is dropped without a message.
    case PipeWriteResult::NotConnected:
      break;
    case PipeWriteResult::NoEvent:
      std::fputs("Failed to create event for log pipe.\n", stderr);
      break;
    case PipeWriteResult::TimedOut:
      std::fputs("Log write operation timed out.\n", stderr);
      break;
    case PipeWriteResult::Broken:
      std::fputs("The other end of the log pipe has been closed.\n", stderr);
      break;
    case PipeWriteResult::Failed:
      std::fprintf(stderr, "Log write failed with error: %lu\n", static_cast<unsigned long>(error));
      break;
  }
}

void PipeLogger::WriteError(HANDLE pipe, const std::u16string& text) { Write(pipe, kLogLevelError, text); }
void PipeLogger::WriteInfo(HANDLE pipe, const std::u16string& text) { Write(pipe, kLogLevelInfo, text); }

void LogInfo(const std::string& text) { PipeLogger::WriteInfo(PipeLogger::Instance(), Utf8ToWideSys(text)); }
void LogError(const std::string& text) { PipeLogger::WriteError(PipeLogger::Instance(), Utf8ToWideSys(text)); }
