/*
 * Builds frames for sending and cuts received bytes back into frames. BuildFrame enciphers the
 * payload if asked and puts the header in front of it. On the receiving side bytes go through
 * Append, Front shows the first whole frame, OpenPayload yields its plain bytes and PopFront moves
 * on. Front copies no payload: its view points into the buffer and ends with the next Append or
 * PopFront.
 */
#include "pipe/PipeFrame.h"

#include <algorithm>

#include <atomic>
#include <chrono>
#include <cstring>

#include "security/OrbAesBase64EnDecrypter.h"

namespace OrbPipe {
namespace {

std::atomic<UINT32> g_maxFrameLength{64u << 20};

// Writes the low byte first whatever the host's byte order, and moves `out` past the value: a
// 32-bit 300 becomes 2C 01 00 00. The field's type sets the width.
template <class T>
void Put(BYTE*& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) *out++ = static_cast<BYTE>(static_cast<UINT64>(value) >> (8 * i));
}

template <class T>
T Get(const BYTE*& in) {
  UINT64 v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<UINT64>(*in++) << (8 * i);
  return static_cast<T>(v);
}

}  // namespace

// Relaxed order is enough because the cap guards no other data; a new value counts from the next
// Front.
UINT32 GetMaxFrameLength() { return g_maxFrameLength.load(std::memory_order_relaxed); }
void SetMaxFrameLength(UINT32 bytes) { g_maxFrameLength.store(bytes, std::memory_order_relaxed); }

UINT64 CurrentTimeMs() {
  using namespace std::chrono;
  return static_cast<UINT64>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Goes field by field since the struct may contain padding: 4 + 8 + 4 + 1 + 4 gives the 21 bytes.
// ReadFrameHeader must keep the same order and widths.
void WriteFrameHeader(const PipeFrameHeader& header, BYTE* out) {
  Put(out, header.command);
  Put(out, header.timeMs);
  Put(out, header.kind);
  Put(out, header.encrypted);
  Put(out, header.length);
}

PipeFrameHeader ReadFrameHeader(const BYTE* in) {
  PipeFrameHeader h;
  h.command = Get<UINT32>(in);
  h.timeMs = Get<UINT64>(in);
  h.kind = Get<UINT32>(in);
  h.encrypted = Get<UINT8>(in);
  h.length = Get<UINT32>(in);
  return h;
}

std::vector<BYTE> BuildFrame(const BYTE* data, UINT32 length, UINT32 kind, UINT32 command, UINT64 timeMs,
                             OrbSecurity::IOrbEnDecrypter* enDecrypter, bool encrypted) {
  // Declared outside the branch because `payload` points into it until the copy below.
  CStringA cipher;
  const BYTE* payload = data;
  if (data && enDecrypter && encrypted) {
    // The header is filled after this call, so it carries `timeMs` as Encrypt leaves it;
    // OpenPayload passes that time to Decrypt.
    cipher = enDecrypter->Encrypt(reinterpret_cast<const char*>(data), static_cast<int>(length), &timeMs);
    payload = reinterpret_cast<const BYTE*>(cipher.GetString());
    length = static_cast<UINT32>(cipher.GetLength());
  }
  // Null data gives a bare header, whatever length was passed.
  if (!payload) length = 0;
  std::vector<BYTE> frame(kFrameHeaderSize + length);
  PipeFrameHeader header{command, timeMs, kind, static_cast<UINT8>(encrypted ? 1 : 0), length};
  WriteFrameHeader(header, frame.data());
  if (length) std::memcpy(frame.data() + kFrameHeaderSize, payload, length);
  return frame;
}

std::vector<BYTE> HelloPayload(std::u16string_view sessionName) {
  std::vector<BYTE> out;
  // Two bytes per unit and two for the NUL: "ab" becomes 61 00 62 00 00 00.
  out.reserve(2 * sessionName.size() + 2);
  for (char16_t c : sessionName) {
    out.push_back(static_cast<BYTE>(c & 0xFF));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::u16string SessionNameFromPayload(std::span<const BYTE> payload) {
  std::u16string name;
  // An odd last byte is ignored: five bytes give at most two units.
  for (std::size_t i = 0; i + 1 < payload.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(payload[i] | (payload[i + 1] << 8));
    if (c == 0) break;
    name.push_back(c);
  }
  return name;
}

void FrameBuffer::Append(const BYTE* data, std::size_t size) {
  // Consumed bytes are dropped once they are the larger part of the buffer.
  if (m_start > 0 && m_start >= m_bytes.size() / 2) {
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_start));
    m_start = 0;
  }
  m_bytes.insert(m_bytes.end(), data, data + size);
}

FrameBuffer::Cut FrameBuffer::Front(PipeFrameHeader& header, std::span<const BYTE>& payload) const {
  if (Size() < kFrameHeaderSize) return Cut::kNeedMore;
  header = ReadFrameHeader(m_bytes.data() + m_start);
  const UINT32 cap = m_maxLength ? std::min(m_maxLength, GetMaxFrameLength()) : GetMaxFrameLength();
  // Checked before the payload is complete, so an oversized frame is refused on its header alone.
  // A length equal to the cap passes.
  if (header.length > cap) return Cut::kTooLong;
  // A 10-byte payload needs 31 bytes in all; with 25 the header is already filled in but `payload`
  // is untouched.
  if (Size() < kFrameHeaderSize + header.length) return Cut::kNeedMore;
  payload = std::span<const BYTE>(m_bytes.data() + m_start + kFrameHeaderSize, header.length);
  return Cut::kFrame;
}

void FrameBuffer::PopFront() {
  PipeFrameHeader header;
  std::span<const BYTE> payload;
  // Without a whole frame at the front nothing is removed.
  if (Front(header, payload) != Cut::kFrame) return;
  m_start += kFrameHeaderSize + header.length;
  if (m_start == m_bytes.size()) {
    m_bytes.clear();
    m_start = 0;
  }
}

// The flag must match whether an en/decrypter is held; any other combination leaves `ok` false.
// `ok` does not vouch for content: a null or empty result from Decrypt still gives true with empty
// bytes. Deciphered bytes live as long as `owned`, plain ones only as long as the caller's
// payload.
OpenedPayload OpenPayload(const PipeFrameHeader& header, std::span<const BYTE> payload,
                          OrbSecurity::IOrbEnDecrypter* enDecrypter) {
  OpenedPayload out;
  if (header.encrypted == 1 && enDecrypter) {
    UINT64 timeMs = header.timeMs;
    CStringA text(reinterpret_cast<const char*>(payload.data()), static_cast<int>(payload.size()));
    auto [buffer, length] = enDecrypter->Decrypt(text, &timeMs);
    out.owned.reset(buffer);
    out.ok = true;
    if (buffer && length > 0) out.bytes = std::span<const BYTE>(reinterpret_cast<const BYTE*>(buffer), length);
  } else if (header.encrypted == 0 && !enDecrypter) {
    out.ok = true;
    out.bytes = payload;
  }
  return out;
}

}  // namespace OrbPipe
