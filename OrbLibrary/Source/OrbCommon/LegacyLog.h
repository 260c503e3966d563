// The legacy log: printf-style lines filtered by tag, to a UTF-16LE file, the
// debugger, the Tessel log service and a Loki sink.
//
// A line is "[HH:MM:SS][<thread id>][<tag>] <message>\r\n" in local time.
// Call sites end their messages with ", %s in %s %d" filled by
// ORB_LOG_WHERE (function, source file, line) and test the output-flags
// byte before they build their arguments:
//
//   if (OrbCommon::g_logOutputFlags)
//     OrbCommon::WriteLog(_T("Error"), _T("Out of Memory, %s in %s %d"), ORB_LOG_WHERE);
#pragma once

#include <atomic>
#include <set>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace OrbCommon {

// Output bits.
constexpr BYTE kLogToFile = 1;
constexpr BYTE kLogToDebugger = 2;
constexpr BYTE kLogToTessel = 4;
constexpr BYTE kLogToLoki = 8;

using LogServiceCallback = void (*)(CString line);

// The process-wide configuration. The start-up sets it before other threads
// log; afterwards only the output flags (through InitLog) and the detail
// switch change. The tag set is not to be changed while other threads log.
extern std::atomic<BYTE> g_logOutputFlags;
extern std::atomic<bool> g_detailLog;
extern std::set<CString> g_enabledLogTags;  // exact, case-sensitive names
extern std::atomic<LogServiceCallback> g_tesselLogCallback;
extern std::atomic<LogServiceCallback> g_lokiLogCallback;

// Stores the flags; with the file bit, (re)creates the file empty with the
// byte-order mark and writes to it from now on.
void InitLog(BYTE outputFlags, CString logFilePath);

// While the log writes to its file: cuts the file to its byte-order mark,
// under the writers' lock (no line is cut); later lines follow the mark.
void ClearLogFile();

// The outputs a line of this tag goes to under the current flags.
BYTE GetLogTagFlags(CString tag);

// Writes a finished message (no line end) under the tag.
void WriteLogText(CString tag, CString message);

// printf-style text with the wide-format rules of Platform/Text/Printf.h.
template <class... Args>
CString FormatString(CString format, const Args&... args) {
  CString text;
  text.Format(format.GetString(), args...);
  return text;
}

template <class... Args>
void WriteLog(CString tag, CString format, const Args&... args) {
  if (GetLogTagFlags(tag) == 0 && !g_detailLog.load(std::memory_order_relaxed)) return;
  WriteLogText(tag, FormatString(format, args...));
}

// "Class::Method" from the compiler's signature text ("void Class::Method(int)").
CStringA FunctionNameFromSignature(const char* signature);

namespace Detail {
// Where debugger output goes (OutputDebugStringW; none while null); tests
// replace it.
extern void (*g_logDebugOutput)(LPCWSTR line);
}  // namespace Detail

}  // namespace OrbCommon

#define ORB_FUNCTION_NAME (::OrbCommon::FunctionNameFromSignature(__PRETTY_FUNCTION__))
#define ORB_LOG_WHERE ORB_FUNCTION_NAME, __FILE__, __LINE__
