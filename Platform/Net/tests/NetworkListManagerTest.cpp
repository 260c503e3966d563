// The network list manager over the routing table: what it refuses, and,
// in a network namespace of the test's own (root), an advised sink hearing
// the changes on the thread that advised it, from that thread's loop.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Net/NetworkListManager.h"
#include "Platform/Shell/Com.h"
#include "Platform/Sync/ThreadId.h"
#include "Platform/Window/MessageQueue.h"
#include "testsupport/Child.h"
#include "testsupport/Privileged.h"

namespace {

using namespace std::chrono_literals;

class Sink final : public INetworkListManagerEvents {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_INetworkListManagerEvents) {
      *object = static_cast<INetworkListManagerEvents*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT ConnectivityChanged(NLM_CONNECTIVITY bits) override {
    std::lock_guard<std::mutex> hold(lock);
    seen.push_back({bits, GetCurrentThreadId()});
    changed.notify_all();
    return S_OK;
  }
  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, 60s, [&] { return seen.size() >= count; });
  }
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<NLM_CONNECTIVITY, DWORD>> seen;
};

struct Manager {
  Manager() {
    EXPECT_EQ(CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                               reinterpret_cast<void**>(&manager)),
              S_OK);
    EXPECT_EQ(manager->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    EXPECT_EQ(container->FindConnectionPoint(IID_INetworkListManagerEvents, &point), S_OK);
  }
  ~Manager() {
    point->Release();
    container->Release();
    manager->Release();
  }
  INetworkListManager* manager = nullptr;
  IConnectionPointContainer* container = nullptr;
  IConnectionPoint* point = nullptr;
};

TEST(NetworkListManager, RefusesWhatItCannotConnect) {
  Manager m;
  IConnectionPoint* other = reinterpret_cast<IConnectionPoint*>(1);
  EXPECT_EQ(m.container->FindConnectionPoint(IID_IUnknown, &other), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(other, nullptr);
  IID iid{};
  EXPECT_EQ(m.point->GetConnectionInterface(&iid), S_OK);
  EXPECT_TRUE(iid == IID_INetworkListManagerEvents);
  // A sink without the events interface.
  auto* plain = new IUnknown;
  DWORD cookie = 7;
  EXPECT_EQ(m.point->Advise(plain, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(plain->Release(), 0u);
  EXPECT_EQ(m.point->Unadvise(12345), CONNECT_E_NOCONNECTION);
  // Without route events nothing can be advised.
  Platform::ConnectivityMonitor::SetEnabled(false);
  auto* sink = new Sink;
  EXPECT_EQ(m.point->Advise(sink, &cookie), CONNECT_E_CANNOTCONNECT);
  Platform::ConnectivityMonitor::SetEnabled(true);
  EXPECT_EQ(sink->Release(), 0u);
}

TEST(NetworkListManager, AnAdvisedSinkHearsChangesOnItsOwnThreadUntilUnadvised) {
  if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("a network namespace needs root");
  const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(home, 0);
  ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << errno;
  auto ip = [](std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    testsupport::Child child;
    ASSERT_TRUE(child.Start({.argv = args})) << child.Describe();
    ASSERT_EQ(child.Wait(60s), 0) << child.Describe();
  };
  ip({"link", "set", "lo", "up"});
  Sink* sink = new Sink;
  std::promise<DWORD> advised;
  std::atomic<bool> unadvised{false};
  std::thread listener([&] {
    Manager m;
    DWORD cookie = 0;
    ASSERT_EQ(m.point->Advise(sink, &cookie), S_OK);
    advised.set_value(GetCurrentThreadId());
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    unadvised = m.point->Unadvise(cookie) == S_OK;
  });
  auto listening = advised.get_future();
  ASSERT_EQ(listening.wait_for(60s), std::future_status::ready);
  const DWORD listenerId = listening.get();
  VARIANT_BOOL connected = VARIANT_TRUE;
  {
    Manager m;
    EXPECT_EQ(m.manager->get_IsConnectedToInternet(&connected), S_OK);
    EXPECT_EQ(connected, VARIANT_FALSE);
  }
  ip({"route", "add", "default", "dev", "lo"});
  ASSERT_TRUE(sink->WaitFor(1));
  {
    Manager m;
    EXPECT_EQ(m.manager->get_IsConnectedToInternet(&connected), S_OK);
    EXPECT_EQ(connected, VARIANT_TRUE);
  }
  PostThreadMessageW(listenerId, WM_QUIT, 0, 0);
  listener.join();
  EXPECT_TRUE(unadvised);
  {
    std::lock_guard<std::mutex> hold(sink->lock);
    ASSERT_EQ(sink->seen.size(), 1u);
    EXPECT_EQ(sink->seen[0].first, NLM_CONNECTIVITY_IPV4_INTERNET);
    EXPECT_EQ(sink->seen[0].second, listenerId);
  }
  // Released by the unadvice: the test's reference is the last.
  EXPECT_EQ(sink->Release(), 0u);
  EXPECT_EQ(::setns(home, CLONE_NEWNET), 0) << errno;
  ::close(home);
}

}  // namespace
