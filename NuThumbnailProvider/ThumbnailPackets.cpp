#include "NuThumbnailProvider/ThumbnailPackets.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"
#include "pipe/PipeClient.h"

namespace {

constexpr UINT32 kPipeBusy = 231;  // ERROR_PIPE_BUSY

}  // namespace

std::vector<BYTE> ThumbnailRequest(PacketType type, const std::function<void(CArchive&)>& body) {
  CMemFile file(1024);
  CArchive ar(&file, CArchive::store, 4096);
  ThumbnailProviderHeader header(type, 0);
  header.Serialize(ar);
  if (body) body(ar);
  ar.Close();
  const auto size = static_cast<size_t>(file.GetLength());
  BYTE* bytes = file.Detach();
  std::vector<BYTE> out(bytes, bytes + size);
  std::free(bytes);
  return out;
}

std::optional<std::vector<BYTE>> TransactWithMain(const std::vector<BYTE>& request, const std::u16string& session,
                                                  DWORD* error) {
  // Sixteen downloads ask at once: while every instance of the main pipe is
  // busy, each attempt waits for one to be free, within the request's time.
  OrbPipe::PipeClient client;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kThumbnailTransactTimeoutMs);
  UINT32 connected = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    connected = client.Connect(kThumbnailMainPipe, session, static_cast<UINT32>(std::max<long long>(left.count(), 1)),
                               nullptr);
    if (connected != kPipeBusy || std::chrono::steady_clock::now() >= deadline) break;
  }
  if (connected != 0) {
    if (error) *error = connected;
    return std::nullopt;
  }
  BYTE* reply = nullptr;
  UINT32 length = 0;
  const UINT32 sent = client.Transact(request.data(), static_cast<UINT32>(request.size()), &reply, &length,
                                      kThumbnailTransactTimeoutMs);
  client.Close();
  if (sent != 0) {
    if (error) *error = sent;
    return std::nullopt;
  }
  std::vector<BYTE> bytes(reply, reply + length);
  ::operator delete(reply);
  return bytes;
}

bool ReadThumbnailReply(std::span<const BYTE> reply, PacketType type, CObject* body, bool anyGoodStatus) {
  try {
    CMemFile file(const_cast<BYTE*>(reply.data()), static_cast<UINT>(reply.size()));
    CArchive ar(&file, CArchive::load, 4096);
    ThumbnailProviderHeader header;
    header.Serialize(ar);
    if (header.m_nType != static_cast<INT32>(type)) return false;
    if (anyGoodStatus ? header.m_nResult == -1 : header.m_nResult != 0) return false;
    body->Serialize(ar);
    return true;
  } catch (...) {
    return false;
  }
}
