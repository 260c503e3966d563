// Bytes a pipe peer sends: split into frames, each payload opened plain and
// enciphered, hello payloads read for their session name.
#include <cstdint>
#include <span>

#include "pipe/PipeFrame.h"
#include "security/OrbAesBase64EnDecrypter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static OrbSecurity::OrbAesBase64EnDecrypter cipher("fuzz-key-0123456789abcdef");
  OrbPipe::FrameBuffer frames;
  // Two pieces, as reads cut the stream anywhere.
  frames.Append(data, size / 2);
  frames.Append(data + size / 2, size - size / 2);
  OrbPipe::PipeFrameHeader header;
  std::span<const BYTE> payload;
  for (int i = 0; i < 64 && frames.Front(header, payload) == OrbPipe::FrameBuffer::Cut::kFrame; ++i) {
    OrbPipe::OpenPayload(header, payload, nullptr);
    OrbPipe::OpenPayload(header, payload, &cipher);
    OrbPipe::SessionNameFromPayload(payload);
    frames.PopFront();
  }
  return 0;
}
