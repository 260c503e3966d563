// Failures nothing handles, for the crash handler: an exception and a stack
// overflow, on the main window's thread or on a thread of their own.
#include <stdexcept>
#include <thread>

#include "NuExplorer/UnitTest/BuiltInCases.h"
#include "NuExplorer/UnitTest/MainWindowCalls.h"
#include "OrbLog/OrbLog.h"

namespace UnitTest {

namespace {

[[noreturn]] void RaiseUnhandled() { throw std::runtime_error("crash test"); }

// Each frame keeps a buffer the compiler cannot drop, and the call is not
// in tail position.
[[gnu::noinline]] int Recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  return Recurse(depth + 1) + frame[0];
}

void OverflowTheStack() { Recurse(0); }

std::u16string OnMainThread(void (*failure)()) {
  const MainWindowCalls calls = GetMainWindowCalls();
  if (!calls.test || !calls.test(failure)) OrbLogger(u"Test").Error("Failed to execute test function.");
  return u"Test Done";
}

std::u16string OnStdThread(void (*failure)()) {
  std::thread thread(failure);
  thread.join();
  return u"Test Done";
}

}  // namespace

std::u16string CrashOnMainThreadCase() { return OnMainThread(&RaiseUnhandled); }
std::u16string CrashOnStdThreadCase() { return OnStdThread(&RaiseUnhandled); }
std::u16string StackOverflowOnMainThreadCase() { return OnMainThread(&OverflowTheStack); }
std::u16string StackOverflowOnStdThreadCase() { return OnStdThread(&OverflowTheStack); }

}  // namespace UnitTest
