// The caller-owned result of one HTTP request: completion event, status,
// header block, redirect target, body (in memory, in a file or handed to a
// callback), error flags and the last system error.
#pragma once

#include <atomic>

#include "OrbNetwork/NetworkFlags.h"
#include "Platform/MFC/CString.h"
#include "Platform/Net/IoCompletionPort.h"
#include "Platform/Win32/Types.h"

namespace OrbNetwork {

class CSession;

// Phases of the progress callback.
enum : DWORD {
  PROGRESS_PHASE_DATA = 0,      // a piece of the body
  PROGRESS_PHASE_COMPLETE = 1,  // the response is complete (no bytes)
  PROGRESS_PHASE_ERROR = 2,     // failure; the flags come in `length`
};

// Called on a worker thread, one call at a time per session; the return
// value is not used.
using PROGRESS_CALLBACK = int (*)(CSession* session, INT64 offset, const char* data, DWORD length, DWORD phase);

// Progress of one file transfer, polled by its owner.
class CTransferState {
 public:
  explicit CTransferState(ULONG_PTR owner = 0) : m_owner(owner) {}
  virtual ~CTransferState() = default;

  void Store(INT64 transferred, LONG finished, LONG direction) {
    m_llTransferred = transferred;
    m_lFinished = finished;
    m_lDirection = direction;
  }

  ULONG_PTR m_owner;
  std::atomic<INT64> m_llTransferred{0};
  std::atomic<LONG> m_lFinished{0};   // 1 once the file transfer is over
  std::atomic<LONG> m_lDirection{0};  // 1 upload (reading the file), 0 download
};

class CSessionResult;

// Where a caller waits for its result: the manager that carries the
// request, which has the caller work for it meanwhile. It outlives the
// waits on the results it took requests for.
class IResultWaitHost {
 public:
  // WAIT_OBJECT_0 once the result is signalled, else WAIT_TIMEOUT.
  virtual DWORD WaitForResult(CSessionResult& result, DWORD milliseconds) = 0;

 protected:
  ~IResultWaitHost() = default;
};

constexpr INT64 kDefaultMaxBodySize = 0x10000000;  // 256 MiB
constexpr INT64 kInitialBodyCapacity = 0x20000;    // 128 KiB

class CSessionResult {
 public:
  CSessionResult();
  virtual ~CSessionResult();
  CSessionResult(const CSessionResult&) = delete;
  CSessionResult& operator=(const CSessionResult&) = delete;

  // Prepares for a request: 0, or ERROR_NETWORK_CREATEFILE when the download
  // file cannot be created (the event is then left as it was).
  virtual DWORD ResetResult();
  void SetCompletionEvent();
  // Until the completion event is signalled: WAIT_OBJECT_0, else
  // WAIT_TIMEOUT. Through the manager that carries the request when there
  // is one.
  DWORD WaitForCompletion(DWORD milliseconds);

  HANDLE m_hCompletionEvent;
  PROGRESS_CALLBACK m_pfnProgress = nullptr;
  char* m_pBody = nullptr;  // malloc'ed unless the caller's or taken over
  INT64 m_llBodyLength = 0;
  CTransferState* m_pTransferState = nullptr;  // the caller's
  HANDLE m_hFile;
  CString m_strFilePath;
  INT64 m_llCapacity = 0;
  INT64 m_llMaxBodySize = 0;
  // The waiting caller adds ERROR_NETWORK_TIMEOUT while the request may
  // still complete.
  std::atomic<DWORD> m_dwFlags{0};
  DWORD m_dwLastError = 0;
  BOOL m_bCallerBuffer = FALSE;  // m_pBody and m_llCapacity are the caller's
  BOOL m_bBufferTaken = FALSE;   // the caller took m_pBody over
  BOOL m_bCompleted = FALSE;
  // Set by the manager that takes the request; told before the event is set.
  std::atomic<IResultWaitHost*> m_pWaitHost{nullptr};
  // The completion key of the session that carries the request (set with
  // the host): a waiting caller is woken for that session's packets first.
  std::atomic<ULONG_PTR> m_waitKey{0};
  // Its socket once the request has one: a waiting caller waits on it.
  std::atomic<HANDLE> m_waitSocket{nullptr};
  Platform::PortHelpSlot m_completion;
};

class CHTTPSessionResult : public CSessionResult {
 public:
  CHTTPSessionResult() = default;
  ~CHTTPSessionResult() override = default;

  DWORD ResetResult() override;

  // The status once the request has ended with a complete response, else 0;
  // a time-out adds ERROR_NETWORK_TIMEOUT. 0 milliseconds answers at once.
  DWORD Wait(int milliseconds);
  // The memory body after the request (null for a file or callback body).
  char* GetBody();
  // The body length after the request; -1 when the wait fails.
  INT64 GetBodyLength();

  CStringA m_strHeaders;
  CStringA m_strLocation;
  BOOL m_bErrorBodyToMemory = FALSE;
  DWORD m_dwStatus = 0;
};

}  // namespace OrbNetwork
