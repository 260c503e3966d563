// A response to the blocking request from a server: into memory, into the
// caller's small buffer, or for a HEAD request (the first byte chooses).
#include <cstdint>
#include <cstdlib>

#include "OrbNetwork/SimpleHttpRequest.h"
#include "support/LoopbackPeer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzsupport::LoopbackPeer peer;
  static const CStringA url = ("http://127.0.0.1:" + peer.PortText() + "/fuzz").c_str();
  if (size < 1) return 0;
  BYTE small[64];
  NetworkLibrary::HttpRequestOptions options;
  options.redirectsLeft = 0;  // one connection at a time to the peer
  options.maxBodySize = 1 << 20;
  options.connectTimeoutMs = 2000;
  options.ioTimeoutMs = 2000;
  if (data[0] & 1) {
    options.buffer = small;
    options.bufferSize = sizeof(small);
  }
  if (data[0] & 2) options.method = "HEAD";
  peer.SetReply(data + 1, size - 1);
  INT64 length = 0;
  BYTE* body = NetworkLibrary::SendHttpRequest(url, &length, &options);
  if (body && body != small) std::free(body);
  return 0;
}
