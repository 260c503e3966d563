/*
 * Decides by tag which outputs a line goes to, formats it with time and thread, and writes it
 * under a single lock. InitLog sets the flags and swaps in the file, WriteLogText asks
 * GetLogTagFlags for the outputs and then serves them one after another, and a static closer shuts
 * the file at exit. The flags, the detail switch and the callbacks are atomics read without the
 * lock, whereas the file handle is touched only under it. The last function stands apart and cuts
 * a compiler signature down to a function name.
 */
#include "OrbCommon/LegacyLog.h"

#include <chrono>
#include <string_view>

#include "OrbCommon/LockObject.h"
#include "OrbCommon/TimeText.h"
#include "Platform/Window/UiLog.h"
#include "Platform/Debug/Debug.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/FileTime.h"
#include "Platform/Win32/Handle.h"

namespace OrbCommon {

std::atomic<BYTE> g_logOutputFlags{0};
std::atomic<bool> g_detailLog{false};
// Looked up without a lock by each thread that logs while an output flag is set.
std::set<CString> g_enabledLogTags;
std::atomic<LogServiceCallback> g_tesselLogCallback{nullptr};
std::atomic<LogServiceCallback> g_lokiLogCallback{nullptr};

namespace Detail {
void (*g_logDebugOutput)(LPCWSTR line) = &OutputDebugStringW;
}

namespace {

// The output state. Never destroyed, so that lines written from other
// static destructors at exit still find it (they find the flags at 0).
struct LogState {
  CLockObject lock{CString()};
  HANDLE file = INVALID_HANDLE_VALUE;
};

// Built on first call, so it is also ready for code that logs during static initialisation.
LogState& State() {
  static LogState* state = new LogState;
  return *state;
}

// At process exit: no more output, the file closed.
struct LogCloser {
  ~LogCloser() {
    LogState& s = State();
    CLockGuard guard(&s.lock);
    g_logOutputFlags.store(0);
    if (s.file != INVALID_HANDLE_VALUE) CloseHandle(s.file);
    // A writer may have passed the flag test already and be waiting for the lock; with the handle
    // reset it finds no file instead of a closed one.
    s.file = INVALID_HANDLE_VALUE;
    g_tesselLogCallback.store(nullptr);
  }
} g_logCloser;

FILETIME Now() {
  using namespace std::chrono;
  auto since = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  return Platform::FileTimeFromUnix(since / 1000000000, static_cast<std::uint32_t>(since % 1000000000));
}

bool Contains(const CString& text, const char16_t* part) { return text.Find(part) >= 0; }

}  // namespace

void InitLog(BYTE outputFlags, CString logFilePath) {
  LogState& s = State();
  g_logOutputFlags.store(outputFlags);
  // The window layer's own lines (dropped messages) join the legacy log.
  Platform::SetUiLogSink([](std::u16string_view tag, std::u16string_view line) {
    WriteLogText(CString(std::u16string(tag).c_str()), CString(std::u16string(line).c_str()));
  });
  // Without the file bit a file opened earlier stays open, and detail logging can still write to
  // it.
  if (!(outputFlags & kLogToFile)) return;
  HANDLE file = CreateFileW(logFilePath.GetString(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    // Prepared before it is published, so no line comes before the mark.
    FILETIME now = Now();
    SetFileTime(file, &now, nullptr, nullptr);
    const BYTE mark[2] = {0xFF, 0xFE};
    DWORD written = 0;
    WriteFile(file, mark, sizeof mark, &written, nullptr);
  }
  HANDLE old;
  {
    CLockGuard guard(&s.lock);
    old = s.file;
    // If the file could not be created, this stores the invalid handle and file output stops.
    s.file = file;
  }
  // Writers use the handle only under the lock, so after the swap none of them can still be using
  // the old one.
  if (old != INVALID_HANDLE_VALUE) CloseHandle(old);
}

void ClearLogFile() {
  LogState& s = State();
  CLockGuard guard(&s.lock);
  if (!(g_logOutputFlags.load() & kLogToFile) || s.file == INVALID_HANDLE_VALUE) return;
  // SetEndOfFile cuts at the current position, so the pointer must go back to the start first.
  // Writing the mark then leaves it where the next line belongs.
  SetFilePointer(s.file, 0, nullptr, FILE_BEGIN);
  SetEndOfFile(s.file);
  const WCHAR mark = 0xFEFF;
  DWORD written = 0;
  WriteFile(s.file, &mark, sizeof mark, &written, nullptr);
}

BYTE GetLogTagFlags(CString tag) {
  const BYTE out = g_logOutputFlags.load(std::memory_order_relaxed);
  if (out == 0) return 0;  // also after exit has begun, when the tag set may be gone
  BYTE flags = 0;
  // The tag set governs only the file and the debugger; the two services go by words inside the
  // tag. With flags 5 (file and Tessel), the tag "Error" gives 4 when it is not in the set and 5
  // when it is.
  if (!g_enabledLogTags.empty() && g_enabledLogTags.count(tag)) flags = out & (kLogToFile | kLogToDebugger);
  if ((out & kLogToTessel) && (Contains(tag, u"Error") || Contains(tag, u"TESSEL"))) flags |= kLogToTessel;
  if ((out & kLogToLoki) && (Contains(tag, u"Error") || Contains(tag, u"LOKI"))) flags |= kLogToLoki;
  return flags;
}

void WriteLogText(CString tag, CString message) {
  BYTE flags = GetLogTagFlags(tag);
  const bool detail = g_detailLog.load(std::memory_order_relaxed);
  if (flags == 0 && !detail) return;
  // The detail switch sends lines of any tag to the file, whatever the flags say.
  if (detail) flags |= kLogToFile;

  CString prefix;
  prefix.Format(u"[%d][%s] ", static_cast<int>(GetCurrentThreadId()), tag.GetString());
  CString line = FormatTime(u"[%Hour:%Minute:%Second]") + prefix + message;

  LogState& s = State();
  // The line is put together before the lock is taken, which keeps the hold short. The outputs
  // below run inside it, so lines do not mix, but a slow callback delays the other writers.
  CLockGuard guard(&s.lock);
  line += u"\r\n";
  if ((flags & kLogToFile) && s.file != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(s.file, line.GetString(), static_cast<DWORD>(line.GetLength() * sizeof(WCHAR)), &written, nullptr);
  }
  if (flags & kLogToDebugger) {
    if (auto output = Detail::g_logDebugOutput) output(line.GetString());
  }
  if (flags & kLogToTessel) {
    // The pointer is loaded once, so clearing it between the test and the call does no harm.
    if (LogServiceCallback cb = g_tesselLogCallback.load()) cb(line);
  }
  if (flags & kLogToLoki) {
    if (LogServiceCallback cb = g_lokiLogCallback.load()) cb(line);
  }
}

// "void A::B(int)" is cut at the parameter list to "void A::B", then after the last blank to
// "A::B". A null signature gives an empty text.
CStringA FunctionNameFromSignature(const char* signature) {
  if (!signature) return CStringA();
  std::string_view text(signature);
  // The parameter list: the first "(" that is not inside a template argument
  // list and does not open "(anonymous namespace)".
  std::size_t end = text.size();
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      --depth;
    } else if (c == '(' && depth == 0) {
      if (text.compare(i, 21, "(anonymous namespace)") == 0) {
        // The skipped text has 21 characters; the loop's own step adds the last one.
        i += 20;
        continue;
      }
      // The first parenthesis of "A::operator()(int)" belongs to the name, so the search goes on
      // to the second.
      if (i >= 8 && text.compare(i - 8, 8, "operator") == 0) continue;  // operator()
      end = i;
      break;
    }
  }
  std::string_view head = text.substr(0, end);
  // The return type ends at the last blank outside template arguments.
  std::size_t begin = 0;
  depth = 0;
  // The blank inside "(anonymous namespace)" is passed over, or the name would begin in the middle
  // of it.
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '<') ++depth;
    else if (head[i] == '>') --depth;
    else if (head[i] == ' ' && depth == 0 && head.compare(i + 1, 10, "namespace)") != 0) begin = i + 1;
  }
  std::string name(head.substr(begin));
  // Clang and GCC spell the unnamed namespace differently, so both forms are removed wherever they
  // occur.
  for (const std::string anonymous : {"(anonymous namespace)::", "{anonymous}::"}) {
    for (std::size_t at; (at = name.find(anonymous)) != std::string::npos;) name.erase(at, anonymous.size());
  }
  return CStringA(name.c_str());
}

}  // namespace OrbCommon
