/*
 * Matches replies to requests over one channel. Send files an event in the table under a fresh id,
 * and the id travels as the frame's command. On the channel's reader thread OnReply finds the
 * entry by that id, stores a copy of the payload and sets the event. Transact and TakeReply then
 * pass the copy to the caller and drop the entry. The table lock guards the entries and is not
 * held while a frame is sent or a reply awaited.
 */
#include "pipe/PipeClient.h"

#include <new>

#include "Platform/Pipe/Pipe.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Error.h"
#include "pipe/PipeFrame.h"

namespace OrbPipe {
namespace {

class TableGuard {
 public:
  explicit TableGuard(CRITICAL_SECTION* section) : m_section(section) { EnterCriticalSection(m_section); }
  ~TableGuard() { LeaveCriticalSection(m_section); }

 private:
  CRITICAL_SECTION* m_section;
};

}  // namespace

PipeClient::PipeClient() { InitializeCriticalSection(&m_tableLock); }

PipeClient::~PipeClient() {
  // Ends the reader first, since its handler uses the table and the lock that are destroyed next.
  Close();
  DeleteCriticalSection(&m_tableLock);
}

UINT32 PipeClient::Connect(std::u16string pipeName, std::u16string sessionName, UINT32 waitMs,
                           std::shared_ptr<OrbSecurity::IOrbEnDecrypter> enDecrypter) {
  auto handler = [this](UINT32 command, std::u16string_view, std::span<const BYTE> payload) { OnReply(command, payload); };
  if (m_channel.Connect(pipeName, sessionName, handler, enDecrypter) == 0) return 0;
  const std::u16string path = u"\\\\.\\pipe\\" + pipeName;
  // Returns at once when no pipe of that name exists, whatever the time-out. Success reserves
  // nothing: another client may take the instance first, and the second Connect then returns its
  // own error.
  if (!WaitNamedPipeW(path.c_str(), waitMs)) return GetLastError();
  return m_channel.Connect(pipeName, sessionName, handler, enDecrypter);
}

void PipeClient::OnReply(UINT32 command, std::span<const BYTE> payload) {
  TableGuard guard(&m_tableLock);
  auto it = m_table.find(command);
  if (it == m_table.end()) return;  // no such request (any more)
  // The payload is valid only during this call, hence the copy. An empty reply still gets an
  // allocation that its taker must free.
  BYTE* copy = static_cast<BYTE*>(::operator new(payload.size()));
  if (!payload.empty()) std::copy(payload.begin(), payload.end(), copy);
  // A second reply under the same id replaces one that was not yet taken.
  if (it->second.replied) ::operator delete(it->second.reply);
  it->second.reply = copy;
  it->second.length = static_cast<UINT32>(payload.size());
  it->second.replied = true;
  // Set under the lock: a timed-out request closes its event under it.
  SetEvent(it->second.event);
}

UINT32 PipeClient::Send(const BYTE* data, UINT32 length, HANDLE* request, UINT32* id) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!event) return GetLastError();
  UINT32 requestId = 0;
  {
    TableGuard guard(&m_tableLock);
    // Ids from a counter; 0 and ids still pending are skipped.
    do {
      // After 4294967295 the counter wraps to 0, which is skipped, and 1 is tried next.
      requestId = m_nextId++;
    } while (requestId == 0 || m_table.count(requestId));
    // Filed before the frame is sent, because the reply may arrive before the channel's Send
    // returns.
    m_table[requestId] = Pending{event};
  }
  const UINT32 result = m_channel.Send(data, length, kFrameKindData, requestId);
  if (result != 0) {
    TableGuard guard(&m_tableLock);
    // Looked up again because Close may have removed the entry while the lock was free.
    auto it = m_table.find(requestId);
    if (it != m_table.end()) ForgetLocked(it);
    return result;
  }
  *request = event;
  if (id) *id = requestId;
  return 0;
}

UINT32 PipeClient::SendRequest(const BYTE* data, UINT32 length, HANDLE* request) {
  return Send(data, length, request, nullptr);
}

std::unordered_map<UINT32, PipeClient::Pending>::iterator PipeClient::FindLocked(HANDLE request) {
  // The table is keyed by id while callers hold the event, so this is a linear search.
  for (auto it = m_table.begin(); it != m_table.end(); ++it)
    if (it->second.event == request) return it;
  return m_table.end();
}

// Closes the event and frees a reply nobody took; the iterator is invalid afterwards.
void PipeClient::ForgetLocked(std::unordered_map<UINT32, Pending>::iterator it) {
  CloseHandle(it->second.event);
  if (it->second.replied) ::operator delete(it->second.reply);
  m_table.erase(it);
}

UINT32 PipeClient::TakeReply(HANDLE request, BYTE** reply, UINT32* replyLength) {
  TableGuard guard(&m_tableLock);
  auto it = FindLocked(request);
  // Called before the reply came, this returns the same code but leaves the request pending.
  if (it == m_table.end() || !it->second.replied) return ERROR_PIPE_REQUEST_GONE;
  *reply = it->second.reply;
  *replyLength = it->second.length;
  // The memory now belongs to the caller; clearing the mark keeps ForgetLocked from freeing it.
  it->second.replied = false;
  ForgetLocked(it);
  return 0;
}

void PipeClient::Abandon(HANDLE request) {
  TableGuard guard(&m_tableLock);
  auto it = FindLocked(request);
  if (it != m_table.end()) ForgetLocked(it);
}

UINT32 PipeClient::Transact(const BYTE* data, UINT32 length, BYTE** reply, UINT32* replyLength, UINT32 timeoutMs) {
  HANDLE request = nullptr;
  UINT32 id = 0;
  if (UINT32 error = Send(data, length, &request, &id)) return error;
  {
    TableGuard guard(&m_tableLock);
    if (!m_table.count(id)) return ERROR_PIPE_REQUEST_GONE;
  }
  // Waits without the lock, which OnReply needs to deliver the reply.
  const DWORD waited = WaitForSingleObject(request, timeoutMs);
  TableGuard guard(&m_tableLock);
  auto it = m_table.find(id);
  if (waited != WAIT_OBJECT_0) {
    // The request is given up: a late reply finds no entry and is dropped.
    if (it != m_table.end() && it->second.event == request) ForgetLocked(it);
    return waited;
  }
  if (it == m_table.end() || it->second.event != request) return ERROR_PIPE_REQUEST_GONE;
  *reply = it->second.reply;
  *replyLength = it->second.length;
  it->second.replied = false;
  ForgetLocked(it);
  return 0;
}

UINT32 PipeClient::Close() {
  // Must come before the lock: the reader may be waiting for the table in OnReply, and joining it
  // with the lock held would deadlock.
  m_channel.Disconnect();
  TableGuard guard(&m_tableLock);
  while (!m_table.empty()) ForgetLocked(m_table.begin());
  return 0;
}

}  // namespace OrbPipe
