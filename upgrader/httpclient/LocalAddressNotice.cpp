/*
 * Keeps the listener in an atomic pointer and the last reported address behind a mutex, so several
 * threads may report at once.
 */
#include "upgrader/httpclient/LocalAddressNotice.h"

#include <atomic>
#include <mutex>

#include "upgrader/httpclient/CookieStore.h"

namespace {

std::atomic<ILocalAddressListener*> g_listener{nullptr};

struct LastAddress {
  std::mutex lock;
  std::string address;
};

LastAddress& TheLastAddress() {
  static LastAddress last;
  return last;
}

}  // namespace

void SetLocalAddressListener(ILocalAddressListener* listener) { g_listener.store(listener); }

void NotifyLocalAddress(const std::string& address, const std::string& url) {
  ILocalAddressListener* listener = g_listener.load();
  // Returns before the address is stored, so one seen without cookies or a listener can still be
  // reported later.
  if (address.empty() || listener == nullptr || !HasCookies()) return;
  {
    LastAddress& last = TheLastAddress();
    std::lock_guard<std::mutex> guard(last.lock);
    if (address == last.address) return;
    last.address = address;
  }
  // Called with the lock released, so the listener may itself call ClearLastLocalAddress.
  listener->OnLocalAddressChanged(address, url);
}

void ClearLastLocalAddress() {
  LastAddress& last = TheLastAddress();
  std::lock_guard<std::mutex> guard(last.lock);
  last.address.clear();
}
