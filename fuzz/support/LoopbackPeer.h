// A peer on 127.0.0.1 for fuzz targets whose input comes over a socket: each
// accepted connection is sent the bytes of the current input, its end is
// signalled, and what the client sends is read and dropped until it closes
// (so that no reset takes bytes the client has not read yet). One
// connection at a time; the peer lives as long as the fuzzing process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace fuzzsupport {

class LoopbackPeer {
 public:
  LoopbackPeer();
  int Port() const { return m_port; }
  std::string PortText() const { return std::to_string(m_port); }
  // The bytes every following connection is sent.
  void SetReply(const uint8_t* data, size_t size);

 private:
  void Serve();

  int m_listener = -1;
  int m_port = 0;
  std::mutex m_lock;
  std::string m_reply;
};

}  // namespace fuzzsupport
