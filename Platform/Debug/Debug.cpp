/*
 * Detects an attached tracer, sends debug texts to standard error, and captures and names stack
 * frames. Both OutputDebugString forms end in WriteDebugText, which drops the text unless a tracer
 * is attached or the process-wide flag is set. CaptureStackFrames yields raw return addresses, and
 * DescribeStackFrame turns one address into module, demangled name and offset.
 */
#include "Platform/Debug/Debug.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Platform/Text/CodePage.h"

BOOL IsDebuggerPresent() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FALSE;
  char buf[4096];
  std::size_t used = 0;
  for (;;) {
    // One byte of the buffer stays free for the terminator that strstr needs.
    const ssize_t n = ::read(fd, buf + used, sizeof(buf) - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
    if (used == sizeof(buf) - 1) break;
  }
  ::close(fd);
  buf[used] = '\0';
  // The leading newline ties the match to the start of a line.
  static const char kKey[] = "\nTracerPid:";
  const char* p = std::strstr(buf, kKey);
  if (!p) return FALSE;
  p += sizeof(kKey) - 1;
  while (*p == ' ' || *p == '\t') ++p;
  // Any pid other than 0 is a tracer.
  while (*p == '0') ++p;
  // "0" followed by a newline leaves p on the newline and gives FALSE; "1203" leaves it on the 1
  // and gives TRUE.
  return (*p >= '1' && *p <= '9') ? TRUE : FALSE;
}

namespace {

std::atomic<bool> g_debugTextsToStandardError{false};

void WriteDebugText(const char* text) {
  const bool always = g_debugTextsToStandardError.load(std::memory_order_relaxed);
  // With the flag set the /proc read is skipped; otherwise each text costs one.
  if (!always && !IsDebuggerPresent()) return;
  std::fputs(text, stderr);
  // Without a debugger each text is a line of its own (a daemon's journal).
  const std::size_t length = std::strlen(text);
  // "abc" gets a newline and "abc\n" does not; the length test keeps an empty text from indexing
  // before its start.
  if (always && (length == 0 || text[length - 1] != '\n')) std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

void OutputDebugStringA(LPCSTR text) {
  if (text) WriteDebugText(text);
}

void OutputDebugStringW(LPCWSTR text) {
  if (text) WriteDebugText(Platform::Utf16ToUtf8(text).c_str());
}

namespace Platform {

void SetDebugTextsToStandardError(bool always) { g_debugTextsToStandardError = always; }

bool DebugTextsGoToStandardError() { return g_debugTextsToStandardError.load(std::memory_order_relaxed); }

__attribute__((noinline)) std::vector<void*> CaptureStackFrames(std::size_t skip, std::size_t maxFrames) {
  // Correct only while this function has a frame of its own; inlined, it would give the return
  // address of the function above.
  void* const caller = __builtin_return_address(0);
  // backtrace() fills a fixed array; grow it until the whole stack fits or the
  // limit is reached (room for this frame and one interposed above it).
  const std::size_t wanted = maxFrames + skip + 2;
  std::size_t size = 64;
  std::vector<void*> frames;
  for (;;) {
    const std::size_t ask = size < wanted ? size : wanted;
    frames.resize(ask);
    const int got = ::backtrace(frames.data(), static_cast<int>(ask));
    frames.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    // Fewer frames than asked for means the stack has ended. A full array may be cut off, so the
    // size doubles from 64 until it reaches wanted.
    if (frames.size() < ask || ask == wanted) break;
    size *= 2;
  }
  // Everything above the caller's frame goes: this function's, and that of
  // a backtrace() a sanitizer interposes.
  std::size_t first = 1;
  for (std::size_t i = 0; i < frames.size() && i < 3; ++i) {
    if (frames[i] == caller) {
      first = i;
      break;
    }
  }
  // With the caller at index 1 and skip 2, three entries go and the result starts at index 3.
  const std::size_t drop = first + skip;
  if (frames.size() <= drop) return {};
  frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(drop));
  if (frames.size() > maxFrames) frames.resize(maxFrames);
  return frames;
}

std::string DemangleName(const char* mangled) {
  if (!mangled) return {};
  int status = 0;
  // __cxa_demangle returns a buffer from malloc, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  if (status == 0 && out) return out.get();
  return mangled;
}

namespace {

std::string Hex(std::uintptr_t value) {
  // Room for "0x", the 16 digits of a 64-bit value and the terminator.
  char buf[2 + 16 + 1];
  std::snprintf(buf, sizeof(buf), "0x%zx", static_cast<std::size_t>(value));
  return buf;
}

}  // namespace

std::string DescribeStackFrame(const void* address) {
  const auto addr = reinterpret_cast<std::uintptr_t>(address);
  Dl_info info{};
  if (!::dladdr(address, &info) || !info.dli_fname) return Hex(addr);
  std::string module = info.dli_fname;
  const std::size_t slash = module.rfind('/');
  if (slash != std::string::npos) module.erase(0, slash + 1);
  if (info.dli_sname && info.dli_saddr) {
    return module + "!" + DemangleName(info.dli_sname) + "+" +
           Hex(addr - reinterpret_cast<std::uintptr_t>(info.dli_saddr));
  }
  return module + "+" + Hex(addr - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
}

}  // namespace Platform
