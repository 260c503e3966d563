/*
 * Holds the outcome of one request: flags, last error, body and completion signal, with status and
 * headers for HTTP. ResetResult readies the object for a request by choosing where the body goes:
 * memory, a file or a progress callback. SetCompletionEvent later signals the end, which
 * WaitForCompletion turns into a wait code. Wait, GetBody and GetBodyLength are built on that
 * wait, so a reset must come before each reuse.
 */
#include "OrbNetwork/SessionResult.h"

#include <cstdlib>

#include "OrbCommon/PathUtil.h"
#include "OrbNetwork/NetLog.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/File.h"

namespace OrbNetwork {

using Detail::Log;

CSessionResult::CSessionResult() : m_hCompletionEvent(WSACreateEvent()), m_hFile(INVALID_HANDLE_VALUE) {}

// The body is freed only while the result owns it: a caller's buffer and one already taken are
// left alone.
CSessionResult::~CSessionResult() {
  if (!m_bCallerBuffer && !m_bBufferTaken) std::free(m_pBody);
  m_pBody = nullptr;
  if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
  if (m_hCompletionEvent) WSACloseEvent(m_hCompletionEvent);
}

DWORD CSessionResult::ResetResult() {
  m_dwFlags = 0;
  m_dwLastError = 0;
  m_llBodyLength = 0;
  if (!m_pfnProgress && m_strFilePath.IsEmpty()) {
    if (!m_bCallerBuffer) {
      m_llCapacity = kInitialBodyCapacity;
      // A body still owned is resized back to the initial capacity; a taken one belongs to its
      // taker, so a new block is allocated instead.
      if (m_pBody && !m_bBufferTaken) {
        char* grown = static_cast<char*>(std::realloc(m_pBody, static_cast<size_t>(m_llCapacity)));
        if (grown) {
          m_pBody = grown;
        } else {
          // A failed realloc leaves the old block allocated, so it is freed here.
          std::free(m_pBody);
          m_pBody = nullptr;
        }
      } else {
        m_pBody = static_cast<char*>(std::malloc(static_cast<size_t>(m_llCapacity)));
      }
      if (!m_pBody) m_llCapacity = 0;
    }
    if (m_hFile != INVALID_HANDLE_VALUE) {
      CloseHandle(m_hFile);
      m_hFile = INVALID_HANDLE_VALUE;
    }
  } else {
    if (!m_bCallerBuffer && !m_bBufferTaken) std::free(m_pBody);
    m_pBody = nullptr;
    m_llCapacity = 0;
    if (!m_strFilePath.IsEmpty()) {
      if (m_hFile != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
      }
      OrbCommon::CreateDirectories(OrbCommon::GetPathPart(m_strFilePath, 3));
      m_hFile = CreateFileW(m_strFilePath.GetString(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
      if (m_hFile == INVALID_HANDLE_VALUE) {
        m_dwLastError = GetLastError();
        Log(Detail::kTagError, u"Error: ERROR_NETWORK_CREATEFILE(%d), FilePath: %s, %s in %s %d", m_dwLastError,
            m_strFilePath.GetString(), NET_LOG_WHERE("OrbNetwork::CSessionResult::ResetResult"));
        return ERROR_NETWORK_CREATEFILE;
      }
    }
  }
  // A limit of 0 means the default, which then stays set for later resets.
  if (m_llMaxBodySize == 0) m_llMaxBodySize = kDefaultMaxBodySize;
  m_bBufferTaken = FALSE;
  WSAResetEvent(m_hCompletionEvent);
  m_completion.Reset();
  m_bCompleted = FALSE;
  return 0;
}

void CSessionResult::SetCompletionEvent() {
  Log(Detail::kTagNetwork, u"%s - SessionResult: %p", u"OrbNetwork::CSessionResult::SetCompletionEvent", this);
  // The caller helping the manager leaves its help on the tell and then
  // waits for the event, so it never returns (and reuses the result) before
  // both are done.
  m_completion.Tell();
  WSASetEvent(m_hCompletionEvent);
}

DWORD CSessionResult::WaitForCompletion(DWORD milliseconds) {
  if (IResultWaitHost* host = m_pWaitHost.load(std::memory_order_acquire))
    return host->WaitForResult(*this, milliseconds);
  // A failed wait is also reported as WAIT_TIMEOUT.
  return WaitForSingleObject(m_hCompletionEvent, milliseconds) == WAIT_OBJECT_0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

DWORD CHTTPSessionResult::ResetResult() {
  DWORD r = CSessionResult::ResetResult();
  m_dwStatus = 0;
  m_strHeaders.Empty();
  m_strLocation.Empty();
  return r;
}

DWORD CHTTPSessionResult::Wait(int milliseconds) {
  // Zero polls: the status comes back at once, 0 if none has arrived since the reset.
  if (milliseconds == 0) return m_dwStatus;
  // -1 becomes 0xFFFFFFFF, which is INFINITE.
  DWORD r = WaitForCompletion(static_cast<DWORD>(milliseconds));
  if (r == WAIT_OBJECT_0) return m_bCompleted ? m_dwStatus : 0;
  if (r == WAIT_TIMEOUT) m_dwFlags |= ERROR_NETWORK_TIMEOUT;
  return 0;
}

char* CHTTPSessionResult::GetBody() {
  if (!m_strFilePath.IsEmpty() || m_pfnProgress) return nullptr;
  if (WaitForCompletion(INFINITE) != WAIT_OBJECT_0) return nullptr;
  // m_bBufferTaken is not set here, so a later ResetResult may still move or free this memory.
  return m_pBody;
}

// Blocks without limit; -1 means the wait failed, while 0 is an empty body.
INT64 CHTTPSessionResult::GetBodyLength() {
  if (WaitForCompletion(INFINITE) != WAIT_OBJECT_0) return -1;
  return m_llBodyLength;
}

}  // namespace OrbNetwork
