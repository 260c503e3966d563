/*
 * Checks stack frame capture and naming, demangling, debugger detection and debug output against
 * the real process. Two exported functions serve as known symbols, and a forked child gives a
 * process whose tracer the test controls. Cases that need an untraced process skip themselves when
 * a tracer is attached.
 */
#include <gtest/gtest.h>

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <typeinfo>

#include "Platform/Debug/Debug.h"

// Exported (the programs link with -rdynamic), so dladdr can name it.
// 64 bytes of body, so that an offset inside it still belongs to it.
__attribute__((noinline)) void KdDebugTestMarker(int) { asm volatile(".fill 64, 1, 0x90"); }

// The empty asm after the call keeps it from becoming a tail call, so this function still has a
// frame of its own to be found as frames[0].
__attribute__((noinline)) std::vector<void*> KdDebugTestCapture() {
  auto frames = Platform::CaptureStackFrames();
  asm volatile("");
  return frames;
}

namespace {

TEST(StackFrame, NamesModuleFunctionAndOffset) {
  auto* fn = reinterpret_cast<const char*>(&KdDebugTestMarker);
  EXPECT_EQ(Platform::DescribeStackFrame(fn + 0x12), "Platform_Debug_tests!KdDebugTestMarker(int)+0x12");
  EXPECT_EQ(Platform::DescribeStackFrame(fn), "Platform_Debug_tests!KdDebugTestMarker(int)+0x0");
}

TEST(StackFrame, AddressOutsideEveryModuleIsHex) {
  EXPECT_EQ(Platform::DescribeStackFrame(reinterpret_cast<const void*>(0x10)), "0x10");
}

TEST(StackFrame, CaptureStartsAtTheCaller) {
  const auto frames = KdDebugTestCapture();
  ASSERT_GE(frames.size(), 2u);
  // A prefix test, since the return address offset depends on the code generated.
  EXPECT_EQ(Platform::DescribeStackFrame(frames[0]).rfind("Platform_Debug_tests!KdDebugTestCapture()+0x", 0), 0u)
      << Platform::DescribeStackFrame(frames[0]);
}

// All captures are made from this one function, so the depth is the same and the sizes can be
// compared. A skip beyond the depth gives an empty list.
TEST(StackFrame, CaptureHonoursSkipAndLimit) {
  const auto all = Platform::CaptureStackFrames();
  ASSERT_GE(all.size(), 3u);
  const auto skipped = Platform::CaptureStackFrames(1);
  EXPECT_EQ(skipped.size(), all.size() - 1);
  EXPECT_EQ(Platform::CaptureStackFrames(0, 2).size(), 2u);
  EXPECT_TRUE(Platform::CaptureStackFrames(all.size() + 5).empty());
}

TEST(Demangle, TypeAndSymbolNames) {
  EXPECT_EQ(Platform::DemangleName(typeid(int).name()), "int");
  EXPECT_NE(Platform::DemangleName(typeid(std::u16string).name()).find("basic_string<char16_t"), std::string::npos);
  // 17 is the length of the name that follows and the final i stands for int.
  EXPECT_EQ(Platform::DemangleName("_Z17KdDebugTestMarkeri"), "KdDebugTestMarker(int)");
  EXPECT_EQ(Platform::DemangleName("plain_c_name"), "plain_c_name");
}

// Runs the check in a forked child, optionally traced by this process, and
// answers its exit code. The child makes only plain system calls.
int DebuggerPresentInChild(bool traced) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // PTRACE_TRACEME makes the parent the tracer. Exit code 3 keeps a failed request apart from
    // the answers 0 and 1, and _exit leaves the parent's copied stdio buffers unflushed.
    if (traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(3);
    ::_exit(IsDebuggerPresent() ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) == pid) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Death by signal 11 gives 111, clear of the child's own exit codes.
    if (WIFSIGNALED(status)) return 100 + WTERMSIG(status);
    // A traced child stops on a signal and would hang the wait; it is resumed with the signal
    // dropped.
    if (WIFSTOPPED(status)) ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  }
  return -1;
}

TEST(Debugger, PresenceFollowsTheTracer) {
  EXPECT_EQ(DebuggerPresentInChild(true), 1);
  if (IsDebuggerPresent()) GTEST_SKIP() << "the test itself runs under a tracer";
  EXPECT_EQ(DebuggerPresentInChild(false), 0);
}

TEST(Debugger, OutputOnlyWhileAttached) {
  if (IsDebuggerPresent()) GTEST_SKIP() << "the test itself runs under a tracer";
  testing::internal::CaptureStderr();
  OutputDebugStringA("narrow\n");
  OutputDebugStringW(u"wide\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
