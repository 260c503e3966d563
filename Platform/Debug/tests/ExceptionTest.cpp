/*
 * Provokes real faults in child processes and checks what the unhandled exception filter receives.
 * Crash installs ReportingFilter and runs one fault; the filter prints a line to stderr, which the
 * death test matches as a regular expression along with the signal that ended the child. The
 * remaining tests run in the test process itself and check the filter exchange, the signal to code
 * mapping and context capture.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "Platform/Debug/Exception.h"

namespace {

// The filter writes what it saw to stderr with write(2) and ends the
// process: each case runs in a child of the test (a death test).
char g_line[256];

// Upper case without leading zeros or a terminator; 16 digits hold any 64-bit value, and 0 gives
// "0".
void WriteHex(char*& p, std::uint64_t v) {
  static const char digits[] = "0123456789ABCDEF";
  char tmp[16];
  int n = 0;
  do {
    tmp[n++] = digits[v & 0xF];
    v >>= 4;
  } while (v);
  while (n) *p++ = tmp[--n];
}

// Builds the line by hand because stdio is not async-signal-safe. data is the second exception
// parameter, the address touched in an access violation, or 0 when the record has no parameters.
LONG ReportingFilter(EXCEPTION_POINTERS* info) {
  char* p = g_line;
  const char head[] = "code=0x";
  for (const char* s = head; *s;) *p++ = *s++;
  WriteHex(p, info->ExceptionRecord->ExceptionCode);
  const char mid[] = " data=0x";
  for (const char* s = mid; *s;) *p++ = *s++;
  WriteHex(p, info->ExceptionRecord->NumberParameters ? info->ExceptionRecord->ExceptionInformation[1] : 0);
  const char pc[] = " pc_ok=";
  for (const char* s = pc; *s;) *p++ = *s++;
  *p++ = Platform::ContextInstructionPointer(*info->ContextRecord) ==
                 reinterpret_cast<DWORD64>(info->ExceptionRecord->ExceptionAddress)
             ? '1'
             : '0';
  *p++ = '\n';
  (void)!::write(2, g_line, static_cast<std::size_t>(p - g_line));
  return EXCEPTION_EXECUTE_HANDLER;
}

// Volatile, so the compiler can't see the zero or the null and must emit the real division and
// store.
volatile int g_zero = 0;
int* volatile g_null = nullptr;

void NullWrite() { *g_null = 1; }
void DivideByZero() {
  volatile int x = 10 / g_zero;
  (void)x;
}
void Trap() { __builtin_trap(); }
void Abort() { std::abort(); }
// Mapping an empty file succeeds, but touching a page wholly past its end raises SIGBUS rather
// than SIGSEGV. The open descriptor keeps the file usable after the unlink.
void BusError() {
  char path[] = "/tmp/kd-sigbus-XXXXXX";
  const int fd = ::mkstemp(path);
  ::unlink(path);
  volatile char* map = static_cast<volatile char*>(::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  volatile char c = map[0];  // beyond the end of the empty file
  (void)c;
}
// Each level takes at least 4096 bytes, so a usual 8 MiB stack is gone after about 2000 calls,
// long before the depth bound. The write after the call keeps the recursion from being turned into
// a loop.
void StackOverflow(int depth) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  if (depth < 1 << 30) StackOverflow(depth + 1);
  pad[1] = pad[0];
}
void OverflowStack() { StackOverflow(0); }

void Crash(void (*fault)()) {
  SetUnhandledExceptionFilter(ReportingFilter);
  fault();
}

class ExceptionFilterDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style starts the test program anew for each death test instead of only forking,
  // which matters where threads are involved.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

struct FaultCase {
  const char* name;
  void (*fault)();
  int signal;
  const char* expected;
};

// Bus error and stack overflow accept any hex address because it changes from run to run; the
// others have a fixed value.
TEST_F(ExceptionFilterDeathTest, EachSignalReachesTheFilterWithItsCode) {
  const FaultCase cases[] = {
      {"null write", NullWrite, SIGSEGV, "code=0xC0000005 data=0x0 pc_ok=1"},
      {"bus error", BusError, SIGBUS, "code=0xC0000006 data=0x[0-9A-F]+ pc_ok=1"},
      {"trap", Trap, SIGILL, "code=0xC000001D data=0x0 pc_ok=1"},
      {"integer division", DivideByZero, SIGFPE, "code=0xC0000094 data=0x0 pc_ok=1"},
      {"abort", Abort, SIGABRT, "code=0x40000015 data=0x0 pc_ok=1"},
      {"stack overflow", OverflowStack, SIGSEGV, "code=0xC0000005 data=0x[0-9A-F]+ pc_ok=1"},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(Crash(c.fault), ::testing::KilledBySignal(c.signal), c.expected);
  }
}

LONG ContinueSearch(EXCEPTION_POINTERS*) {
  const char text[] = "filter ran\n";
  (void)!::write(2, text, sizeof(text) - 1);
  return EXCEPTION_CONTINUE_SEARCH;
}

// The text proves that the filter ran, the SIGSEGV that the fault then took its default course.
TEST_F(ExceptionFilterDeathTest, ContinueSearchTakesTheDefaultAction) {
  EXPECT_EXIT(
      {
        SetUnhandledExceptionFilter(ContinueSearch);
        NullWrite();
      },
      ::testing::KilledBySignal(SIGSEGV), "filter ran");
}

// The pattern is anchored at both ends, so a second report line would fail the match.
TEST_F(ExceptionFilterDeathTest, OnlyOneThreadHandlesAtATime) {
  // Two threads fault together; the filter runs once.
  EXPECT_EXIT(
      {
        SetUnhandledExceptionFilter(ReportingFilter);
        std::thread other([] {
          // An alternate signal stack belongs to one thread; a new thread does not inherit it.
          Platform::InstallAlternateSignalStack();
          NullWrite();
        });
        NullWrite();
        other.join();
      },
      ::testing::KilledBySignal(SIGSEGV), "^code=0xC0000005 data=0x0 pc_ok=1\n$");
}

LONG g_seen = 0;
LONG Counting(EXCEPTION_POINTERS*) { return ++g_seen; }

// The filters are only compared here, not run. The last call also puts back the filter found at
// the start.
TEST(ExceptionFilter, SetAnswersThePreviousFilter) {
  const LPTOP_LEVEL_EXCEPTION_FILTER before = SetUnhandledExceptionFilter(Counting);
  EXPECT_EQ(SetUnhandledExceptionFilter(ReportingFilter), &Counting);
  EXPECT_EQ(SetUnhandledExceptionFilter(before), &ReportingFilter);
}

TEST(ExceptionCodes, FromSignals) {
  EXPECT_EQ(Platform::ExceptionCodeFromSignal(SIGFPE, FPE_FLTOVF), EXCEPTION_FLT_OVERFLOW);
  EXPECT_EQ(Platform::ExceptionCodeFromSignal(SIGFPE, FPE_INTDIV), EXCEPTION_INT_DIVIDE_BY_ZERO);
  EXPECT_EQ(Platform::ExceptionCodeFromSignal(SIGFPE, FPE_FLTDIV), EXCEPTION_FLT_DIVIDE_BY_ZERO);
  EXPECT_EQ(Platform::ExceptionCodeFromSignal(SIGILL, ILL_PRVOPC), EXCEPTION_PRIV_INSTRUCTION);
  // A signal that is not a fault maps to 0.
  EXPECT_EQ(Platform::ExceptionCodeFromSignal(SIGTERM, 0), 0u);
}

TEST(RtlCaptureContext, CapturesTheCallersStack) {
  CONTEXT context = {};
  RtlCaptureContext(&context);
  volatile int local = 0;
  const auto sp = Platform::ContextStackPointer(context);
  const auto here = reinterpret_cast<DWORD64>(&local);
  EXPECT_EQ(context.ContextFlags, static_cast<DWORD>(CONTEXT_FULL));
  // The distance is taken in whichever direction is positive, as the DWORD64 difference would
  // otherwise wrap; the local may lie on either side of the captured stack pointer.
  EXPECT_LT(sp > here ? sp - here : here - sp, 64u * 1024u);
  EXPECT_NE(Platform::ContextInstructionPointer(context), 0u);
}

}  // namespace
