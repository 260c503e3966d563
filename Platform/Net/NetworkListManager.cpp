/*
 * Answers connectivity questions from ConnectivityMonitor and passes its changes on to advised
 * sinks. The manager holds its one connection point as a member and the two share a single
 * reference count, so a client holding either keeps both alive. Advise starts a monitor for the
 * first sink, and Unadvise stops it with the last. A change travels from the monitor's thread
 * through Deliver, which copies the list of advices under m_lock, into each advice's post, whose
 * closure calls the sink on the advising thread. Sinks are called and released with m_lock free.
 */
#include "Platform/Net/NetworkListManager.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Platform/WebView/ThreadPost.h"

const CLSID CLSID_NetworkListManager = {0xdcb00c01, 0x570f, 0x4a9b, {0x8d, 0x69, 0x19, 0x9f, 0xdb, 0xa5, 0x72, 0x3b}};
const IID IID_INetworkListManager = {0xdcb00000, 0x570f, 0x4a9b, {0x8d, 0x69, 0x19, 0x9f, 0xdb, 0xa5, 0x72, 0x3b}};
const IID IID_INetworkListManagerEvents = {0xdcb00001, 0x570f, 0x4a9b, {0x8d, 0x69, 0x19, 0x9f, 0xdb, 0xa5, 0x72, 0x3b}};
const IID IID_IConnectionPointContainer = {0xb196b284, 0xbab4, 0x101a, {0xb6, 0x9c, 0x00, 0xaa, 0x00, 0x34, 0x1d, 0x07}};
const IID IID_IConnectionPoint = {0xb196b286, 0xbab4, 0x101a, {0xb6, 0x9c, 0x00, 0xaa, 0x00, 0x34, 0x1d, 0x07}};

namespace {

// Either bit is enough: an IPv6 internet route alone makes get_IsConnectedToInternet true, while
// local network bits alone make just get_IsConnected true.
constexpr DWORD kInternetBits = NLM_CONNECTIVITY_IPV4_INTERNET | NLM_CONNECTIVITY_IPV6_INTERNET;

// One advised sink. Its closures run on the advising thread, which alone
// reads and clears `sink`.
struct Advice {
  // Holds the reference that QueryInterface gave in Advise; Unadvise, the point's destructor or a
  // failed Advise gives it back.
  INetworkListManagerEvents* sink = nullptr;
  Platform::WebView::ThreadPost post;
};

class EventsPoint final : public IConnectionPoint {
 public:
  explicit EventsPoint(IConnectionPointContainer* container) : m_container(container) {}
  ~EventsPoint() override;

  // Part of its manager: the manager's references.
  ULONG AddRef() override { return m_container->AddRef(); }
  ULONG Release() override { return m_container->Release(); }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    static const QITAB table[] = {QITABENT(EventsPoint, IConnectionPoint), {nullptr, nullptr}};
    return QISearch(this, table, iid, object);
  }
  HRESULT GetConnectionInterface(IID* iid) override {
    if (!iid) return E_POINTER;
    *iid = IID_INetworkListManagerEvents;
    return S_OK;
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override {
    if (!container) return E_POINTER;
    m_container->AddRef();
    *container = m_container;
    return S_OK;
  }

  HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
    if (!sink || !cookie) return E_POINTER;
    *cookie = 0;
    void* events = nullptr;
    if (FAILED(sink->QueryInterface(IID_INetworkListManagerEvents, &events)) || !events)
      return CONNECT_E_CANNOTCONNECT;
    auto advice = std::make_shared<Advice>();
    advice->sink = static_cast<INetworkListManagerEvents*>(events);
    std::unique_lock<std::mutex> hold(m_lock);
    if (!m_monitor) {
      // Started with m_lock held: a change the new thread reports at once waits in Deliver until
      // the advice below is in the map, so the first sink does not miss it.
      m_monitor = Platform::ConnectivityMonitor::Start([this](DWORD bits) { Deliver(bits); });
      if (!m_monitor) {
        // The sink's Release is foreign code that may call back into this point, and m_lock is not
        // recursive, so the lock is let go first.
        hold.unlock();
        advice->post.Close();
        advice->sink->Release();
        return CONNECT_E_CANNOTCONNECT;
      }
    }
    *cookie = ++m_lastCookie;
    m_advices.emplace(*cookie, std::move(advice));
    return S_OK;
  }

  HRESULT Unadvise(DWORD cookie) override {
    // Both are moved out under the lock and disposed of after it. Of two calls with the same
    // cookie, the second finds nothing and gets CONNECT_E_NOCONNECTION.
    std::shared_ptr<Advice> advice;
    std::unique_ptr<Platform::ConnectivityMonitor> stopped;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      auto found = m_advices.find(cookie);
      if (found == m_advices.end()) return CONNECT_E_NOCONNECTION;
      advice = std::move(found->second);
      m_advices.erase(found);
      if (m_advices.empty()) stopped = std::move(m_monitor);
    }
    // The monitor's thread takes the lock to deliver: it is joined outside.
    stopped.reset();
    // Queued deliveries are dropped unrun; later ones cannot be posted.
    advice->post.Close();
    std::exchange(advice->sink, nullptr)->Release();
    return S_OK;
  }

 private:
  // On the monitor's thread.
  void Deliver(DWORD bits) {
    std::vector<std::shared_ptr<Advice>> advices;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      for (const auto& [cookie, advice] : m_advices) advices.push_back(advice);
    }
    // One unadvised meanwhile has closed its post: nothing reaches it.
    for (const auto& advice : advices)
      advice->post.Post([advice, bits] {
        if (advice->sink) advice->sink->ConnectivityChanged(bits);
      });
  }

  // Not counted: a reference from the member to its owner would keep the shared count from
  // reaching zero.
  IConnectionPointContainer* m_container;  // owns this point
  // Guards the three members below.
  std::mutex m_lock;
  std::map<DWORD, std::shared_ptr<Advice>> m_advices;
  // Raised before use, so the first cookie is 1; 0 is what an Advise that cannot connect leaves in
  // the caller's variable.
  DWORD m_lastCookie = 0;
  // Between calls, set exactly while m_advices has an entry.
  std::unique_ptr<Platform::ConnectivityMonitor> m_monitor;
};

// The manager's last reference goes: sinks still advised are released here.
EventsPoint::~EventsPoint() {
  // Goes first, which joins its thread, so no Deliver can walk the map or post while the sinks are
  // let go. With that thread gone and no references left, the lock is not needed.
  m_monitor.reset();
  for (auto& [cookie, advice] : m_advices) {
    advice->post.Close();
    if (advice->sink) std::exchange(advice->sink, nullptr)->Release();
  }
}

class NetworkListManager final : public INetworkListManager, public IConnectionPointContainer {
 public:
  NetworkListManager() = default;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    static const QITAB table[] = {
        QITABENT(NetworkListManager, INetworkListManager),
        QITABENT(NetworkListManager, IConnectionPointContainer),
        {nullptr, nullptr},
    };
    return QISearch(this, table, iid, object);
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

  HRESULT GetConnectivity(NLM_CONNECTIVITY* connectivity) override {
    if (!connectivity) return E_POINTER;
    *connectivity = Platform::ConnectivityMonitor::CurrentConnectivity();
    return S_OK;
  }
  HRESULT get_IsConnectedToInternet(VARIANT_BOOL* connected) override {
    if (!connected) return E_POINTER;
    *connected = (Platform::ConnectivityMonitor::CurrentConnectivity() & kInternetBits) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT get_IsConnected(VARIANT_BOOL* connected) override {
    if (!connected) return E_POINTER;
    *connected = Platform::ConnectivityMonitor::CurrentConnectivity() != NLM_CONNECTIVITY_DISCONNECTED ? VARIANT_TRUE
                                                                                                       : VARIANT_FALSE;
    return S_OK;
  }

  HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) override {
    if (!point) return E_POINTER;
    *point = nullptr;
    if (!(iid == IID_INetworkListManagerEvents)) return CONNECT_E_NOCONNECTION;
    // Counts on the manager, so the caller may release the manager and keep the point.
    m_point.AddRef();
    *point = &m_point;
    return S_OK;
  }

 private:
  ~NetworkListManager() override = default;

  std::atomic<ULONG> m_refs{1};
  // The point's constructor just stores the pointer, so passing this before the manager is fully
  // built does no harm.
  EventsPoint m_point{this};
};

}  // namespace

namespace Platform {
INetworkListManager* NewNetworkListManager() { return new NetworkListManager; }
}  // namespace Platform
