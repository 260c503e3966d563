// Change notification on folders, over inotify.
//
// CreateFileW on a folder with FILE_LIST_DIRECTORY, FILE_FLAG_BACKUP_SEMANTICS
// and FILE_FLAG_OVERLAPPED gives a directory handle with an inotify instance
// of its own, which watches every folder of the subtree from then on (so an
// overflow concerns that folder only). The handle is associated with a
// completion port (CreateIoCompletionPort); ReadDirectoryChangesW arms one
// read, which completes through the port with FILE_NOTIFY_INFORMATION records
// once changes are there.
//
// Records: names relative to the watched folder in Windows form; names that
// cannot be represented are left out (as the listings do); records that do
// not fit in the buffer wait for the next read; consecutive identical records
// are merged. A folder created or moved in is watched and then scanned: what
// the scan finds comes as additions. Entries:
//   created                          ADDED
//   deleted                          REMOVED
//   written, attributes, closed after writing   MODIFIED
//   renamed in its folder            RENAMED_OLD_NAME, RENAMED_NEW_NAME
//   moved to another folder below    REMOVED, ADDED
//   moved out of the subtree         REMOVED (the move's second half did not
//                                    come in this read or the next)
//   moved in                         ADDED
// No record is made for a folder whose entries changed.
//
// Completion statuses (OVERLAPPED::Internal), with the error
// GetQueuedCompletionStatus reports:
//   records (or none)                 STATUS_SUCCESS                 0
//   more changes than the queue held  STATUS_NOTIFY_ENUM_DIR         0
//   the handle was closed             STATUS_NOTIFY_CLEANUP          0
//   CancelIoEx                        STATUS_CANCELLED             995
//   the folder itself was deleted or moved away
//                                     STATUS_OBJECT_NAME_NOT_FOUND   0
//   its file system was unmounted     STATUS_VOLUME_DISMOUNTED       0
//   a folder could not be watched (fs.inotify.max_user_watches)
//                                     STATUS_INSUFFICIENT_RESOURCES  0
// The last three end the watching: every later read completes with them.
// While no read is armed, changes wait in the inotify queue
// (fs.inotify.max_queued_events); one that overflowed gives the ENUM_DIR
// status to the next read.
#pragma once

#include <cstddef>
#include <string>

#include "Platform/Win32/File.h"
#include "Platform/Win32/Types.h"

#define FILE_LIST_DIRECTORY 0x0001u

#define FILE_NOTIFY_CHANGE_FILE_NAME 0x00000001u
#define FILE_NOTIFY_CHANGE_DIR_NAME 0x00000002u
#define FILE_NOTIFY_CHANGE_ATTRIBUTES 0x00000004u
#define FILE_NOTIFY_CHANGE_SIZE 0x00000008u
#define FILE_NOTIFY_CHANGE_LAST_WRITE 0x00000010u

#define FILE_ACTION_ADDED 0x00000001u
#define FILE_ACTION_REMOVED 0x00000002u
#define FILE_ACTION_MODIFIED 0x00000003u
#define FILE_ACTION_RENAMED_OLD_NAME 0x00000004u
#define FILE_ACTION_RENAMED_NEW_NAME 0x00000005u

struct FILE_NOTIFY_INFORMATION {
  DWORD NextEntryOffset;
  DWORD Action;
  DWORD FileNameLength;  // in bytes, no terminator
  WCHAR FileName[1];
};
using PFILE_NOTIFY_INFORMATION = FILE_NOTIFY_INFORMATION*;

using LPOVERLAPPED_COMPLETION_ROUTINE = void (*)(DWORD errorCode, DWORD bytesTransferred, LPOVERLAPPED overlapped);

// Overlapped reads through a completion port only: without an OVERLAPPED, with
// a completion routine, or on a handle not yet associated with a port, FALSE
// with ERROR_INVALID_PARAMETER; while another read of the handle is pending,
// FALSE with ERROR_INVALID_PARAMETER; on another kind of handle, FALSE with
// ERROR_INVALID_HANDLE. The buffer must stay valid until the completion.
BOOL ReadDirectoryChangesW(HANDLE directory, LPVOID buffer, DWORD bufferLength, BOOL watchSubtree,
                           DWORD notifyFilter, LPDWORD bytesReturned, LPOVERLAPPED overlapped,
                           LPOVERLAPPED_COMPLETION_ROUTINE completionRoutine);

namespace Platform {

// CreateFileW's part: a directory handle as above for an open folder.
HANDLE OpenDirectoryForChanges(int fd, const std::string& native);

// Whether a watched handle saw the file written without a close after the
// writing since (the fallback of the sharing check, SharingCheck.h).
bool WriteSeenWithoutClose(const std::string& native);

// For tests: while held, armed reads take nothing from the inotify queues,
// as though no read were armed.
void HoldDirectoryChangeReads(bool hold);
// For tests: at most `limit` folder watches per handle (0: only the system's
// limit), as though fs.inotify.max_user_watches were reached.
void SetDirectoryWatchLimit(std::size_t limit);

}  // namespace Platform
