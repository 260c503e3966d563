// Crash dumps in a minidump-style layout of our own, written from inside a
// signal handler.
//
// Layout (little-endian):
//   header, 32 bytes: "MDMP", version 0xA793 | (1 << 16), stream count,
//     directory offset, checksum 0, time stamp (seconds since 1970), 64-bit
//     dump type (the MINIDUMP_TYPE flags)
//   stream directory: per stream its type, size and offset (32 bits each)
//   streams:
//     6 exception: thread id, 4 spare bytes, the EXCEPTION_RECORD fields
//       (code, flags, 64-bit nested record, 64-bit address, parameter
//       count, 4 spare bytes, 15 64-bit parameters), context size, offset
//     3 thread list: count, then per thread 48 bytes: id, suspend count,
//       priority class, priority, 64-bit TEB (0), stack start (64 bits),
//       stack size, stack offset, context size, context offset. Only the
//       faulting thread has a context (the CONTEXT record) and a stack.
//     4 module list: count, then per module 24 bytes: 64-bit base, 64-bit
//       size, name offset, 4 spare bytes; a name is its byte length
//       (32 bits) and the UTF-8 path with a terminator.
//     5 memory list: count, then per range start (64 bits), size, offset:
//       the faulting thread's stack.
//     15 misc info: size 12, flags 1, process id.
//     9 memory64 list (full dumps only): 64-bit count, 64-bit offset of the
//       data, then per range 64-bit start and size; the ranges' bytes follow
//       one after another: every private writable mapping.
// Files are created with mode 0600 (an existing file is truncated and set
// to 0600).
#pragma once

#include "Platform/Debug/Exception.h"
#include "Platform/Win32/Types.h"

using MINIDUMP_TYPE = DWORD;
#define MiniDumpNormal 0x00000000u
#define MiniDumpWithFullMemory 0x00000002u
#define MiniDumpWithHandleData 0x00000004u
#define MiniDumpWithUnloadedModules 0x00000020u
#define MiniDumpWithProcessThreadData 0x00000100u
#define MiniDumpWithFullMemoryInfo 0x00000800u
#define MiniDumpWithThreadInfo 0x00001000u

#define MINIDUMP_SIGNATURE 0x504D444Du
#define MINIDUMP_VERSION 0xA793u

enum MINIDUMP_STREAM_TYPE : DWORD {
  ThreadListStream = 3,
  ModuleListStream = 4,
  MemoryListStream = 5,
  ExceptionStream = 6,
  Memory64ListStream = 9,
  MiscInfoStream = 15,
};

struct MINIDUMP_EXCEPTION_INFORMATION {
  DWORD ThreadId;
  PEXCEPTION_POINTERS ExceptionPointers;
  BOOL ClientPointers;
};

namespace Platform {

// One dump to write: the native path and the type; error receives 0 or the
// Win32 error of the failed create or write.
struct CrashDumpRequest {
  const char* path;
  MINIDUMP_TYPE type;
  DWORD error;
};

// Writes the dumps in order from a snapshot of this process: a forked child
// writes them while the other threads run on, and the call waits for it.
// When no child can be started the dumps are written in place. Only
// async-signal-safe calls; no allocation. With MiniDumpWithFullMemory the
// dump holds the writable memory.
void WriteCrashDumps(CrashDumpRequest* requests, int count, const MINIDUMP_EXCEPTION_INFORMATION& info);

}  // namespace Platform
