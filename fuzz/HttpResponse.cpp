// An HTTP response as a server sends it, fed to the engine's incremental
// parser in pieces of a size the first byte chooses, then the close.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "OrbNetwork/HTTPSession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace OrbNetwork;
  if (size < 1) return 0;
  const size_t piece = data[0] % 64 + 1;
  const bool head = (data[0] & 0x40) != 0;
  ++data;
  --size;
  auto session = std::make_unique<CHTTPSession>(1);
  auto result = std::make_unique<CHTTPSessionResult>();
  session->m_strMethod = head ? "HEAD" : "GET";
  session->m_pResult = result.get();
  result->ResetResult();
  for (size_t at = 0; at < size;) {
    const size_t room = kReceiveBufferSize - session->m_dwReceived;
    const size_t n = std::min({piece, size - at, room});
    if (n == 0) return 0;  // the engine ends a connection whose buffer it cannot empty
    std::memcpy(session->m_receiveBuffer + session->m_dwReceived, data + at, n);
    session->m_dwReceived += static_cast<DWORD>(n);
    at += n;
    if (session->OnRecv() != 0) return 0;
  }
  session->OnClose();
  return 0;
}
