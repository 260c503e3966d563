#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Net/tests/support/PortCompletion.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Win32/NtStatus.h"

namespace {

using Platform::Testing::Completion;
using Platform::Testing::NextCompletion;

}  // namespace

TEST(CompletionPort, PostedPacketsCarryKeyBytesAndOverlapped) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_NE(port, nullptr);
  OVERLAPPED ov{};
  ASSERT_TRUE(PostQueuedCompletionStatus(port, 1, 0x1234, nullptr));
  ASSERT_TRUE(PostQueuedCompletionStatus(port, 77, 0x5678, &ov));
  Completion a = NextCompletion(port);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.bytes, 1u);
  EXPECT_EQ(a.key, 0x1234u);
  EXPECT_EQ(a.overlapped, nullptr);
  OVERLAPPED_ENTRY entries[4];
  ULONG removed = 0;
  ASSERT_TRUE(GetQueuedCompletionStatusEx(port, entries, 4, &removed, 1000, FALSE));
  ASSERT_EQ(removed, 1u);
  EXPECT_EQ(entries[0].lpCompletionKey, 0x5678u);
  EXPECT_EQ(entries[0].lpOverlapped, &ov);
  EXPECT_EQ(entries[0].dwNumberOfBytesTransferred, 77u);

  // A posted packet leaves its OVERLAPPED as it is, through either call:
  // the structure may already carry the next operation.
  ov.Internal = STATUS_PENDING;
  ov.InternalHigh = 5;
  ASSERT_TRUE(PostQueuedCompletionStatus(port, 9, 0x9, &ov));
  ASSERT_TRUE(PostQueuedCompletionStatus(port, 9, 0x9, &ov));
  EXPECT_EQ(NextCompletion(port).overlapped, &ov);
  ASSERT_TRUE(GetQueuedCompletionStatusEx(port, entries, 4, &removed, 1000, FALSE));
  EXPECT_EQ(ov.Internal, static_cast<ULONG_PTR>(STATUS_PENDING));
  EXPECT_EQ(ov.InternalHigh, 5u);

  Completion timeout = NextCompletion(port, 20);
  EXPECT_FALSE(timeout.ok);
  EXPECT_EQ(timeout.error, WAIT_TIMEOUT);
  EXPECT_EQ(timeout.overlapped, nullptr);
  EXPECT_TRUE(CloseHandle(port));
}

TEST(CompletionPort, ClosingWakesEveryWaiterWithAbandonedWait) {
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  constexpr int kWorkers = 6;
  std::atomic<int> woken{0};
  std::vector<std::thread> workers;
  std::vector<DWORD> errors(kWorkers);
  for (int i = 0; i < kWorkers; ++i) {
    workers.emplace_back([&, i] {
      Completion c = NextCompletion(port, INFINITE);
      errors[i] = c.ok ? 0 : c.error;
      ++woken;
    });
  }
  ASSERT_TRUE(Platform::WaitForIdlePortWorkers(port, kWorkers, 10000));
  EXPECT_EQ(woken.load(), 0);
  CloseHandle(port);
  for (auto& t : workers) t.join();
  for (DWORD e : errors) EXPECT_EQ(e, static_cast<DWORD>(ERROR_ABANDONED_WAIT_0));
  // A worker that arrives after the close ends the same way.
  Completion late = NextCompletion(port, INFINITE);
  EXPECT_FALSE(late.ok);
  EXPECT_EQ(late.error, static_cast<DWORD>(ERROR_ABANDONED_WAIT_0));
}
