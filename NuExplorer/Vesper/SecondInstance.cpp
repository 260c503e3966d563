/*
 * Lets a program instance send a message over the main named pipe. One function sends a fixed
 * request in a binary archive form, the other the command line as raw UTF-16 text. Each connects,
 * sends one data frame and closes; only the command line's sender reports failure to its caller.
 */
#include "NuExplorer/Vesper/SecondInstance.h"

#include <string>

#include "OrbLog/OrbLog.h"
#include "pipe/PipeClient.h"
#include "pipe/PipeFrame.h"
#include "Platform/Win32/Error.h"

namespace Vesper {

namespace {

// Lowest byte first, whatever the machine's order: 101 becomes 65 00 00 00 in hex.
void AppendUInt32(std::vector<BYTE>& out, UINT32 value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

// The archive's string form: 0xFF and the Unicode marker 0xFFFE, then the
// length in the shortest of byte, word (after 0xFF) and double word (after
// 0xFFFF), then the characters as UTF-16LE.
void AppendArchiveString(std::vector<BYTE>& out, std::u16string_view text) {
  out.push_back(0xFF);
  out.push_back(0xFE);
  out.push_back(0xFF);
  const auto length = static_cast<UINT32>(text.size());
  // 0xFF announces a longer form, so a byte holds at most 254; a length of 300 is written FF 2C
  // 01.
  if (length < 0xFF) {
    out.push_back(static_cast<BYTE>(length));
  } else if (length < 0xFFFE) {
    out.push_back(0xFF);
    out.push_back(static_cast<BYTE>(length));
    out.push_back(static_cast<BYTE>(length >> 8));
  } else {
    // The first 0xFF ends the byte form, the next two are the word 0xFFFF that ends the word form.
    out.insert(out.end(), {0xFF, 0xFF, 0xFF});
    AppendUInt32(out, length);
  }
  for (char16_t c : text) {
    out.push_back(static_cast<BYTE>(c));
    out.push_back(static_cast<BYTE>(c >> 8));
  }
}

}  // namespace

std::vector<BYTE> BuildAntiDuplicatePayload() {
  std::vector<BYTE> payload;
  AppendUInt32(payload, 101);
  // 22 characters, so the payload is 4 + 3 + 1 + 44 = 52 bytes.
  AppendArchiveString(payload, u"ANTIDUPLICATE_OPENTRAY");
  return payload;
}

void SendAntiDuplicateRequest() {
  OrbPipe::PipeClient client;
  if (client.Connect(kMainPipeName, u"AntiDuplicate_", 0, nullptr) != 0) return;
  const std::vector<BYTE> payload = BuildAntiDuplicatePayload();
  client.m_channel.Send(payload.data(), static_cast<UINT32>(payload.size()), OrbPipe::kFrameKindData, 0);
  client.Close();
}

BOOL SendCommandLine(const CString& commandLine) {
  OrbPipe::PipeClient client;
  if (const UINT32 error = client.Connect(kMainPipeName, u"CommandLine_", 0, nullptr); error != 0) {
    OrbLogger(u"Error").Error("Failed to connect named pipe {} with error: {}", kMainPipeName, error);
    client.Close();
    return FALSE;
  }
  const auto* bytes = reinterpret_cast<const BYTE*>(commandLine.GetString());
  // In bytes, without the terminating null: the receiver must take the text's length from the
  // frame.
  const auto length = static_cast<UINT32>(commandLine.GetLength() * sizeof(char16_t));
  if (const UINT32 error = client.m_channel.Send(bytes, length, OrbPipe::kFrameKindData, 0); error != 0) {
    OrbLogger(u"Error").Error("Failed to write data to named pipe {} with error: {}", kMainPipeName, error);
    client.Close();
    return FALSE;
  }
  client.Close();
  return TRUE;
}

}  // namespace Vesper
