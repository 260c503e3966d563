/*
 * Writes minidump files of a crashing process from inside that process. WriteCrashDumps forks a
 * child, which holds a still copy of the memory, writes each requested file and returns the error
 * codes through a pipe; if the pipe or the fork fails, the process writes the files itself.
 * WriteDump keeps the first 4096 bytes free, appends the data behind them and fills in directory
 * and header at the end. The parts refer to each other by file position, so context, stack and
 * module names are written before the tables that point to them.
 */
#include "Platform/Debug/MiniDump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <initializer_list>

#include "Platform/Debug/ProcMaps.h"
#include "Platform/Win32/Error.h"

namespace Platform {

namespace {

// The format takes the low 16 bits as its fixed version and leaves the high 16 to the writer, here
// 1.
constexpr std::uint32_t kDumpVersion = MINIDUMP_VERSION | (1u << 16);
constexpr std::size_t kMaxThreads = 512;
constexpr std::size_t kMaxModules = 512;
constexpr std::uintptr_t kMaxStackBytes = 1024 * 1024;
// The x86-64 ABI lets a function use 128 bytes below the stack pointer without moving it, so the
// dumped stack starts that much lower.
constexpr std::uintptr_t kRedZone = 128;
// Five streams are always written and the full-memory stream is the sixth; a new stream needs a
// larger value here.
constexpr int kMaxStreams = 6;

// Its size is also the step with which AppendMemory passes over unreadable memory.
const char kZeros[4096] = {};

// Little-endian fields into a fixed buffer.
struct Packer {
  // Callers must stay within 256 bytes. The largest user is the exception stream with 168: 40 for
  // the leading fields, 15 parameters of 8 bytes and 8 for the context's size and position.
  unsigned char bytes[256];
  std::size_t size = 0;
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[size++] = static_cast<unsigned char>(v >> (8 * i));
  }
  void U64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes[size++] = static_cast<unsigned char>(v >> (8 * i));
  }
};

// Output file with an append position and a lasting error. After the first failure Ok() is false
// and later writes do nothing, so callers may go on without checking each write and take the error
// from Finish.
class DumpFile {
 public:
  explicit DumpFile(const char* path) {
    do {
      m_fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
      m_error = Win32ErrorFromErrno(errno);
      return;
    }
    // An earlier dump of another mode keeps its mode through O_TRUNC.
    if (::fchmod(m_fd, 0600) != 0) m_error = Win32ErrorFromErrno(errno);
    // Header and directory need far less: 32 bytes plus at most six entries of 12 bytes, which
    // ends at 104.
    m_cursor = 4096;  // room for the header and the directory
  }

  DWORD Finish() {
    // A failed close counts only when no earlier error is stored, so the first cause is the one
    // reported.
    if (m_fd >= 0 && ::close(m_fd) != 0 && !m_error) m_error = Win32ErrorFromErrno(errno);
    m_fd = -1;
    return m_error;
  }

  bool Ok() const { return m_fd >= 0 && !m_error; }
  std::uint64_t Cursor() const { return m_cursor; }

  // Writes at a given position and leaves m_cursor alone, which lets tables be filled in after
  // their space was set aside. The loop carries on after a short write; a result of 0 counts as an
  // error, as repeating it might never end.
  void PutAt(std::uint64_t at, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size && Ok()) {
      const ssize_t n = ::pwrite(m_fd, p, size, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        m_error = n < 0 ? Win32ErrorFromErrno(errno) : ERROR_WRITE_FAULT;
        return;
      }
      p += n;
      at += static_cast<std::uint64_t>(n);
      size -= static_cast<std::size_t>(n);
    }
  }

  std::uint64_t Append(const void* data, std::size_t size) {
    // Rounds up to a multiple of 8: 13 becomes 16, and 16 stays 16.
    m_cursor = (m_cursor + 7) & ~std::uint64_t{7};
    const std::uint64_t at = m_cursor;
    PutAt(at, data, size);
    m_cursor += size;
    return at;
  }

  // Moves the cursor without writing; bytes that no PutAt fills later read as zeros if the file
  // grows beyond them.
  std::uint64_t Reserve(std::size_t size) {
    m_cursor = (m_cursor + 7) & ~std::uint64_t{7};
    const std::uint64_t at = m_cursor;
    m_cursor += size;
    return at;
  }

  // Bytes of this process's memory; what cannot be read is written as zeros,
  // so the range keeps its size.
  std::uint64_t AppendMemory(std::uintptr_t start, std::uintptr_t size) {
    m_cursor = (m_cursor + 7) & ~std::uint64_t{7};
    const std::uint64_t first = m_cursor;
    std::uintptr_t address = start;
    const std::uintptr_t end = start + size;
    while (address < end && Ok()) {
      const std::size_t ask = static_cast<std::size_t>(end - address);
      // The kernel reads the memory here, so an unreadable page gives EFAULT instead of a signal
      // in this process. A range that turns unreadable midway first gives a short write, and the
      // next round meets EFAULT at the bad page.
      const ssize_t n = ::pwrite(m_fd, reinterpret_cast<const void*>(address), ask, static_cast<off_t>(m_cursor));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EFAULT) {
        // Goes to the next 4096-byte boundary: from 0x5010 to 0x6000, a gap of 0xff0, and from
        // 0x5000 to 0x6000, a gap of 0x1000. The gap thus never exceeds kZeros.
        std::uintptr_t next = (address + sizeof(kZeros)) & ~(std::uintptr_t{sizeof(kZeros)} - 1);
        if (next > end) next = end;
        const std::size_t gap = static_cast<std::size_t>(next - address);
        PutAt(m_cursor, kZeros, gap);
        m_cursor += gap;
        address = next;
        continue;
      }
      if (n <= 0) {
        m_error = n < 0 ? Win32ErrorFromErrno(errno) : ERROR_WRITE_FAULT;
        break;
      }
      m_cursor += static_cast<std::uint64_t>(n);
      address += static_cast<std::uintptr_t>(n);
    }
    return first;
  }

 private:
  int m_fd = -1;
  DWORD m_error = 0;
  std::uint64_t m_cursor = 0;
};

struct StreamEntry {
  std::uint32_t type;
  std::uint32_t size;
  std::uint32_t rva;
};

struct ModuleEntry {
  std::uint64_t base;
  std::uint64_t size;
  std::uint32_t nameRva;
};

std::size_t TextLength(const char* text) {
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

bool SameText(const char* a, const char* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Thread ids of the process from /proc/PID/task, the faulting one first.
std::size_t ListThreads(pid_t pid, DWORD faulting, DWORD* ids, std::size_t capacity) {
  std::size_t count = 0;
  // WriteDump ties the saved stack and context to entry 0, so this order must hold. It also leaves
  // one entry when /proc cannot be read.
  ids[count++] = faulting;
  char path[48] = "/proc/";
  char* p = path + 6;
  char digits[24];
  int n = 0;
  unsigned long value = static_cast<unsigned long>(pid);
  // The digits come out last first: 407 is stored as 7, 0, 4 and then copied backwards into the
  // path.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) *p++ = digits[--n];
  for (const char* s = "/task"; *s;) *p++ = *s++;
  *p = '\0';
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return count;
  alignas(8) char buffer[4096];
  for (;;) {
    // The bare system call fills a buffer on the stack, whereas opendir would allocate from a heap
    // that the crash may have damaged.
    const long got = ::syscall(SYS_getdents64, fd, buffer, sizeof(buffer));
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      // A linux_dirent64 holds two 8-byte fields, the record length at offset 16, a type byte at
      // 18 and the name from 19 on.
      const unsigned short length = *reinterpret_cast<unsigned short*>(buffer + at + 16);
      const char* name = buffer + at + 19;
      at += length;
      // Passes over "." and "..".
      if (name[0] < '0' || name[0] > '9') continue;
      DWORD id = 0;
      for (const char* c = name; *c >= '0' && *c <= '9'; ++c) id = id * 10 + static_cast<DWORD>(*c - '0');
      // The faulting thread is in the list already; ids beyond the capacity are dropped.
      if (id != faulting && count < capacity) ids[count++] = id;
    }
  }
  ::close(fd);
  return count;
}

DWORD WriteDump(const char* path, MINIDUMP_TYPE type, const MINIDUMP_EXCEPTION_INFORMATION& info, pid_t pid) {
  DumpFile file(path);
  if (!file.Ok()) return file.Finish();
  StreamEntry streams[kMaxStreams];
  int streamCount = 0;
  const EXCEPTION_RECORD empty = {};
  // Without exception pointers a record of zeros is used, so the exception stream is written in
  // any case.
  const EXCEPTION_RECORD& record =
      info.ExceptionPointers && info.ExceptionPointers->ExceptionRecord ? *info.ExceptionPointers->ExceptionRecord
                                                                         : empty;
  const CONTEXT* context = info.ExceptionPointers ? info.ExceptionPointers->ContextRecord : nullptr;

  // The faulting thread's context and stack.
  std::uint32_t contextRva = 0;
  std::uint32_t contextSize = 0;
  std::uint64_t stackStart = 0;
  std::uint32_t stackSize = 0;
  std::uint32_t stackRva = 0;
  if (context) {
    contextRva = static_cast<std::uint32_t>(file.Append(context, sizeof(CONTEXT)));
    contextSize = sizeof(CONTEXT);
    const std::uintptr_t sp = static_cast<std::uintptr_t>(ContextStackPointer(*context));
    ProcMapsReader maps;
    ProcMapping mapping;
    // When the stack pointer lies in no mapping, stackSize stays 0 and the dump holds no stack
    // range.
    while (maps.Next(mapping)) {
      if (sp < mapping.start || sp >= mapping.end) continue;
      std::uintptr_t start = sp - kRedZone;
      // Keeps the start inside the mapping: with a mapping from 0x7000 and sp at 0x7040, sp - 128
      // is 0x6fc0, so the range starts at 0x7000. The second test catches a wrap below zero.
      if (start < mapping.start || start > sp) start = mapping.start;
      std::uintptr_t end = mapping.end;
      // A larger stack is cut at its high end, which keeps the innermost frames.
      if (end - start > kMaxStackBytes) end = start + kMaxStackBytes;
      stackStart = start;
      stackSize = static_cast<std::uint32_t>(end - start);
      stackRva = static_cast<std::uint32_t>(file.AppendMemory(start, end - start));
      break;
    }
  }

  // Exception.
  {
    Packer p;
    p.U32(info.ThreadId);
    p.U32(0);
    p.U32(record.ExceptionCode);
    p.U32(record.ExceptionFlags);
    p.U64(reinterpret_cast<std::uint64_t>(record.ExceptionRecord));
    p.U64(reinterpret_cast<std::uint64_t>(record.ExceptionAddress));
    p.U32(record.NumberParameters);
    p.U32(0);
    for (int i = 0; i < EXCEPTION_MAXIMUM_PARAMETERS; ++i) p.U64(record.ExceptionInformation[i]);
    p.U32(contextSize);
    p.U32(contextRva);
    const std::uint64_t at = file.Append(p.bytes, p.size);
    streams[streamCount++] = {ExceptionStream, static_cast<std::uint32_t>(p.size), static_cast<std::uint32_t>(at)};
  }

  // Threads.
  {
    DWORD ids[kMaxThreads];
    const std::size_t count = ListThreads(pid, info.ThreadId, ids, kMaxThreads);
    Packer head;
    head.U32(static_cast<std::uint32_t>(count));
    const std::uint64_t at = file.Append(head.bytes, head.size);
    for (std::size_t i = 0; i < count; ++i) {
      Packer t;
      t.U32(ids[i]);
      t.U32(0);
      t.U32(0);
      t.U32(0);
      t.U64(0);
      t.U64(i == 0 ? stackStart : 0);
      t.U32(i == 0 ? stackSize : 0);
      t.U32(i == 0 ? stackRva : 0);
      t.U32(i == 0 ? contextSize : 0);
      t.U32(i == 0 ? contextRva : 0);
      // Entries of 48 bytes follow the 4-byte count directly. PutAt is used because Append would
      // align each one and open a gap after the count.
      file.PutAt(at + 4 + i * 48, t.bytes, t.size);
    }
    // Moves the cursor past the table so that the next Append does not overwrite it. Reserve
    // aligns first: with three threads the table ends at at + 148 and the cursor at at + 152.
    file.Reserve(count * 48 - (file.Cursor() - at - 4));
    streams[streamCount++] = {ThreadListStream, static_cast<std::uint32_t>(4 + count * 48),
                              static_cast<std::uint32_t>(at)};
  }

  // Modules: the mapped files, each from its first mapping to its last.
  {
    ModuleEntry modules[kMaxModules];
    std::size_t count = 0;
    char current[4352];
    current[0] = '\0';
    ProcMapsReader maps;
    ProcMapping mapping;
    while (maps.Next(mapping)) {
      if (mapping.path[0] != '/') continue;
      // The maps list is sorted by address, so the segments of one file follow each other and
      // extend the same entry. Mappings without a file path in between are skipped and do not
      // break the run.
      if (count && SameText(current, mapping.path)) {
        modules[count - 1].size = mapping.end - modules[count - 1].base;
        continue;
      }
      // Tested after the merge, so the last module that fits can still grow to its full size.
      if (count == kMaxModules) break;
      CopyText(current, sizeof(current), mapping.path);
      const std::uint32_t length = static_cast<std::uint32_t>(TextLength(current));
      Packer n;
      n.U32(length);
      const std::uint64_t nameAt = file.Append(n.bytes, n.size);
      file.PutAt(nameAt + 4, current, length + 1);
      file.Reserve(length + 1 - (file.Cursor() - nameAt - 4));
      // Subtracting the file offset gives the address where the file's first byte would lie: a
      // mapping at 0x401000 with offset 0x1000 has base 0x400000, and with its end at 0x402000 the
      // size is 0x2000.
      modules[count++] = {mapping.start - static_cast<std::uintptr_t>(mapping.offset),
                          mapping.end - (mapping.start - static_cast<std::uintptr_t>(mapping.offset)),
                          static_cast<std::uint32_t>(nameAt)};
    }
    Packer head;
    head.U32(static_cast<std::uint32_t>(count));
    const std::uint64_t at = file.Append(head.bytes, head.size);
    for (std::size_t i = 0; i < count; ++i) {
      Packer m;
      m.U64(modules[i].base);
      m.U64(modules[i].size);
      m.U32(modules[i].nameRva);
      m.U32(0);
      file.PutAt(at + 4 + i * 24, m.bytes, m.size);
    }
    file.Reserve(count * 24 - (file.Cursor() - at - 4));
    streams[streamCount++] = {ModuleListStream, static_cast<std::uint32_t>(4 + count * 24),
                              static_cast<std::uint32_t>(at)};
  }

  // The faulting thread's stack as a memory range.
  {
    Packer p;
    // The stack bytes are in the file already; this entry points to the same copy as thread entry
    // 0. Without a stack the list is just a count of 0.
    p.U32(stackSize ? 1 : 0);
    if (stackSize) {
      p.U64(stackStart);
      p.U32(stackSize);
      p.U32(stackRva);
    }
    const std::uint64_t at = file.Append(p.bytes, p.size);
    streams[streamCount++] = {MemoryListStream, static_cast<std::uint32_t>(p.size), static_cast<std::uint32_t>(at)};
  }

  {
    Packer p;
    // The structure's own size, three fields of 4 bytes; the flag 1 after it marks the process id
    // as filled in.
    p.U32(12);
    p.U32(1);
    p.U32(static_cast<std::uint32_t>(pid));
    const std::uint64_t at = file.Append(p.bytes, p.size);
    streams[streamCount++] = {MiscInfoStream, static_cast<std::uint32_t>(p.size), static_cast<std::uint32_t>(at)};
  }

  if (type & MiniDumpWithFullMemory) {
    // The table lies before the data, so a first pass counts the ranges to learn how much room it
    // needs.
    std::uint64_t planned = 0;
    {
      ProcMapsReader maps;
      ProcMapping mapping;
      while (maps.Next(mapping))
        if (mapping.readable && mapping.writable && !mapping.shared) ++planned;
    }
    const std::uint64_t tableAt = file.Reserve(16 + planned * 16);
    std::uint64_t written = 0;
    std::uint64_t dataAt = 0;
    ProcMapsReader maps;
    ProcMapping mapping;
    // Mappings can change between the passes when the process dumps itself, so this pass stops at
    // the planned number and the header takes the number really written.
    while (written < planned && maps.Next(mapping) && file.Ok()) {
      if (!mapping.readable || !mapping.writable || mapping.shared) continue;
      // The format stores one start position for all ranges, and readers add up the sizes, so the
      // data must lie without gaps. Mappings are whole pages, so the alignment adds nothing
      // between them, and zeros for unreadable pages keep each size true.
      const std::uint64_t at = file.AppendMemory(mapping.start, mapping.end - mapping.start);
      if (!written) dataAt = at;
      Packer d;
      d.U64(mapping.start);
      d.U64(mapping.end - mapping.start);
      file.PutAt(tableAt + 16 + written * 16, d.bytes, d.size);
      ++written;
    }
    Packer head;
    head.U64(written);
    head.U64(dataAt);
    file.PutAt(tableAt, head.bytes, head.size);
    streams[streamCount++] = {Memory64ListStream, static_cast<std::uint32_t>(16 + written * 16),
                              static_cast<std::uint32_t>(tableAt)};
  }

  // Header and directory last, so that a dump cut short has no signature.
  Packer dir;
  for (int i = 0; i < streamCount; ++i) {
    dir.U32(streams[i].type);
    dir.U32(streams[i].size);
    dir.U32(streams[i].rva);
  }
  // The header fills exactly 32 bytes, six 32-bit fields and one 64-bit field, and the directory
  // starts right behind it.
  file.PutAt(32, dir.bytes, dir.size);
  struct timespec now = {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  Packer head;
  head.U32(MINIDUMP_SIGNATURE);
  head.U32(kDumpVersion);
  head.U32(static_cast<std::uint32_t>(streamCount));
  head.U32(32);
  head.U32(0);
  head.U32(static_cast<std::uint32_t>(now.tv_sec));
  head.U64(type);
  file.PutAt(0, head.bytes, head.size);
  return file.Finish();
}

void WriteAll(CrashDumpRequest* requests, int count, const MINIDUMP_EXCEPTION_INFORMATION& info, pid_t pid) {
  // A failed file does not stop the ones after it. In the forked child these errors reach only its
  // own copy of the requests, which is why they also go through the pipe.
  for (int i = 0; i < count; ++i) requests[i].error = WriteDump(requests[i].path, requests[i].type, info, pid);
}

}  // namespace

void WriteCrashDumps(CrashDumpRequest* requests, int count, const MINIDUMP_EXCEPTION_INFORMATION& info) {
  // Taken before the fork, so the child lists the threads of the crashing process and not its own
  // single one.
  const pid_t self = ::getpid();
  int results[2];
  if (count <= 0) return;
  if (::pipe2(results, O_CLOEXEC) != 0) {
    WriteAll(requests, count, info, self);
    return;
  }
  // _Fork runs no fork handlers, which might wait for a lock that a stopped or crashed thread
  // holds.
  const pid_t child = ::_Fork();
  if (child < 0) {
    ::close(results[0]);
    ::close(results[1]);
    WriteAll(requests, count, info, self);
    return;
  }
  if (child == 0) {
    // A fault while dumping ends the child at once.
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
      struct sigaction dfl = {};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(signal, &dfl, nullptr);
    }
    ::close(results[0]);
    WriteAll(requests, count, info, self);
    DWORD errors[16];
    // Codes travel back for the first 16 requests at most, and the parent computes the same n so
    // that both sides agree on the byte count.
    const int n = count < 16 ? count : 16;
    for (int i = 0; i < n; ++i) errors[i] = requests[i].error;
    const char* p = reinterpret_cast<const char*>(errors);
    std::size_t left = sizeof(DWORD) * static_cast<std::size_t>(n);
    while (left) {
      const ssize_t w = ::write(results[1], p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      p += w;
      left -= static_cast<std::size_t>(w);
    }
    ::_exit(0);
  }
  ::close(results[1]);
  DWORD errors[16];
  const int n = count < 16 ? count : 16;
  char* p = reinterpret_cast<char*>(errors);
  std::size_t got = 0;
  const std::size_t want = sizeof(DWORD) * static_cast<std::size_t>(n);
  while (got < want) {
    const ssize_t r = ::read(results[0], p + got, want - got);
    if (r < 0 && errno == EINTR) continue;
    // The parent has closed its own write end, so a child that dies early shows up here as end of
    // file and not as an endless wait.
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  ::close(results[0]);
  int status = 0;
  // Collects the child so that no zombie stays behind; the outcome is judged by the codes
  // received, not by status.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  for (int i = 0; i < count; ++i) {
    // Only codes that arrived whole count: with 6 bytes read, request 0 needs 4 and is reported,
    // while request 1 needs 8 and gets ERROR_GEN_FAILURE. The child sends after its last file, so
    // a fault in any file leaves every request with that error.
    const bool reported = i < n && (static_cast<std::size_t>(i) + 1) * sizeof(DWORD) <= got;
    requests[i].error = reported ? errors[i] : ERROR_GEN_FAILURE;
  }
}

}  // namespace Platform
