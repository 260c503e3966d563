// The read pipeline: 1 MiB blocks of a file from the read cache, a direct
// ranged GET or a range session that streams the file in 4 MiB windows,
// pausing after each until a reader asks for the next.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveHost.h"
#include "NuExplorer/FileManager/FileData.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/FileManager/PendingSession.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "OrbNetwork/Session.h"
#include "OrbNetwork/SessionResult.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Tick.h"

namespace {

// Serves slices of 1 MiB blocks. GetFileData looks in the cache, then joins or starts a range
// session for the window around the block, and falls back to a single ranged GET. A session's
// bytes arrive in GetFileDataProgress, which cuts them into blocks and commits these to the node's
// list and the read cache; the waiting reader then copies from the cache. Locks are taken in a
// fixed order: the node's pending lock before a session's, and the cache's lock before a node's
// list lock.
constexpr INT64 kMiB = 0x100000;
// Windows are counted from a session's first byte. The first block of a file is left to the direct
// GET, so they begin at 1, 5, 9 MiB and so on.
constexpr INT64 kWindow = 0x400000;
// Sent as the last byte of a session's range, so one request runs to the end of the file whatever
// its size.
constexpr INT64 kRangeEnd = 0x7FFFFFFFFFFFFFFF;
// Counted per node, and soft: when none of the node's sessions is paused, a new one is added
// beyond the limit.
constexpr INT64 kSessionLimit = 16;
constexpr DWORD kAccessDenied = 4023;

// A failure is logged as a mere warning while the cached network state says offline.
const char16_t* ErrorOrWarn() { return NetworkLibrary::IsNetworkAvailableCached() ? u"Error" : u"Warn"; }

// Copies bytes [offset, offset + length) of the block into dest; the bytes
// copied (fewer at the end of a short block).
DWORD CopyOut(const CFileData* block, INT64 offset, BYTE* dest, DWORD length) {
  // Guards the subtraction below: an offset past the end would give a negative count, which the
  // cast turns into a huge length.
  if (offset >= block->m_Size) return 0;
  // For a block of 1000 bytes, offset 900 and length 300 give min(300, 100) = 100 bytes.
  const DWORD count = static_cast<DWORD>(std::min<INT64>(length, block->m_Size - offset));
  std::memcpy(dest, block->m_pData + offset, count);
  return count;
}

// Gets memory for a full block, even if the file's last one needs less. Each time malloc fails,
// the read cache is asked to lower its capacity and the allocation is tried again; null comes back
// once ReduceCapacity refuses.
BYTE* AllocateBlockBuffer(CDrive* drive) {
  for (;;) {
    if (auto* bytes = static_cast<BYTE*>(std::malloc(kMiB))) return bytes;
    OrbCommon::WriteLog(u"Error", u"malloc failed. m_LRUList TotalSize:%I64d, MaxSize:%I64d",
                        drive->m_LRUList.GetTotal(), drive->m_LRUList.GetCapacity());
    if (!drive->m_LRUList.ReduceCapacity()) {
      OrbCommon::WriteLog(u"Error", u"Out of Memory, %s in %s %d", u"CDrive::GetFileDataProgress", ORB_LOG_WHERE);
      return nullptr;
    }
  }
}

// A block never committed is in no list: it goes without touching its node.
void DropPartialBlock(CPendingSession* session) {
  if (CFileData* block = session->m_pCurrentBlock) {
    block->m_pNode = nullptr;
    delete block;
  }
  // Cleared so that a second call does nothing: a broken chunk that is also the terminal one comes
  // through here twice.
  session->m_pCurrentBlock = nullptr;
}

}  // namespace

// Publishes a block in two steps: in the node's list, where GetFileDataInCache finds it, and in
// the read cache, which limits how long it lives. Position, size and data must be set before.
void CDrive::CommitBlock(CNode* node, CFileData* block) {
  {
    // The inner scope frees this lock before Insert. GetFileDataInCache takes the cache's lock
    // first and this one second, so holding it across Insert could deadlock.
    OrbCommon::CLockGuard guard(&node->m_ListLock);
    if (!node->m_pList) node->m_pList = new CObList(10);
    node->m_pList->AddTail(block);
  }
  // The read cache takes the block; it may evict others of this node, which
  // takes the node's list lock after its own.
  m_LRUList.Insert(block);
}

// Here pos must be the exact start of a block. The found flag is kept apart from the byte count,
// because a hit also returns 0 when offset lies at or past the end of a short block.
DWORD CDrive::GetFileDataInCache(CNode* node, INT64 pos, INT64 offset, BYTE* dest, DWORD length, bool* found) {
  *found = false;
  // The cache's lock keeps the block from being evicted while it is copied.
  OrbCommon::CLockGuard cacheGuard(m_LRUList.Lock());
  OrbCommon::CLockGuard guard(&node->m_ListLock);
  if (!node->m_pList) return 0;
  for (POSITION at = node->m_pList->GetTailPosition(); at;) {
    auto* block = static_cast<CFileData*>(node->m_pList->GetPrev(at));
    if (block->m_Position != pos) continue;
    *found = true;
    return CopyOut(block, offset, dest, length);
  }
  return 0;
}

// Fetches one block with a request of its own, copies the slice out, and then shares the block
// with later readers through CommitBlock.
bool CDrive::GetFileDataDirect(CNode* node, INT64 pos, INT64 offset, BYTE* dest, DWORD length) {
  const INT64 size = static_cast<INT64>(node->GetFileSize());
  // This also keeps blockSize below from being zero or negative.
  if (pos >= size) {
    OrbCommon::WriteLog(u"Error", u"Path: %s, pFD->m_Position: %I64d, pFD->m_Size: %I64d",
                        node->m_ClientPath.GetString(), pos, static_cast<INT64>(0));
    return false;
  }
  // The last block is cut to the file: size 2.5 MiB and pos 2 MiB give 0.5 MiB. The range includes
  // its last byte, hence the - 1 in the request.
  const INT64 blockSize = std::min(kMiB, size - pos);
  int got = 0;
  char* bytes = m_pServerManager ? m_pServerManager->GET(node->m_ClientPath, &got, pos, pos + blockSize - 1) : nullptr;
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"Read", u"\tServer RangeGet Path: %s, Range: %I64d-%I64d", node->m_ClientPath.GetString(),
                        pos, pos + blockSize - 1);
  // A short body would serve zeros or garbage as file content.
  if (!bytes || got != blockSize) {
    std::free(bytes);
    const std::uint32_t error = bytes ? kServerShortBody : GetServerLastError();
    OrbCommon::WriteLog(error == kServerRangeFailedRecently ? u"Warn" : u"Error",
                        u"Path: %s, pFD->m_pData is NULL, pFD->m_Position: %I64d, Len: %d, pFD->m_Size: %I64d",
                        node->m_ClientPath.GetString(), pos, got, blockSize);
    if (error == kAccessDenied) ShowAlert(23);
    return false;
  }
  // The block takes over the buffer that GET returned, so it is not freed separately from here on.
  auto* block = new CFileData;
  block->m_Position = pos;
  block->m_Size = blockSize;
  block->m_pData = reinterpret_cast<BYTE*>(bytes);
  block->m_pNode = node;
  // Copied while the block is still only this thread's.
  if (CopyOut(block, offset, dest, length) != std::min<INT64>(length, blockSize - offset)) {
    delete block;
    return false;
  }
  // Once committed, the block can be evicted by another thread, so the log line below uses pos and
  // blockSize and not the block.
  CommitBlock(node, block);
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"Read", u"\t[Return] File Data Start Position: %I64d, Size: %I64d", pos, blockSize);
  return true;
}

// Finds the session whose current window holds pos, waking it if it is paused, or creates one. The
// caller gets a hold on it and must return that through ReleaseListReference. Null means that no
// session will bring the block: it was delivered already, it is the file's last one, or the
// request could not be started. The caller passes a pos that is a multiple of 1 MiB and not 0,
// which the start calculation below relies on.
CPendingSession* CDrive::FindOrStartSession(CNode* node, INT64 pos) {
  CPendingSession* chosen = nullptr;
  bool created = false;
  bool covered = false;
  {
    OrbCommon::CLockGuard guard(&node->m_PendingLock);
    if (!node->m_pPendingSessions) node->m_pPendingSessions = new CObList(10);
    CObList* list = node->m_pPendingSessions;
    // Seconds become milliseconds to compare with GetTickCount. Without a server manager this is
    // 86,400,000, which fits a DWORD.
    const DWORD lifetime =
        1000u * static_cast<DWORD>(m_pServerManager ? m_pServerManager->GetPendingSessionLifetime() : 86400);
    for (POSITION at = list->GetHeadPosition(); at && !chosen;) {
      // GetNext moves the walk on, so the entry's own position is kept for RemoveAt, and removing
      // it does not upset the walk.
      POSITION here = at;
      auto* session = static_cast<CPendingSession*>(list->GetNext(at));
      // The unsigned subtraction survives the wrap of the tick counter: paused at 0xFFFFFF00 and
      // seen at 0x100, a session has rested for 0x200, or 512, ms.
      if (session->m_nState == PSS_PENDING && GetTickCount() - session->m_dwPauseTick > lifetime) {
        OrbCommon::WriteLog(u"Pending",
                            u"PendingSession Delete - ClientPath: %s, From: %I64dMB, State: %d, SessionID: %d, "
                            u"PendingSessionCount: %d",
                            node->m_ClientPath.GetString(), session->m_llFrom / kMiB, session->m_nState.load(), 0,
                            static_cast<int>(list->GetCount()));
        list->RemoveAt(here);
        session->Finish();
        CPendingSession::ReleaseListReference(session);
        continue;
      }
      OrbCommon::CLockGuard sessionGuard(&session->m_lock);
      // A block this session delivered after the caller missed it in the
      // cache: no new download for it.
      if (session->m_nState != PSS_ERROR && pos >= session->m_llFrom && pos < session->m_llCurrent) covered = true;
      // The window being filled, or the next one if the session paused on a boundary. With
      // m_llFrom 5 MiB and m_llCurrent 11 MiB, 6 % 4 leaves 2 and the window is 9 to 13 MiB. A
      // reader further ahead is not served by this session, even while it is running.
      const INT64 window = session->m_llCurrent - ((session->m_llCurrent - session->m_llFrom) % kWindow);
      if (pos < window || pos >= window + kWindow) continue;
      const std::int32_t state = session->m_nState;
      if (state == PSS_PENDING) {
        // The event still carries the signal of the last pause; left set, the reader would not
        // sleep until the new window arrives. It is cleared before the transfer resumes, so a
        // signal from the callback is not wiped out.
        ResetEvent(session->m_hEvent);
        session->m_nState = PSS_DOWNLOADING;
        if (session->m_pSession) session->m_pSession->ChangeState(0);
        session->m_dwPauseTick = 0;
      } else if (state != PSS_DOWNLOADING) {
        continue;
      }
      OrbCommon::WriteLog(u"Pending",
                          u"PendingSession Reuse - ClientPath: %s, From: %I64dMB, Start: %I64dMB, State: %d, "
                          u"SessionID: %d, PendingSessionCount: %d",
                          node->m_ClientPath.GetString(), session->m_llFrom / kMiB, pos / kMiB, state, 0,
                          static_cast<int>(list->GetCount()));
      chosen = session;
    }
    if (!chosen) {
      // GetFileData looks in the cache once more after this and fetches the block directly if it
      // is gone.
      if (covered) return nullptr;
      if (pos + kMiB >= static_cast<INT64>(node->GetFileSize())) return nullptr;  // the last block goes direct
      // Makes room by ending the session that has been paused longest. Running ones are passed
      // over, since readers may be waiting for them.
      while (list->GetCount() >= kSessionLimit) {
        POSITION oldest = nullptr;
        DWORD oldestTick = 0;
        for (POSITION at = list->GetHeadPosition(); at;) {
          POSITION here = at;
          auto* session = static_cast<CPendingSession*>(list->GetNext(at));
          if (session->m_nState != PSS_PENDING) continue;
          // The signed difference orders ticks across the wrap: 0xFFFFFFF0 against 0x10 gives -32,
          // so the first is older.
          if (!oldest || static_cast<LONG>(session->m_dwPauseTick - oldestTick) < 0) {
            oldest = here;
            oldestTick = session->m_dwPauseTick;
          }
        }
        if (!oldest) {
          OrbCommon::WriteLog(u"Error", u"All PendingSession are downloading - ClientPath: %s",
                              node->m_ClientPath.GetString());
          break;
        }
        auto* session = static_cast<CPendingSession*>(list->GetAt(oldest));
        OrbCommon::WriteLog(u"Pending",
                            u"PendingSession Discard - ClientPath: %s, From: %I64dMB, State: %d, SessionID: %d, "
                            u"PendingSessionCount: %d",
                            node->m_ClientPath.GetString(), session->m_llFrom / kMiB, session->m_nState.load(), 0,
                            static_cast<int>(list->GetCount()));
        list->RemoveAt(oldest);
        session->Finish();
        CPendingSession::ReleaseListReference(session);
      }
      // Aligns the start to the windows at 1, 5, 9 MiB. For pos 7 MiB, (7 - 1) % 4 is 2, so the
      // session starts at 5 MiB and brings the blocks at 5 and 6 MiB on the way.
      const INT64 from = pos - ((pos - kMiB) % kWindow);
      chosen = new CPendingSession(m_pServerManager, node->m_ClientPath, from, kRangeEnd);
      list->AddTail(chosen);
      created = true;
      OrbCommon::WriteLog(u"Pending",
                          u"PendingSession Create - ClientPath: %s, From: %I64dMB, FileSize: %I64d, "
                          u"PendingSessionCount: %d",
                          node->m_ClientPath.GetString(), from / kMiB, static_cast<INT64>(node->GetFileSize()),
                          static_cast<int>(list->GetCount()));
    }
    // The reader's own hold: the session may leave the list while it waits.
    chosen->Retain();
  }
  if (created) {
    // Started outside the node's lock: readers of other windows go on.
    if (!m_pServerManager ||
        !m_pServerManager->GET(chosen->m_strClientPath, &CDrive::GetFileDataProgress, chosen, chosen->m_llFrom,
                               kRangeEnd)) {
      {
        // The session was listed before the request, so another reader may have joined it; the
        // error state and the event let that reader go. This lock is released before the node's is
        // taken, which keeps the lock order.
        OrbCommon::CLockGuard sessionGuard(&chosen->m_lock);
        chosen->m_nState = PSS_ERROR;
        SetEvent(chosen->m_hEvent);
      }
      {
        OrbCommon::CLockGuard guard(&node->m_PendingLock);
        // The list's reference is dropped only if the session is still listed. Whoever took it out
        // earlier has dropped that reference already.
        if (node->m_pPendingSessions)
          if (POSITION at = node->m_pPendingSessions->Find(chosen)) {
            node->m_pPendingSessions->RemoveAt(at);
            CPendingSession::ReleaseListReference(chosen);
          }
      }
      // The download never started: its reference goes here.
      CPendingSession::ReleaseDownloadReference(chosen);
      // Returns the hold taken with Retain above.
      CPendingSession::ReleaseListReference(chosen);
      return nullptr;
    }
  }
  return chosen;
}

// The slice must stay inside the block that starts at pos. True means that dest holds every byte
// of it that lies in the file.
bool CDrive::GetFileData(CNode* node, INT64 pos, INT64 offset, BYTE* dest, DWORD length) {
  bool found = false;
  const DWORD cached = GetFileDataInCache(node, pos, offset, dest, length, &found);
  // The expected count stops at the end of the file: size 2.5 MiB, pos 2 MiB, offset 0.25 MiB and
  // length 0.75 MiB make 0.25 MiB. A cached block that yields another count fails the read.
  if (found) return cached == std::min<INT64>(length, static_cast<INT64>(node->GetFileSize()) - pos - offset);
  // The first block bypasses the sessions, so reading just the head of a file does not open a long
  // download.
  CPendingSession* session = pos < kMiB ? nullptr : FindOrStartSession(node, pos);
  if (!session) {
    // A session may have brought the block meanwhile.
    const DWORD late = GetFileDataInCache(node, pos, offset, dest, length, &found);
    if (found) return late == std::min<INT64>(length, static_cast<INT64>(node->GetFileSize()) - pos - offset);
    return GetFileDataDirect(node, pos, offset, dest, length);
  }

  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(u"Pending", u"New Code - ClientPath: %s, Start: %I64dMB", node->m_ClientPath.GetString(),
                        pos / kMiB);
  // Bounded by the engine's idle time-out: a download that moves no byte
  // that long is closed by the engine and ends in PSS_ERROR anyway.
  const DWORD limit = OrbNetwork::GetNetworkTimeouts().idleReceiveMs;
  std::int32_t state = PSS_NONE;
  bool waited = true;
  // Blocks committed in mid-window advance m_llCurrent without a signal. A reader already asleep
  // is woken when the session pauses, completes or fails, and then checks again under the lock.
  for (;;) {
    {
      OrbCommon::CLockGuard guard(&session->m_lock);
      state = session->m_nState;
      if (state == PSS_COMPLETE || state == PSS_ERROR || state == PSS_NONE || session->m_llCurrent > pos) break;
    }
    // The limit applies to each wait, not to the whole read.
    if (WaitForSingleObject(session->m_hEvent, limit) != WAIT_OBJECT_0) {
      OrbCommon::WriteLog(u"Error", u"GetFileData returned NULL!");
      waited = false;
      break;
    }
  }
  bool ok = false;
  if (waited && state != PSS_ERROR && state != PSS_NONE) {
    if (state == PSS_COMPLETE) session->Finish();
    found = false;
    const DWORD copied = GetFileDataInCache(node, pos, offset, dest, length, &found);
    ok = found && copied == std::min<INT64>(length, static_cast<INT64>(node->GetFileSize()) - pos - offset);
    if (!ok)
      OrbCommon::WriteLog(u"Error", u"GetFileDataInCache returned NULL. Path: %s", node->m_ClientPath.GetString());
  } else if (state == PSS_ERROR) {
    CString name = node->m_ClientPath;
    name.Replace(u'/', u'\\');
    // Without a separator ReverseFind gives -1, and Mid(0) keeps the whole name.
    name = name.Mid(name.ReverseFind(u'\\') + 1);
    OrbCommon::WriteLog(ErrorOrWarn(), u"After Wait - FileName: %s, Size: %I64d, From: %I64d, To: %I64d, Current: %I64d",
                        name.GetString(), static_cast<INT64>(node->GetFileSize()), session->m_llFrom,
                        session->m_llTo, session->m_llCurrent);
    session->Finish();
  } else if (!waited) {
    session->Finish();
  }
  // Returns the hold from FindOrStartSession; the session must not be touched after this.
  CPendingSession::ReleaseListReference(session);
  // A session the server closed (a long pause, a cut connection) or a block
  // evicted meanwhile: the block is asked for once on its own.
  return ok || GetFileDataDirect(node, pos, offset, dest, length);
}

// Here position counts from the start of the response body, so the file offset is m_llFrom +
// position. Chunks must arrive in order and without gaps. The call with a complete or error mode
// is the last one and gives up the download's reference, even if the session is no longer wanted.
int CDrive::GetFileDataProgress(OrbNetwork::CSession* http, void* context, INT64 position, const char* data,
                                DWORD length, DWORD mode) {
  auto* session = static_cast<CPendingSession*>(context);
  if (!session) {
    OrbCommon::WriteLog(u"Error", u"GetFileDataProgress A - Position: %I64d, Length: %d, PMode: %d", position,
                        static_cast<int>(length), static_cast<int>(mode));
    GetDriveHost().ShowMessageBox(u"Error - GetFileDataProgress A");
    return 0;
  }
  const bool terminal = mode == OrbNetwork::PROGRESS_PHASE_COMPLETE || mode == OrbNetwork::PROGRESS_PHASE_ERROR;
  {
    const DWORD status = http && http->m_pResult ? http->m_pResult->m_dwStatus : 0;
    // Held from the check on: a session given up (its node torn down, maybe
    // its drive and server manager with it) is not given up meanwhile.
    OrbCommon::CLockGuard guard(&session->m_lock);
    bool first = false;
    const bool wanted = session->RecordSession(http, status, &first);
    // To be called with the session's lock held, so that a woken reader finds the error state
    // already set.
    auto fail = [session] {
      session->m_nState = PSS_ERROR;
      SetEvent(session->m_hEvent);
    };
    const std::int32_t state = session->m_nState;
    // Only a wanted session's server manager and drive are sure to live.
    CServerManager* server = wanted ? session->m_pServerManager : nullptr;
    CDrive* drive = server ? server->m_pDrive : nullptr;
    // Later chunks of a failed session end here and are dropped, while a terminal call still
    // reaches the release at the bottom.
    if (!wanted || state == PSS_NONE || state == PSS_ERROR) {
      // Nothing more to do with this download.
    } else if (first && (status < 200 || status > 299)) {
      // The status is judged only on the call that RecordSession marks as first. A missing result
      // counts as status 0 and fails too.
      OrbCommon::WriteLog(u"Pending", u"GetFileDataProgress with PSS_ERROR - ClientPath: %s, SessionID: %d, StatusCode: %d",
                          session->m_strClientPath.GetString(), 0, static_cast<int>(status));
      fail();
      if (server)
        server->m_ServerDataCache.Insert(session->m_strClientPath, session->m_llFrom, session->m_llTo, status);
    } else if (CNode* node = drive ? drive->m_NodeMap.Lookup(session->m_strClientPath) : nullptr; !node) {
      // The node is looked up by path for each chunk, since it can leave the map while the
      // download runs.
      OrbCommon::WriteLog(u"Pending", u"GetFileDataProgress with PSS_ERROR - ClientPath: %s, SessionID: %d, pNode is NULL.",
                          session->m_strClientPath.GetString(), 0);
      fail();
    } else if (mode == OrbNetwork::PROGRESS_PHASE_ERROR) {
      // In this mode length is logged as an error code, so this branch must come before the one
      // that copies length bytes from data.
      OrbCommon::WriteLog(ErrorOrWarn(),
                          u"GetFileDataProgress with PSS_ERROR - ClientPath: %s, SessionID: %d, From: %I64dMB, "
                          u"PMode: %d, Error: 0x%X",
                          session->m_strClientPath.GetString(), 0, session->m_llFrom / kMiB, static_cast<int>(mode),
                          length);
      fail();
    } else {
      bool broken = false;
      INT64 at = session->m_llFrom + position;
      const char* rest = data;
      DWORD left = length;
      while (left > 0 && !broken) {
        // A chunk of 16 KiB that starts 4 KiB before a block's end is cut in two: the first pass
        // copies 4 KiB and fills the block, the second has off 0, opens a new block and copies the
        // other 12 KiB.
        const INT64 off = at % kMiB;
        const DWORD piece = static_cast<DWORD>(std::min<INT64>(left, kMiB - off));
        CFileData* block = session->m_pCurrentBlock;
        if (off != 0) {
          // The bytes must follow on exactly: with 300 KiB in the block, the next piece has to
          // start at 300 KiB. A gap or a repeat would otherwise end up as file content.
          if (!block || block->m_Size != off) {
            const char16_t* which = block ? u"D" : u"C";
            OrbCommon::WriteLog(u"Error", u"GetFileDataProgress %s - From: %I64d, Position: %I64d, Length: %d, PMode: %d",
                                which, session->m_llFrom, position, static_cast<int>(length), static_cast<int>(mode));
            GetDriveHost().ShowMessageBox(CString(u"Error - GetFileDataProgress ") + which);
            broken = true;
            break;
          }
        } else {
          // At a block boundary the previous block must have been filled and handed over.
          if (block) {
            OrbCommon::WriteLog(u"Error", u"GetFileDataProgress B - From: %I64d, Position: %I64d, Length: %d, PMode: %d",
                                session->m_llFrom, position, static_cast<int>(length), static_cast<int>(mode));
            GetDriveHost().ShowMessageBox(u"Error - GetFileDataProgress B");
            broken = true;
            break;
          }
          BYTE* bytes = AllocateBlockBuffer(drive);
          if (!bytes) {
            GetDriveHost().ShowMessageBox(u"Error - Out of Memory");
            broken = true;
            break;
          }
          // The size is not set here but has to start at 0, because it counts the bytes received
          // and tells when the block is full.
          block = new CFileData;
          block->m_Position = at;
          block->m_pData = bytes;
          block->m_pNode = node;
          session->m_pCurrentBlock = block;
        }
        std::memcpy(block->m_pData + off, rest, piece);
        block->m_Size += piece;
        if (block->m_Size == kMiB) {
          // Cleared before the commit: from then on the lists hold the block, and DropPartialBlock
          // must not delete it.
          session->m_pCurrentBlock = nullptr;
          drive->CommitBlock(node, block);
          session->m_llCurrent = block->m_Position + kMiB;
        }
        at += piece;
        rest += piece;
        left -= piece;
      }
      if (broken) {
        // Readers must not wait for bytes that will never be right.
        DropPartialBlock(session);
        fail();
      } else if (mode == OrbNetwork::PROGRESS_PHASE_COMPLETE) {
        // A block that is still partial at completion is committed at the size it has. If that is
        // less than the file's size demands, the count check in GetFileData refuses it.
        if (CFileData* block = session->m_pCurrentBlock) {
          session->m_pCurrentBlock = nullptr;
          drive->CommitBlock(node, block);
          session->m_llCurrent = block->m_Position + kMiB;
        }
        OrbCommon::WriteLog(u"Pending", u"Complete");
        session->m_nState = PSS_COMPLETE;
        SetEvent(session->m_hEvent);
      } else if (position / kWindow < (position + static_cast<INT64>(length)) / kWindow) {
        // Reached when a chunk touches or crosses a multiple of 4 MiB in the body: position 4 MiB
        // - 8 KiB with length 16 KiB goes from 0 to 1. The 8 KiB beyond stay in m_pCurrentBlock
        // until the session is resumed.
        OrbCommon::WriteLog(u"Pending", u"SetPending - From: %I64dMB, Current: %I64dMB, Standard: %I64dMB",
                            session->m_llFrom / kMiB, session->m_llCurrent / kMiB,
                            (session->m_llFrom + (position + length) / kWindow * kWindow) / kMiB);
        // FindOrStartSession undoes this with ChangeState(0). Both sides work under the session's
        // lock, so a reader does not see a half-made pause.
        if (http) http->ChangeState(1);
        session->m_nState = PSS_PENDING;
        session->m_dwPauseTick = GetTickCount();
        SetEvent(session->m_hEvent);
      }
    }
    if (terminal) {
      // A download that ended before its last byte leaves no reader waiting.
      if (session->m_nState == PSS_DOWNLOADING || session->m_nState == PSS_PENDING) fail();
      DropPartialBlock(session);
    }
  }
  // This stands outside the guard's scope, because dropping the last reference may delete the
  // session together with its lock.
  if (terminal) CPendingSession::ReleaseDownloadReference(session);
  return 0;
}
