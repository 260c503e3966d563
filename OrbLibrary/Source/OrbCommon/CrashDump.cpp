/*
 * Turns a crash into dump files, a message on standard error and a started reporter program. The
 * setters change Settings under its lock and rebuild a Prepared slot with ordinary strings, while
 * the handlers read the published slot through Current() and format with Text into fixed buffers.
 * An unhandled exception passes through CrashDumpFilter, which hands module and offset to the
 * callback; SIGABRT goes to SigAbrtHandlerNew, which takes them from its own stack.
 * CrashDumpCallBackNew and the SIGABRT handler both finish with FormatCrashPayload and
 * StartReporter. A setter must have run before the crash, because until then Current() is null and
 * no dump is written.
 */
#include "OrbCommon/CrashDump.h"

#include <atomic>
#include <string>

#include "OrbCommon/DeviceIdentity.h"
#include "OrbCommon/ModulePath.h"
#include "OrbCommon/ResourceString.h"
#include "Platform/Debug/MiniDump.h"
#include "Platform/Debug/ProcMaps.h"
#include "Platform/Debug/SignalSafe.h"
#include "Platform/Process/Process.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"

namespace OrbCommon {

namespace {

// Shared by the filter's first dump and the SIGABRT dump, so a change here alters both.
constexpr MINIDUMP_TYPE kFullDumpType = MiniDumpWithFullMemory | MiniDumpWithHandleData |
                                        MiniDumpWithUnloadedModules | MiniDumpWithProcessThreadData |
                                        MiniDumpWithFullMemoryInfo | MiniDumpWithThreadInfo;
// SigAbrtHandlerNew also sends this value as decimal text, 3765269347; the two must change
// together.
constexpr DWORD kAbortExceptionCode = 0xE06D7363u;
constexpr std::size_t kPathBytes = 4096 + 128;
constexpr std::size_t kTextBytes = 2048;
constexpr std::size_t kNameBytes = 512;
constexpr std::size_t kPayloadBytes = 16 * 1024;
// Four characters for each started group of three bytes, plus the terminator: 16384 bytes give
// 5462 groups, so 21849.
constexpr std::size_t kBase64Bytes = (kPayloadBytes + 2) / 3 * 4 + 1;
// Holds the longest command prefix followed by the Base64 of a full payload buffer.
constexpr std::size_t kCommandBytes = kPathBytes + 16 + kBase64Bytes;
constexpr int kFrames = 64;
constexpr int kFrameTextBytes = 384;

// What the handlers read: filled outside any handler, then published.
struct Prepared {
  char fullDumpPath[kPathBytes];
  char normalDumpPath[kPathBytes];
  // The normal dump's path in its backslash form, for the callback; the char paths are native
  // ones.
  WCHAR normalDumpPathWide[kPathBytes];
  char abortDumpPath[kPathBytes];
  char reporterProgram[kPathBytes];
  // The 16 extra bytes cover the two quotes, the option text and its spaces, 13 characters in all,
  // and the terminator.
  char commandPrefix[kPathBytes + 16];
  char jsonHead[kTextBytes];
  char jsonLoki[kTextBytes];
  char jsonTail[kTextBytes];
  char programName[kNameBytes];
  char libraryFileName[kNameBytes];
};

// Two slots, so that a handler already reading one still has a whole set while the other is being
// filled.
Prepared g_slots[2];
// Index of the published slot, or -1 before the first preparation. It is stored only under the
// settings lock but read without it.
std::atomic<int> g_current{-1};

std::atomic<CrashCallBack> g_callBack{nullptr};
std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_previousFilter{nullptr};
// Set once and not cleared by a restore, so installing again after RestoreUnhandledExceptionFilter
// has no effect.
std::atomic<bool> g_filterInstalled{false};
std::atomic<bool> g_abortRunning{false};

// The source values for the slots, with lock guarding every field. The handlers never touch this
// struct: taking the mutex or copying a CString could block or allocate inside a signal handler.
struct Settings {
  std::mutex lock;
  CString applicationId;
  CString dumpFolder;
  CString dumpFolderWithSeparator;
  CString deviceId;
  CString reporterPath;
  CString tesselBaseUrl;
  CString lokiBaseUrl;
};

Settings& GetSettings() {
  static Settings* settings = new Settings();  // never destroyed: handlers may run during teardown
  return *settings;
}

// Work buffers of the one crash that is being handled.
char g_payload[kPayloadBytes];
// These buffers are static, which keeps their size off the crashing thread's stack. Each
// formatting call overwrites the result of the one before.
char g_base64[kBase64Bytes];
char g_commandLine[kCommandBytes];
// A second copy of the command line, because splitting it into arguments changes the text in
// place.
char g_argvText[kCommandBytes];
char* g_argv[8];
// One UTF-16 unit needs at most three UTF-8 bytes (a surrogate pair takes four for two units), so
// a name from g_moduleWide always fits.
char g_moduleUtf8[kNameBytes * 3];
WCHAR g_moduleWide[kNameBytes];
char g_frameTexts[kFrames][kFrameTextBytes];

// Appends to a fixed buffer; once full it stays failed.
struct Text {
  char* data;
  std::size_t size;
  std::size_t length = 0;
  bool ok = true;

  // The buffer must have at least one byte, since the terminator is written at once.
  Text(char* buffer, std::size_t bufferSize) : data(buffer), size(bufferSize) { data[0] = '\0'; }

  void Char(char c) {
    // The last byte is kept for the terminator, so a buffer of 4 holds 3 characters. After a
    // failure the text stays terminated and cut, and callers that cannot use a cut text test ok.
    if (!ok || length + 1 >= size) {
      ok = false;
      return;
    }
    data[length++] = c;
    data[length] = '\0';
  }
  void Add(const char* text) {
    while (*text) Char(*text++);
  }
  // Digits are collected lowest first and written out in reverse. With base 16 and minDigits 4,
  // 0x1F gives F, 1, 0, 0 in tmp and comes out as 001F. Zero still gives one digit, because the
  // loop body runs before the test. The 24 places suffice for 64 bits in base 10 (20 digits) and
  // base 16, but not for base 2.
  void Unsigned(std::uint64_t value, unsigned base, int minDigits, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char tmp[24];
    int n = 0;
    do {
      tmp[n++] = digits[value % base];
      value /= base;
    } while (value);
    while (n < minDigits) tmp[n++] = '0';
    while (n) Char(tmp[--n]);
  }
  // A JSON string's content.
  void JsonEscaped(const char* text) {
    for (; *text; ++text) {
      // The unsigned type matters: bytes from 0x80 up would be negative as signed char and fall
      // under the control-character test. As it is, UTF-8 sequences pass through unchanged.
      const unsigned char c = static_cast<unsigned char>(*text);
      switch (c) {
        case '"': Add("\\\""); break;
        case '\\': Add("\\\\"); break;
        case '\b': Add("\\b"); break;
        case '\f': Add("\\f"); break;
        case '\n': Add("\\n"); break;
        case '\r': Add("\\r"); break;
        case '\t': Add("\\t"); break;
        default:
          if (c < 0x20) {
            Add("\\u00");
            Unsigned(c, 16, 2, false);
          } else {
            Char(static_cast<char>(c));
          }
      }
    }
  }
};

void WriteStderr(const char* text, std::size_t length) { Platform::WriteStandardError(text, length); }

// Accepts both kinds of separator and returns a pointer into path. The result is null when there
// is no separator, so each caller must choose its own fallback.
const char* FileNamePart(const char* path) {
  const char* name = nullptr;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

// UTF-8 to UTF-16 and back for the callback's texts; bad input becomes U+FFFD.
void Utf8ToWideSafe(const char* in, WCHAR* out, std::size_t size) {
  std::size_t n = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
  // Leaves room for a surrogate pair and the terminator in every round; longer input is cut at a
  // whole character.
  while (*p && n + 2 < size) {
    char32_t cp = 0xFFFD;
    int extra = 0;
    // The lead byte decides how many continuation bytes follow. A byte that fits no pattern, such
    // as a stray 0x80, keeps the preset U+FFFD and takes no others with it.
    if (*p < 0x80) {
      cp = *p;
    } else if ((*p & 0xE0) == 0xC0) {
      cp = *p & 0x1F;
      extra = 1;
    } else if ((*p & 0xF0) == 0xE0) {
      cp = *p & 0x0F;
      extra = 2;
    } else if ((*p & 0xF8) == 0xF0) {
      cp = *p & 0x07;
      extra = 3;
    }
    ++p;
    for (int i = 0; i < extra; ++i, ++p) {
      // The offending byte is not consumed, so it is decoded next as a start of its own. The
      // terminator fails this test too, which keeps the loop from running past the end of the
      // text.
      if ((*p & 0xC0) != 0x80) {
        cp = 0xFFFD;
        break;
      }
      cp = (cp << 6) | (*p & 0x3F);
    }
    // Beyond U+FFFF two units are needed: U+1F600 less 0x10000 is 0xF600, which splits into 0xD83D
    // and 0xDE00.
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out[n++] = static_cast<WCHAR>(0xD800 + (cp >> 10));
      out[n++] = static_cast<WCHAR>(0xDC00 + (cp & 0x3FF));
    } else {
      out[n++] = static_cast<WCHAR>(cp > 0x10FFFF ? 0xFFFD : cp);
    }
  }
  out[n] = 0;
}

// A null input gives an empty text. Unpaired surrogates come out as U+FFFD.
void WideToUtf8Safe(const WCHAR* in, char* out, std::size_t size) {
  Text text(out, size);
  for (; in && *in; ++in) {
    char32_t cp = *in;
    // Reading in[1] is within bounds because in[0] is not the terminator; at worst in[1] is.
    if (cp >= 0xD800 && cp <= 0xDBFF && in[1] >= 0xDC00 && in[1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[1] - 0xDC00);
      ++in;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      text.Char(static_cast<char>(cp));
    } else if (cp < 0x800) {
      text.Char(static_cast<char>(0xC0 | (cp >> 6)));
      text.Char(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      text.Char(static_cast<char>(0xE0 | (cp >> 12)));
      text.Char(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      text.Char(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      text.Char(static_cast<char>(0xF0 | (cp >> 18)));
      text.Char(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      text.Char(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      text.Char(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}

// Encodes three bytes as four characters and pads the rest with '='. The single byte "M" (0x4D)
// gives indexes 19 and 16, thus "TQ==".
void Base64Into(const char* data, std::size_t length, char* out, std::size_t size) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Text text(out, size);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  std::size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    text.Char(alphabet[v >> 18]);
    text.Char(alphabet[(v >> 12) & 63]);
    text.Char(alphabet[(v >> 6) & 63]);
    text.Char(alphabet[v & 63]);
  }
  if (length - i == 1) {
    const unsigned v = p[i] << 16;
    text.Char(alphabet[v >> 18]);
    text.Char(alphabet[(v >> 12) & 63]);
    text.Add("==");
  } else if (length - i == 2) {
    const unsigned v = (p[i] << 16) | (p[i + 1] << 8);
    text.Char(alphabet[v >> 18]);
    text.Char(alphabet[(v >> 12) & 63]);
    text.Char(alphabet[(v >> 6) & 63]);
    text.Char('=');
  }
  // A cut encoding would decode to a damaged payload, so an overflow leaves an empty text for the
  // caller to detect.
  if (!text.ok) out[0] = '\0';
}

// Null until the first preparation. The acquire load pairs with the release store in
// PrepareLocked, so whoever sees an index also sees that slot's finished contents.
const Prepared* Current() {
  const int index = g_current.load(std::memory_order_acquire);
  return index < 0 ? nullptr : &g_slots[index];
}

// A text into a fixed field; false (and the field emptied) when it is too
// long, so that no cut path is ever written to.
template <std::size_t N>
bool Store(char (&field)[N], const std::string& text) {
  // The terminator counts: a field of 512 takes at most 511 bytes.
  if (text.size() + 1 > N) {
    field[0] = '\0';
    return false;
  }
  Platform::CopyText(field, N, text.c_str());
  return true;
}

// An empty path and a failed conversion both give an empty string. Stored as the reporter's
// program, that makes StartReporter do nothing.
std::string NativeOf(const CString& path) {
  std::string native;
  if (path.IsEmpty() || Platform::ToNativePath(std::u16string_view(path.GetString(), path.GetLength()), native) != 0)
    return {};
  return native;
}

std::string Utf8Of(const CString& text) {
  return Platform::Utf16ToUtf8(std::u16string_view(text.GetString(), text.GetLength()));
}

// Escapes the value for use between JSON quotes. The worst case is a control character, one byte
// growing to six, so six times the length plus a terminator cannot overflow.
std::string JsonText(const CString& value) {
  const std::string utf8 = Utf8Of(value);
  std::string buffer(utf8.size() * 6 + 1, '\0');
  Text text(buffer.data(), buffer.size());
  text.JsonEscaped(utf8.c_str());
  return std::string(buffer.c_str());
}

// Fills the unused slot from the settings and publishes it. Caller holds
// the settings lock.
void PrepareLocked(Settings& settings) {
  // Picks the slot that is not published; the first call finds -1 and takes slot 0. A relaxed load
  // is enough, since the index changes only under the lock the caller holds.
  const int next = g_current.load(std::memory_order_relaxed) == 0 ? 1 : 0;
  Prepared& p = g_slots[next];

  // Fallback names for a module path that is empty or has no backslash. Otherwise the names come
  // from the module: C:\App\Orb.dll gives Orb_Crash.dmp and Orb_Crash_Full.dmp.
  CString normalName = _T("Crash.dmp");
  CString fullName = _T("Crash_Full.dmp");
  CString abortName = _T("Crash_Full.dmp");
  CString libraryFileName;
  const CString modulePath = GetThisModulePath();
  const int slash = modulePath.ReverseFind(_T('\\'));
  if (slash >= 0) {
    // The default folder is written back to the settings, so later preparations find it already
    // set until SetCrashDumpFolder replaces it.
    if (settings.dumpFolder.IsEmpty()) settings.dumpFolder = modulePath.Left(slash);
    CString base = modulePath.Mid(slash + 1);
    const int dot = base.ReverseFind(_T('.'));
    if (dot >= 0) base = base.Left(dot);
    normalName = base + _T("_Crash.dmp");
    fullName = base + _T("_Crash_Full.dmp");
  }
  // The abort dump's name needs just a non-empty module path, with or without a folder.
  if (!modulePath.IsEmpty()) {
    libraryFileName = slash >= 0 ? modulePath.Mid(slash + 1) : modulePath;
    CString base = libraryFileName;
    const int dot = base.ReverseFind(_T('.'));
    if (dot >= 0) base = base.Left(dot);
    abortName = base + _T("_Crash_Full.dmp");
  }

  const CString normalPath = settings.dumpFolder + _T("\\") + normalName;
  Store(p.fullDumpPath, NativeOf(settings.dumpFolder + _T("\\") + fullName));
  Store(p.normalDumpPath, NativeOf(normalPath));
  Utf8ToWideSafe(Utf8Of(normalPath).c_str(), p.normalDumpPathWide, kPathBytes);
  // This folder already ends in its separator, so none is added, unlike for dumpFolder above.
  Store(p.abortDumpPath, NativeOf(settings.dumpFolderWithSeparator + abortName));
  Store(p.libraryFileName, Utf8Of(libraryFileName));

  const CString programPath = GetModuleFilePath();
  const int programSlash = programPath.ReverseFind(_T('\\'));
  Store(p.programName, Utf8Of(programSlash >= 0 ? programPath.Mid(programSlash + 1) : programPath));

  const Settings& texts = settings;
  // The program path is stored only when one is set, and the command prefix only if that worked.
  const bool hasReporter = !texts.reporterPath.IsEmpty() && Store(p.reporterProgram, NativeOf(texts.reporterPath));
  if (!hasReporter || !Store(p.commandPrefix, "\"" + Utf8Of(texts.reporterPath) + "\" --payload ")) {
    // Both fields are cleared together because the slot is reused and may still hold the reporter
    // of an earlier setting.
    p.reporterProgram[0] = '\0';
    p.commandPrefix[0] = '\0';
  }
  // The three fixed parts leave gaps for dump type, file name and offset. The head ends inside the
  // opening quote of dumpType, and the tail starts with the quote that closes offset, so
  // FormatCrashPayload must add the values in exactly this order.
  Store(p.jsonHead, "{\"app\":\"" + JsonText(settings.applicationId) + "\",\"command\":\"dump\",\"deviceId\":\"" +
                        JsonText(texts.deviceId) + "\",\"dumpType\":\"");
  // Brings its own trailing comma, so an empty URL drops the whole member and the JSON stays
  // valid.
  Store(p.jsonLoki,
        texts.lokiBaseUrl.IsEmpty() ? std::string() : "\"lokiBaseUrl\":\"" + JsonText(texts.lokiBaseUrl) + "\",");
  Store(p.jsonTail, "\",\"rivorarBaseUrl\":\"" + JsonText(texts.tesselBaseUrl) + "\"}");

  // Done here, outside any handler and before the slot is published, since SigAbrtHandlerNew
  // captures its stack in signal context.
  Platform::PrepareStackCapture();
  // Must stay the last step: from here on a handler on any thread may read the slot.
  g_current.store(next, std::memory_order_release);
}

void Prepare() {
  Settings& settings = GetSettings();
  std::lock_guard<std::mutex> lock(settings.lock);
  PrepareLocked(settings);
}

// Starts the reporter with the payload, detached; failures are ignored.
void StartReporter(const char* payload) {
  const Prepared* p = Current();
  // Accepts the null that FormatCrashPayload returns for a payload that did not fit, so callers
  // can pass its result straight on.
  if (!p || !payload || !p->reporterProgram[0]) return;
  const char* commandLine = Details::FormatReporterCommandLine(payload);
  if (!commandLine) return;
  Platform::CopyText(g_argvText, sizeof(g_argvText), commandLine);
  // At most 8 entries fit in g_argv; a result below 1 means there is nothing to start.
  if (Platform::SplitCommandLineInPlace(g_argvText, g_argv, 8) < 1) return;
  Platform::SpawnDetached(p->reporterProgram, g_argv);
}

// "module+0xoffset" of a code address, or "0x..." outside every module.
void DescribeFrame(const void* address, char* out, std::size_t size) {
  Text text(out, size);
  char path[4352];
  std::uintptr_t base = 0;
  const std::uintptr_t value = reinterpret_cast<std::uintptr_t>(address);
  if (Platform::FindModuleOfAddress(address, path, sizeof(path), &base)) {
    // Only the file name is kept, for example /opt/app/orb.so based at 0x1000 with address 0x1234
    // gives orb.so+0x234.
    const char* name = FileNamePart(path);
    text.Add(name ? name : path);
    text.Add("+0x");
    text.Unsigned(value - base, 16, 1, false);
  } else {
    text.Add("0x");
    text.Unsigned(value, 16, 1, false);
  }
}

// Case-sensitive substring search; an empty part is found in every text.
bool Contains(const char* text, const char* part) {
  if (!*part) return true;
  for (; *text; ++text) {
    const char* a = text;
    const char* b = part;
    while (*a && *b && *a == *b) {
      ++a;
      ++b;
    }
    if (!*b) return true;
  }
  return false;
}

}  // namespace

namespace Details {

// Joins the prepared parts with the crash's values, which are escaped here because the prepared
// parts already are. Also null before the first preparation.
const char* FormatCrashPayload(const char* dumpType, const char* fileName, const char* offset) {
  const Prepared* p = Current();
  if (!p) return nullptr;
  Text text(g_payload, sizeof(g_payload));
  text.Add(p->jsonHead);
  text.JsonEscaped(dumpType);
  text.Add("\",\"fileName\":\"");
  text.JsonEscaped(fileName);
  text.Add("\",");
  text.Add(p->jsonLoki);
  text.Add("\"offset\":\"");
  text.JsonEscaped(offset);
  text.Add(p->jsonTail);
  return text.ok ? g_payload : nullptr;
}

const char* FormatReporterCommandLine(const char* payload) {
  const Prepared* p = Current();
  if (!p || !p->commandPrefix[0]) return nullptr;
  std::size_t length = 0;
  while (payload[length]) ++length;
  // Base64 has no quotes or spaces, so the JSON can follow the option as one argument without
  // quoting.
  Base64Into(payload, length, g_base64, sizeof(g_base64));
  // An empty result for a non-empty payload means the encoding did not fit.
  if (!g_base64[0] && length) return nullptr;
  Text text(g_commandLine, sizeof(g_commandLine));
  text.Add(p->commandPrefix);
  text.Add(g_base64);
  return text.ok ? g_commandLine : nullptr;
}

}  // namespace Details

LONG CrashDumpFilter(EXCEPTION_POINTERS* exceptionPointers) {
  const Prepared* p = Current();
  if (!p) return EXCEPTION_CONTINUE_SEARCH;  // not set up yet: nothing to write to
  // The order matters: the result and the callback's error are taken from the second entry, the
  // normal dump. A failed full dump does not change either.
  Platform::CrashDumpRequest dumps[2] = {{p->fullDumpPath, kFullDumpType, 0}, {p->normalDumpPath, MiniDumpNormal, 0}};
  const MINIDUMP_EXCEPTION_INFORMATION info = {GetCurrentThreadId(), exceptionPointers, FALSE};
  Platform::WriteCrashDumps(dumps, 2, info);
  const DWORD error = dumps[1].error;
  const LONG result = error == 0 ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;

  const CrashCallBack callBack = g_callBack.load(std::memory_order_acquire);
  // Without an exception record there is no code or address to report, so the dumps are written
  // but the callback is skipped.
  if (callBack && exceptionPointers && exceptionPointers->ExceptionRecord) {
    const DWORD code = exceptionPointers->ExceptionRecord->ExceptionCode;
    const void* address = exceptionPointers->ExceptionRecord->ExceptionAddress;
    // With no fault address, the module holding this function is looked up instead, so that a
    // module can still be named.
    const void* lookup = address ? address : reinterpret_cast<const void*>(&CrashDumpFilter);
    char path[4352];
    std::uintptr_t base = 0;
    // Used when the address lies in no known module: the program's name then goes with the
    // absolute address instead of an offset.
    const char* name = p->programName;
    std::uint64_t offset = reinterpret_cast<std::uintptr_t>(address);
    if (Platform::FindModuleOfAddress(lookup, path, sizeof(path), &base)) {
      const char* fileName = FileNamePart(path);
      name = fileName ? fileName : "Unknown";
      offset = reinterpret_cast<std::uintptr_t>(address) - base;
    }
    // name may point into the local path buffer; the callback gets the static wide copy.
    Utf8ToWideSafe(name, g_moduleWide, kNameBytes);
    callBack(p->normalDumpPathWide, g_moduleWide, offset, code, error);
  }
  return result;
}

void CrashDumpCallBackNew(const WCHAR* /*dumpPath*/, const WCHAR* moduleName, std::uint64_t offset,
                          std::uint32_t exceptionCode, std::uint32_t error) {
  WideToUtf8Safe(moduleName, g_moduleUtf8, sizeof(g_moduleUtf8));
  // The fixed text and the numbers take at most 62 characters, so 96 spare bytes are enough beside
  // the longest module name.
  char line[kNameBytes * 3 + 96];
  Text text(line, sizeof(line));
  text.Add("Exception(0x");
  text.Unsigned(exceptionCode, 16, 8, true);
  text.Add("): ");
  text.Add(g_moduleUtf8);
  text.Add("+0x");
  text.Unsigned(offset, 16, 16, true);
  text.Add(", Error(");
  text.Unsigned(error, 10, 1, false);
  text.Add(")\n");
  WriteStderr(line, text.length);
  // A non-zero error means the normal dump was not written, so the fault is logged but no reporter
  // is started.
  if (error != 0) return;

  // The reporter gets the code in decimal, while the log line above has it in hexadecimal:
  // 0xC0000005 is sent as 3221225477.
  char dumpType[16];
  Text codeText(dumpType, sizeof(dumpType));
  codeText.Unsigned(exceptionCode, 10, 1, false);
  char offsetText[24];
  Text hex(offsetText, sizeof(offsetText));
  hex.Add("0x");
  // Lower case and unpadded, unlike the log line: 0x1A2B is logged as 0000000000001A2B and sent as
  // 0x1a2b.
  hex.Unsigned(offset, 16, 1, false);
  StartReporter(Details::FormatCrashPayload(dumpType, g_moduleUtf8, offsetText));
}

void SigAbrtHandlerNew(int signalNumber) {
  bool idle = false;
  // The exchange lets a single caller through; the first to set the flag does the work.
  if (!g_abortRunning.compare_exchange_strong(idle, true)) {
    Platform::WaitForever();  // another thread is ending the process
  }
  void* frames[kFrames];
  const int count = Platform::CaptureStackFramesSignalSafe(frames, kFrames);
  if (count <= 0) {
    // Without frames there is nothing to describe. Clearing the flag lets a later SIGABRT be
    // handled.
    g_abortRunning.store(false);
    return;
  }
  for (int i = 0; i < count; ++i) DescribeFrame(frames[i], g_frameTexts[i], kFrameTextBytes);

  // The module part of the innermost frame, then the outermost of the first
  // ten frames that name it.
  char modulePart[kFrameTextBytes];
  // Copied so that the text can be cut at the '+' while g_frameTexts[0] stays whole for the log.
  Platform::CopyText(modulePart, sizeof(modulePart), g_frameTexts[0]);
  for (char* c = modulePart; *c; ++c)
    if (*c == '+') {
      *c = '\0';
      break;
    }
  const char* chosen = g_frameTexts[0];
  // Frame 0 matches itself, so chosen is set in any case. With frames orb.so+0x10, orb.so+0x20,
  // libc.so+0x5 and orb.so+0x30, the last one is chosen: other modules in between are skipped and
  // do not count towards the ten.
  for (int i = 0, found = 0; i < count && found < 10; ++i) {
    if (!Contains(g_frameTexts[i], modulePart)) continue;
    chosen = g_frameTexts[i];
    ++found;
  }
  char moduleText[kFrameTextBytes];
  Platform::CopyText(moduleText, sizeof(moduleText), chosen);
  // Points into moduleText after the cut, so orb.so+0x30 becomes "orb.so" and "0x30". A frame
  // outside every module has no '+', so its offset stays empty.
  const char* offsetText = "";
  for (char* c = moduleText; *c; ++c)
    if (*c == '+') {
      *c = '\0';
      offsetText = c + 1;
      break;
    }

  char head[kFrameTextBytes * 2 + 64];
  Text line(head, sizeof(head));
  line.Add("SIGABRT fault(");
  line.Unsigned(static_cast<unsigned>(signalNumber), 10, 1, false);
  line.Add(") ");
  line.Add(moduleText);
  line.Add("+");
  line.Add(offsetText);
  line.Add("\n");
  WriteStderr(head, line.length);
  // The stack is logged before the dump is tried, so it is on standard error even if the dump
  // fails.
  for (int i = 0; i < count; ++i) {
    WriteStderr("ln ", 3);
    std::size_t n = 0;
    while (g_frameTexts[i][n]) ++n;
    WriteStderr(g_frameTexts[i], n);
    WriteStderr("\n", 1);
  }

  // A signal brings no exception record here, so one is built for the dump writer. The context is
  // captured in this handler, and its frame is still live while the dump is written.
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = kAbortExceptionCode;
  record.ExceptionAddress = __builtin_return_address(0);
  CONTEXT context = {};
  RtlCaptureContext(&context);
  EXCEPTION_POINTERS pointers = {&record, &context};

  const Prepared* p = Current();
  if (p) {
    Platform::CrashDumpRequest dump = {p->abortDumpPath, kFullDumpType, 0};
    const MINIDUMP_EXCEPTION_INFORMATION info = {GetCurrentThreadId(), &pointers, FALSE};
    Platform::WriteCrashDumps(&dump, 1, info);
    // The library's own file name takes precedence; the chosen frame's module is used only when
    // that name is empty.
    const char* fileName = p->libraryFileName[0] ? p->libraryFileName : moduleText;
    StartReporter(Details::FormatCrashPayload("3765269347", fileName, offsetText));
  }
  // Reached whether or not the dump was written or a slot was prepared, so control does not return
  // to the code that raised the signal.
  TerminateProcess(GetCurrentProcess(), 1);
}

void InstallCrashDumpFilter() {
  bool expected = false;
  // A second installation would save CrashDumpFilter as its own predecessor, and the earlier
  // filter would be lost.
  if (!g_filterInstalled.compare_exchange_strong(expected, true)) return;
  g_previousFilter.store(SetUnhandledExceptionFilter(CrashDumpFilter));
}

void RestoreUnhandledExceptionFilter() {
  // The exchange hands the saved filter to one caller only; a second call finds null and changes
  // nothing.
  const LPTOP_LEVEL_EXCEPTION_FILTER previous = g_previousFilter.exchange(nullptr);
  if (previous) SetUnhandledExceptionFilter(previous);
}

void SetCrashApplicationId(CString applicationId) {
  Settings& settings = GetSettings();
  // Like the other setters, this holds the lock across both the change and the preparation, so
  // slots are published in the order of the changes.
  std::lock_guard<std::mutex> lock(settings.lock);
  settings.applicationId = applicationId;
  PrepareLocked(settings);
}

CString GetCrashApplicationId() {
  Settings& settings = GetSettings();
  std::lock_guard<std::mutex> lock(settings.lock);
  return settings.applicationId;
}

void SetCrashDumpFolder(CString folder) {
  Settings& settings = GetSettings();
  std::lock_guard<std::mutex> lock(settings.lock);
  settings.dumpFolder = folder;
  PrepareLocked(settings);
}

void SetCrashDumpFolderWithSeparator(CString folder) {
  Settings& settings = GetSettings();
  std::lock_guard<std::mutex> lock(settings.lock);
  // The length is tested first because an empty text has no last character; it stays empty.
  // D:\Dumps becomes D:\Dumps\.
  if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != _T('\\')) folder += _T("\\");
  settings.dumpFolderWithSeparator = folder;
  PrepareLocked(settings);
}

void SetCrashCallBack(CrashCallBack callBack) {
  // The callback is kept outside the slots, so the filter sees it from this store on. The
  // preparation that follows makes a slot available even if no other setting is ever made.
  g_callBack.store(callBack, std::memory_order_release);
  Prepare();
}

void RefreshCrashReport() {
  // All four values are fetched before the lock is taken, so the settings are not blocked
  // meanwhile. They are then set together and prepared once, so no slot mixes old and new values.
  const CString reporterPath = GetReporterPath();
  const CString tesselBaseUrl = GetTesselBaseUrl();
  const CString lokiBaseUrl = GetLokiBaseUrl();
  const CString deviceId = GetPCUniqueID(false);
  Settings& settings = GetSettings();
  std::lock_guard<std::mutex> lock(settings.lock);
  settings.reporterPath = reporterPath;
  settings.tesselBaseUrl = tesselBaseUrl;
  settings.lokiBaseUrl = lokiBaseUrl;
  settings.deviceId = deviceId;
  PrepareLocked(settings);
}

}  // namespace OrbCommon
