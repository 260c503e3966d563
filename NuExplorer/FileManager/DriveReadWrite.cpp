// Reads and writes of a file's contents: a read is served from the node's
// local cache file, the in-memory head of small file types, a valid cache
// file of an earlier download or the read pipeline; a write goes into the
// node's local cache file, whose manager decides how it reaches the server.
#include <algorithm>
#include <cstring>

#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveHost.h"
#include "NuExplorer/FileManager/EventAnswer.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/ServerManager/ServerManager.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/ResourceString.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/Tick.h"

namespace {

// Answers the file system's read, write and stream callbacks. A read passes the access checks and
// then takes the first source that can serve it: the node's open local file, an in-memory head, a
// matching cache file, and at last GetFileData, block by block. The first write has
// PrepareLocalFile create the local file, and reads try that file first from then on, so they see
// what was written. Results go back through Answer, and the byte count is raised from zero only on
// success.
constexpr INT64 kMiB = 0x100000;
// This is 128 KiB; only reads that end within it can be served from an in-memory head.
constexpr ULONGLONG kHeadLimit = 0x20000;
constexpr DWORD kConnectionLost = 64;
const char16_t kReadTag[] = u"CbFsReadFile";
const char16_t kWriteTag[] = u"CbFsWriteFile";

// The comparison is exact, so only extensions in lower case match.
bool IsHeadType(const CString& extension) {
  return extension == u"ini" || extension == u"lnk" || extension == u"url" || extension == u"jpg";
}

// A file time counts units of 100 ns, ten million to the second. Dropping the fraction makes times
// within one second equal: 25,000,000 and 29,999,999 units past the base both give 2. Earlier
// times give 0, because the unsigned subtraction would wrap.
ULONGLONG WholeSeconds(ULONGLONG fileTime) {
  return fileTime < 116444736000000000ULL ? 0 : (fileTime - 116444736000000000ULL) / 10000000ULL;
}

}  // namespace

// The order of the sources matters: the local file comes first because it may hold written bytes
// that none of the others has.
INT CDrive::FireReadFile(CBFSReadFileEventParams* e) {
  OrbCommon::CScopeTimer timer(kReadTag, u"CDrive::FireReadFile");
  const CString path(e->FileName ? e->FileName : u"");
  auto* node = static_cast<CNode*>(e->FileContext);
  if (!node) {
    OrbCommon::WriteLog(kReadTag, u"\tThere is no file context!");
    // A missing context is not fatal for a read, as the path can still find the node.
    node = m_NodeMap.Lookup(path);
  }
  if (!node) {
    OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
    return Answer(e, kErrorInternal);
  }
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(kReadTag, u"\tPath: %s, Position: %I64d, Size: %I64d, Next Position: %I64d, HandleInfo: %p",
                        path.GetString(), e->Position, e->BytesToRead, e->Position + e->BytesToRead, e->HandleInfo);
  // Set ahead of the refusals below, so that they report no bytes.
  e->BytesRead = 0;
  if (node->m_Type == NT_FOLDER || node->m_Type == NT_ROOT) {
    OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
    return Answer(e, ERROR_ACCESS_DENIED);
  }
  if (node->m_Precaching) {
    // The guard lives only for this block: the lock is taken just to wait until its holder is
    // done, and is released at once.
    OrbCommon::CLockGuard wait(&node->m_PrecacheLock);
  }
  if (m_pServerManager) {
    // Only 0 lets the read go on. State 4 also tells the user through a balloon, and -1 is logged
    // as an error where the remaining states are warnings.
    const int access = m_pServerManager->GetAccessState(path);
    if (access == 4) {
      GetDriveHost().ShowChangeBalloon(OrbCommon::GetResourceStringOr(
          2608, u"\uACF5\uC720\uC790\uC758 \uC6A9\uB7C9 \uCD08\uACFC\uB85C \uC811\uADFC\uD560 \uC218 "
                u"\uC5C6\uC2B5\uB2C8\uB2E4.\r\n\uACF5\uC720\uC790\uAC00 \uC0AC\uC6A9 \uAC00\uB2A5 \uC6A9\uB7C9\uC744 "
                u"\uCD94\uAC00\uD558\uBA74 \uACF5\uC720 \uBC1B\uC740 \uD3F4\uB354\uB97C \uC815\uC0C1\uC801\uC73C\uB85C "
                u"\uC0AC\uC6A9\uD560 \uC218 \uC788\uC2B5\uB2C8\uB2E4."));
      return Answer(e, ERROR_ACCESS_DENIED);
    }
    if (access != 0) {
      OrbCommon::WriteLog(access == -1 ? u"Error" : u"Warn", u"Not Readable File - %s, Error: %d, %s in %s %d",
                          path.GetString(), access, ORB_LOG_WHERE);
      return Answer(e, ERROR_ACCESS_DENIED);
    }
  }
  auto* dest = static_cast<BYTE*>(e->Buffer);
  // A negative request becomes 0; the cast alone would make a huge count of it.
  const DWORD wanted = static_cast<DWORD>(std::max<INT64>(e->BytesToRead, 0));

  // A file written through this drive: its local file holds what was written.
  CFileManager& local = node->m_FileManager;
  if (local.m_hFile != INVALID_HANDLE_VALUE) {
    // The local file answers only when m_FillLimit is 0. If it is still nonzero after
    // OverWriteFile, the read goes on to the sources below.
    if (local.m_FillLimit != 0) local.OverWriteFile();
    if (local.m_FillLimit == 0) {
      DWORD read = 0;
      if (!local.ReadLocal(e->Position, dest, wanted, &read)) {
        // An early end would be taken for the end of the file.
        OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
        return Answer(e, ERROR_ACCESS_DENIED);
      }
      e->BytesRead = read;
      if (OrbCommon::g_logOutputFlags)
        OrbCommon::WriteLog(kReadTag, u"\t[Return] Read by TempFile! - Position:%I64d, BytesRead:%d", e->Position,
                            static_cast<int>(read));
      return Answer(e, 0);
    }
  }

  // Bytes past the end are none: the read gets those up to it.
  const INT64 size = static_cast<INT64>(node->GetFileSize());
  // A read at the end succeeds with 0 bytes. The test also keeps the difference below positive:
  // size 1000, position 900 and a request for 300 give 100.
  if (e->Position >= size) return Answer(e, 0);
  const DWORD toRead = static_cast<DWORD>(std::min<INT64>(wanted, size - e->Position));

  const CString extension = node->GetExtension();
  // The whole read must lie within the limit: 64 KiB at offset 96 KiB end at 160 KiB, so that read
  // goes on to the sources below even for a head type.
  if (IsHeadType(extension) &&
      static_cast<ULONGLONG>(e->Position + toRead) <= std::min<ULONGLONG>(static_cast<ULONGLONG>(size), kHeadLimit)) {
    if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(kReadTag, u"\tEXE & INI & JPG head request size is less 128KB!");
    // The shared pointer keeps the buffer alive during the copy, even if the map lets go of it
    // meanwhile.
    std::shared_ptr<VirtualFileBuffer> head;
    bool held = m_VirtualFileDataMap.Lookup(node, head) && head;
    // Stays null for other types. A shortcut without such a map is fetched like any other head.
    CLockedMap<CString, CNode*>* shortcuts = extension == u"lnk" ? ShortcutMapOf(path) : nullptr;
    if (!held && shortcuts) {
      // A view's shortcut: the images of the whole view are made now.
      MakeShortcutFiles(*shortcuts);
      held = m_VirtualFileDataMap.Lookup(node, head) && head;
      if (!held) {
        // Not a refusal: the next read tries again.
        OrbCommon::WriteLog(u"Error", u"Fail to read file: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
        OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
        return Answer(e, kErrorInternal);
      }
      if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(kReadTag, u"\tLNK head request hit!");
    }
    if (!held) head = GetFileHead(node);
    // Guards the memcpy below, which would run past the buffer if the head ended before the read
    // does.
    if (!head || head->Length() < static_cast<std::size_t>(e->Position + toRead)) {
      OrbCommon::WriteLog(u"Error", u"Fail to read file: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
      OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
      return Answer(e, ERROR_ACCESS_DENIED);
    }
    if (held) {
      if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(kReadTag, u"\tEXE & INI head request hit!");
    } else {
      if (OrbCommon::g_logOutputFlags)
        OrbCommon::WriteLog(kReadTag, u"\tServer RangeGet Path: %s, Range: %I64d-%I64d", path.GetString(),
                            static_cast<INT64>(0), static_cast<INT64>(head->Length()) - 1);
      // Only a head that had to be fetched sets off the prefetch; one found in the map does not
      // start another round.
      if (extension == u"jpg") PrefetchSiblingJpegHeads(path);
    }
    std::memcpy(dest, head->Data() + e->Position, toRead);
    e->BytesRead = toRead;
    return Answer(e, 0);
  }

  if (!node->m_ID.IsEmpty()) {
    if (auto entry = m_CacheFileManager.GetCacheFile(node->m_ID)) {
      // Size and write time, to the second, must both match the node, or the cache file is taken
      // for an older content.
      const bool valid = static_cast<ULONGLONG>(entry->m_llSize) == node->GetFileSize() &&
                         WholeSeconds(entry->m_WriteTime) == WholeSeconds(node->GetLastWriteTime());
      if (valid) {
        HANDLE file = entry->m_hFile;
        if (file == INVALID_HANDLE_VALUE) {
          // Opened on first use and kept in the entry for later reads. Two readers can get here
          // together: the exchange stores one handle, and the other reader closes its own.
          HANDLE opened = CreateFileW(entry->m_strLocalPath, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
          HANDLE none = INVALID_HANDLE_VALUE;
          if (opened != INVALID_HANDLE_VALUE && !entry->m_hFile.compare_exchange_strong(none, opened))
            CloseHandle(opened);  // another reader opened it first
          // Read back from the entry, since the handle stored there may be another reader's. If
          // there is none, the read falls through to the pipeline.
          file = entry->m_hFile;
        }
        if (file != INVALID_HANDLE_VALUE) {
          DWORD read = 0;
          // The request was already cut to the file's size, so fewer bytes mean a failure and not
          // the end of the file.
          if (!ReadFileAt(file, e->Position, dest, toRead, &read) || read != toRead) {
            OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
            return Answer(e, ERROR_ACCESS_DENIED);
          }
          e->BytesRead = read;
          if (OrbCommon::g_logOutputFlags)
            OrbCommon::WriteLog(kReadTag, u"\t[Return] Read by CacheFile! - Position:%I64d, BytesRead:%d",
                                e->Position, static_cast<int>(read));
          return Answer(e, 0);
        }
      } else {
        if (OrbCommon::g_logOutputFlags)
          OrbCommon::WriteLog(kReadTag, u"\tCacheFile don't hit - Position:%I64d, BytesToRead:%d", e->Position,
                              static_cast<int>(toRead));
        // The outdated entry is dropped, and the read goes on to the download below.
        m_CacheFileManager.Remove(node->m_ID);
      }
    }
  }

  // Slices of the blocks the read touches.
  const INT64 off = e->Position % kMiB;
  const INT64 base = e->Position - off;
  const INT64 end = e->Position + toRead;
  // Rounds up to whole blocks. Position 1.5 MiB and toRead 2 MiB give off 0.5, base 1 and end 3.5
  // MiB, so count is 2.5 rounded up to 3, with slices of 0.5, 1 and 0.5 MiB.
  const int count = static_cast<int>((end - base + kMiB - 1) / kMiB);
  DWORD done = 0;
  for (int j = 0; j < count; ++j) {
    const INT64 block = base + j * kMiB;
    const INT64 from = j == 0 ? off : 0;
    // The first slice may start inside its block and the last may stop before its block's end. No
    // slice crosses a block, which GetFileData requires.
    const DWORD length = static_cast<DWORD>(std::min<INT64>(kMiB - from, end - block - from));
    if (OrbCommon::g_logOutputFlags)
      OrbCommon::WriteLog(kReadTag, u"\t[%d/%d Slice] Start:%I64d, Read:%d", j + 1, count, block,
                          static_cast<int>(length));
    // One failed slice fails the whole read. BytesRead is still 0 then, although earlier slices
    // already lie in the buffer.
    if (!GetFileData(node, block, from, dest + done, length)) {
      OrbCommon::WriteLog(NetworkLibrary::IsNetworkAvailableCached() ? u"CBFSError" : u"CBFSWarn",
                          u"Path: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
      return Answer(e, ERROR_ACCESS_DENIED);
    }
    done += length;
  }
  e->BytesRead = done;
  return Answer(e, 0);
}

INT CDrive::FireWriteFile(CBFSWriteFileEventParams* e) {
  OrbCommon::CScopeTimer timer(kWriteTag, u"CDrive::FireWriteFile");
  const CString path(e->FileName ? e->FileName : u"");
  auto* node = static_cast<CNode*>(e->FileContext);
  e->BytesWritten = 0;
  // Unlike a read, a write without a file context is refused and not looked up by path.
  if (!node) return Answer(e, kErrorInternal);
  if (OrbCommon::g_logOutputFlags)
    OrbCommon::WriteLog(kWriteTag, u"\tPath: %s, Position: %I64d, Size: %I64d, Next Position: %I64d, HandleInfo: %p",
                        path.GetString(), e->Position, e->BytesToWrite, e->Position + e->BytesToWrite, e->HandleInfo);
  CFileManager& local = node->m_FileManager;
  if (INT code = PrepareLocalFile(node, path, kWriteTag)) return Answer(e, code);
  DWORD written = 0;
  if (local.WriteFile(e->Position, e->Buffer, static_cast<DWORD>(e->BytesToWrite), &written)) {
    local.m_LastWriteTick = GetTickCount();
    e->BytesWritten = written;
    return Answer(e, 0);
  }
  // A value of 0 means that the file manager recorded no error of its own, and only then is the
  // system's last error consulted.
  DWORD error = local.m_LastError;
  if (error == 0) {
    // The local cache file itself could not take the bytes. Kept as the
    // file's error: the close must not upload a file that lacks them.
    const DWORD system = GetLastError();
    // Both disk-full codes become 1003, so NotifyWriteError can tell a full disk from other local
    // failures.
    error = system == ERROR_DISK_FULL || system == ERROR_HANDLE_DISK_FULL ? 1003 : kErrorInternal;
    local.m_LastError = error;
  }
  // When the network is known to be down, a lost connection is logged as a warning and answered
  // without NotifyWriteError.
  if (error == kConnectionLost && !NetworkLibrary::IsNetworkAvailableCached()) {
    OrbCommon::WriteLog(u"CBFSWarn", u"Path: %s, WriteFile Error: %d, %s in %s %d", path.GetString(),
                        static_cast<int>(error), ORB_LOG_WHERE);
    return Answer(e, ERROR_ACCESS_DENIED);
  }
  OrbCommon::WriteLog(u"CBFSError", u"Path: %s, WriteFile Error: %d, %s in %s %d", path.GetString(),
                      static_cast<int>(error), ORB_LOG_WHERE);
  return Answer(e, NotifyWriteError(node, error));
}

// Returns 0 when the local file is ready, or else the code to answer with. An open handle ends it
// at once, so the permission check and the set-up are done for the first write and not repeated
// for later ones.
INT CDrive::PrepareLocalFile(CNode* node, const CString& path, const char16_t* tag) {
  CFileManager& local = node->m_FileManager;
  if (local.m_hFile != INVALID_HANDLE_VALUE) return 0;
  OrbCommon::WriteLog(tag, u"First Write : %s", path.GetString());
  int reason = 0;
  if (!CanModifyPath(path, &reason)) {
    ShowAlert(reason);
    OrbCommon::WriteLog(tag, u"\tUnuploadable File Path: %s, Reason: %d", path.GetString(), reason);
    OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
    return ERROR_NOT_SUPPORTED;
  }
  local.Close(FALSE);
  if (!local.CreateFile(path)) {
    OrbCommon::WriteLog(tag, u"\tCreateFile fails!");
    OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
    return ERROR_ACCESS_DENIED;
  }
  // The new file is given the node's size before the first write, so a write in the middle does
  // not make the file end there.
  if (!local.SetFileSize(static_cast<INT64>(node->GetFileSize()))) {
    OrbCommon::WriteLog(tag, u"\tSetFileSize fails!");
    OrbCommon::WriteLog(u"CBFSError", u"Path: %s, %s in %s %d", path.GetString(), ORB_LOG_WHERE);
    // Without this the handle would stay open, and the next call would take the half-prepared file
    // for a ready one.
    local.Close(FALSE);
    return ERROR_ACCESS_DENIED;
  }
  if (local.m_FillLimit != 0) local.OverWriteFile();
  // Reached only when the local file is in place, so a failure above does not release anything of
  // the node.
  node->ReleaseAll();
  return 0;
}

// Reports that no stream was found, and does so as a success, so the enumeration ends without an
// error.
INT CDrive::FireEnumerateNamedStreams(CBFSEnumerateNamedStreamsEventParams* e) {
  e->NamedStreamFound = FALSE;
  return Answer(e, 0);
}
