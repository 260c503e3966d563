/*
 * Builds request packets, exchanges them with the main program over its pipe and reads the typed
 * replies. TransactWithMain uses the calling thread's kept connection when a KeptMainPipe lives on
 * that thread, and otherwise opens and closes one of its own. The kept connection is found through
 * thread-local variables, so threads share no connection and need no lock here.
 */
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
  // Flushes the archive's 4096-byte buffer into the file; the length taken next would otherwise
  // miss the tail.
  ar.Close();
  const auto size = static_cast<size_t>(file.GetLength());
  // Detach hands over the malloc'ed buffer, hence the free after the copy.
  BYTE* bytes = file.Detach();
  std::vector<BYTE> out(bytes, bytes + size);
  std::free(bytes);
  return out;
}

namespace {

// The connection a thread keeps to the main program, when it keeps one.
thread_local OrbPipe::PipeClient* t_kept = nullptr;
thread_local bool t_keptConnected = false;

// Connects within the request's time, waiting for a free instance while
// every one is busy (sixteen downloads ask at once).
UINT32 ConnectToMain(OrbPipe::PipeClient& client, const std::u16string& session) {
  // One deadline covers all tries. Each gets only the time left, at least 1 ms, and an error other
  // than a busy pipe is returned at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kThumbnailTransactTimeoutMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const UINT32 connected = client.Connect(kThumbnailMainPipe, session,
                                            static_cast<UINT32>(std::max<long long>(left.count(), 1)), nullptr);
    if (connected != kPipeBusy || std::chrono::steady_clock::now() >= deadline) return connected;
  }
}

}  // namespace

// Registers the client for the current thread only, so the object must be made and destroyed on
// the thread whose requests it serves, and one at a time there. Connecting is left to the first
// request.
KeptMainPipe::KeptMainPipe() : m_client(std::make_unique<OrbPipe::PipeClient>()) {
  t_kept = m_client.get();
  t_keptConnected = false;
}

KeptMainPipe::~KeptMainPipe() {
  t_kept = nullptr;
  t_keptConnected = false;
  m_client->Close();
}

std::optional<std::vector<BYTE>> TransactWithMain(const std::vector<BYTE>& request, const std::u16string& session,
                                                  DWORD* error) {
  OrbPipe::PipeClient own;
  OrbPipe::PipeClient& client = t_kept ? *t_kept : own;
  BYTE* reply = nullptr;
  UINT32 length = 0;
  UINT32 sent = 0;
  // A kept connection the main program has closed since fails at once: it
  // is made afresh, once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Remembers whether this try runs on an older connection, because only then can a failure mean
    // that the connection went stale in the meantime.
    const bool reused = t_kept && t_keptConnected;
    if (!reused) {
      if (const UINT32 connected = ConnectToMain(client, session); connected != 0) {
        client.Close();
        if (error) *error = connected;
        return std::nullopt;
      }
      if (t_kept) t_keptConnected = true;
    }
    sent = client.Transact(request.data(), static_cast<UINT32>(request.size()), &reply, &length,
                           kThumbnailTransactTimeoutMs);
    if (sent == 0) break;
    client.Close();
    if (t_kept) t_keptConnected = false;
    // A failure on a fresh connection is final. So is a time-out, which would otherwise cost up to
    // another 10 seconds of waiting.
    if (!reused || sent == WAIT_TIMEOUT) break;
  }
  if (!t_kept) client.Close();
  if (sent != 0) {
    if (error) *error = sent;
    return std::nullopt;
  }
  std::vector<BYTE> bytes(reply, reply + length);
  ::operator delete(reply);
  return bytes;
}

// The body is read only after type and status have passed. A status of 3 is accepted with
// anyGoodStatus and refused without it. When reading the body throws, it may be left partly
// filled.
bool ReadThumbnailReply(std::span<const BYTE> reply, PacketType type, CObject* body, bool anyGoodStatus) {
  try {
    // The cast is harmless because the archive only loads from this memory.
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
