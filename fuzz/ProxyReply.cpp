// What an HTTP or SOCKS5 proxy answers while a tunnel is set up (the first
// byte chooses the kind and whether credentials are offered).
#include <cstdint>

#include "OrbNetwork/Proxy.h"
#include "support/LoopbackPeer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzsupport::LoopbackPeer peer;
  if (size < 1) return 0;
  OrbNetwork::PROXY_INFO proxy;
  proxy.type = (data[0] & 1) ? "SOCKS5" : "HTTP";
  proxy.host = "127.0.0.1";
  proxy.port = peer.PortText().c_str();
  if (data[0] & 2) {
    proxy.user = "ann";
    proxy.password = "secret";
  }
  peer.SetReply(data + 1, size - 1);
  SOCKET s = proxy.Connect("target.localhost", "443");
  if (s != INVALID_SOCKET) closesocket(s);
  return 0;
}
