// The frame of the local pipes: a 21-byte little-endian header and the
// payload. command u32 | timeMs u64 | kind u32 | encrypted u8 | length u32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Platform/Win32/Types.h"

namespace OrbSecurity {
class IOrbEnDecrypter;
}

namespace OrbPipe {

constexpr std::size_t kFrameHeaderSize = 21;
constexpr UINT32 kFrameKindData = 0;
constexpr UINT32 kFrameKindHello = 1;

struct PipeFrameHeader {
  UINT32 command = 0;
  UINT64 timeMs = 0;
  UINT32 kind = 0;
  UINT8 encrypted = 0;
  UINT32 length = 0;
};

// The largest payload a receiver collects; a frame that announces more drops
// the connection. 64 MiB unless set.
UINT32 GetMaxFrameLength();
void SetMaxFrameLength(UINT32 bytes);

// Milliseconds since 1970-01-01 UTC.
UINT64 CurrentTimeMs();

void WriteFrameHeader(const PipeFrameHeader& header, BYTE* out);
PipeFrameHeader ReadFrameHeader(const BYTE* in);

// One frame in one buffer. With an en/decrypter and data, the payload is the
// cipher text and `encrypted` is 1. `encrypted` says what the frame's flag
// is (the sender's choice: whether it holds an en/decrypter).
std::vector<BYTE> BuildFrame(const BYTE* data, UINT32 length, UINT32 kind, UINT32 command, UINT64 timeMs,
                             OrbSecurity::IOrbEnDecrypter* enDecrypter, bool encrypted);

// The hello payload: the name as UTF-16LE and one NUL unit.
std::vector<BYTE> HelloPayload(std::u16string_view sessionName);
// A hello payload read back: UTF-16LE up to the first NUL or the end.
std::u16string SessionNameFromPayload(std::span<const BYTE> payload);

// Bytes read but not yet cut into frames.
class FrameBuffer {
 public:
  enum class Cut { kFrame, kNeedMore, kTooLong };
  void Append(const BYTE* data, std::size_t size);
  // Whether a whole frame is at the front; its header and payload when so.
  Cut Front(PipeFrameHeader& header, std::span<const BYTE>& payload) const;
  // Removes the frame at the front.
  void PopFront();
  std::size_t Size() const { return m_bytes.size() - m_start; }
  // A cap of this buffer's own below the process-wide one (0: none).
  void SetMaxFrameLength(UINT32 bytes) { m_maxLength = bytes; }

 private:
  std::vector<BYTE> m_bytes;
  std::size_t m_start = 0;
  UINT32 m_maxLength = 0;
};

// The plain bytes of a received payload, decrypted when it came enciphered:
// empty `ok` when the frame must be dropped (enciphering mismatch).
struct OpenedPayload {
  bool ok = false;
  std::unique_ptr<char, void (*)(void*)> owned{nullptr, [](void* p) { ::operator delete(p); }};
  std::span<const BYTE> bytes;
};
OpenedPayload OpenPayload(const PipeFrameHeader& header, std::span<const BYTE> payload,
                          OrbSecurity::IOrbEnDecrypter* enDecrypter);

}  // namespace OrbPipe
