/*
 * Tests the table that maps HANDLE values to shared kernel objects. An object is registered, found
 * again by handle and type, and has its Close run through CloseHandle, after which the value is
 * dead. Counters held outside the objects show how often Close ran, even once the objects are
 * gone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/Handle.h"

namespace {

// Reports through a pointer, so the counter has to outlive every handle to the object. It is
// atomic because the threaded test closes from several threads at once.
struct Counted : Platform::KernelObject {
  std::atomic<int>* closes;
  explicit Counted(std::atomic<int>* c) : closes(c) {}
  BOOL Close() override {
    ++*closes;
    return TRUE;
  }
};

// Exists only as a wrong type to ask for.
struct OtherKind : Platform::KernelObject {};

}  // namespace

TEST(HandleTable, CloseDispatchesOnceAndHandleDies) {
  std::atomic<int> closes{0};
  HANDLE h = Platform::RegisterHandle(std::make_shared<Counted>(&closes));
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_NE(Platform::LookupHandleAs<Counted>(h), nullptr);
  EXPECT_EQ(Platform::LookupHandleAs<OtherKind>(h), nullptr);  // kind is checked

  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(Platform::LookupHandle(h), nullptr);

  SetLastError(0);
  EXPECT_FALSE(CloseHandle(h));  // a second close is an error
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(closes, 1);
}

TEST(HandleTable, NullInvalidAndUnknownHandlesAreRefused) {
  for (HANDLE h : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE,
                   reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(0x7ffff0))}) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(Platform::LookupHandle(h), nullptr);
  }
  EXPECT_EQ(Platform::RegisterHandle(nullptr), nullptr);
}

// Close runs once per handle, not once per object, hence the count of 2. Closing one handle leaves
// the other usable.
TEST(HandleTable, OneObjectMayHaveSeveralHandles) {
  std::atomic<int> closes{0};
  auto object = std::make_shared<Counted>(&closes);
  HANDLE a = Platform::RegisterHandle(object);
  HANDLE b = Platform::RegisterHandle(object);
  EXPECT_NE(a, b);
  EXPECT_TRUE(CloseHandle(a));
  EXPECT_EQ(Platform::LookupHandle(b), object);
  EXPECT_TRUE(CloseHandle(b));
  EXPECT_EQ(closes, 2);
}

TEST(HandleTable, ConcurrentUseGivesDistinctHandles) {
  const std::size_t before = Platform::OpenHandleCount();
  std::atomic<int> closes{0};
  constexpr int kThreads = 8, kEach = 500;
  std::vector<std::vector<HANDLE>> issued(kThreads);
  std::vector<std::thread> threads;
  // Each thread writes only to its own vector in issued, which was sized beforehand, so no lock is
  // needed.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        HANDLE h = Platform::RegisterHandle(std::make_shared<Counted>(&closes));
        issued[t].push_back(h);
        // Closing every odd one at once mixes removals with registrations, giving the table a
        // chance to hand out a freed value again.
        if (i % 2) {
          EXPECT_TRUE(CloseHandle(h));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<HANDLE> all;
  for (auto& v : issued) all.insert(v.begin(), v.end());
  // 8 * 500 = 4000 distinct values, although 2000 of them were closed during the run.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));  // never reused
  // Closes the even ones that the threads left open.
  for (auto& v : issued)
    for (std::size_t i = 0; i < v.size(); i += 2) EXPECT_TRUE(CloseHandle(v[i]));
  EXPECT_EQ(closes, kThreads * kEach);
  EXPECT_EQ(Platform::OpenHandleCount(), before);
}
