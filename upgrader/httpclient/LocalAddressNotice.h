// Tells an optional listener when the local network address that transfers
// use changes while cookies are held.
#pragma once

#include <string>

class ILocalAddressListener {
 public:
  virtual ~ILocalAddressListener() = default;
  virtual void OnLocalAddressChanged(const std::string& address, const std::string& url) = 0;
};

// The listener (not owned); null removes it.
void SetLocalAddressListener(ILocalAddressListener* listener);
// Calls the listener, on the calling thread, when cookies are held, a
// listener is installed and the address is not empty and differs from the
// one last reported; reports from several threads call it once per change.
void NotifyLocalAddress(const std::string& address, const std::string& url);
// Forgets the address last reported.
void ClearLastLocalAddress();
