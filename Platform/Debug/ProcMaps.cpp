/*
 * Turns the text of a maps file into mapping records without allocating. The constructor builds
 * the path and opens it, Next pulls one line at a time through FillLine and parses it in place,
 * and FindModuleOfAddress walks the records until one covers the address. The reader's two buffers
 * are shared state: a mapping's path points into m_line, so the next call overwrites it.
 */
#include "Platform/Debug/ProcMaps.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace Platform {

namespace {

// Digits come out lowest first and are copied back in reverse. Adds no terminator; p ends just
// past the last digit.
void AppendDecimal(char*& p, unsigned long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) *p++ = digits[--n];
}

// Takes lower-case digits only and leaves p on the first other character, which Next checks as the
// separator. No digits at all give 0.
std::uint64_t ParseHex(const char*& p) {
  std::uint64_t value = 0;
  for (;; ++p) {
    const char c = *p;
    if (c >= '0' && c <= '9') {
      value = value * 16 + static_cast<std::uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      value = value * 16 + static_cast<std::uint64_t>(c - 'a' + 10);
    } else {
      return value;
    }
  }
}

void SkipField(const char*& p) {
  while (*p && *p != ' ') ++p;
  while (*p == ' ') ++p;
}

bool SameText(const char* a, const char* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace

// With size 5, "abcdef" becomes "abcd" and the answer is 4. Size 0 writes nothing, not even the
// terminator.
std::size_t CopyText(char* out, std::size_t size, const char* text) {
  if (!size) return 0;
  std::size_t n = 0;
  while (text[n] && n + 1 < size) {
    out[n] = text[n];
    ++n;
  }
  out[n] = '\0';
  return n;
}

ProcMapsReader::ProcMapsReader(pid_t pid) {
  char path[48] = "/proc/";
  char* p = path + 6;
  if (pid == 0) {
    const char self[] = "self";
    for (const char* s = self; *s;) *p++ = *s++;
  } else {
    AppendDecimal(p, static_cast<unsigned long>(pid));
  }
  const char tail[] = "/maps";
  for (const char* s = tail; *s;) *p++ = *s++;
  *p = '\0';
  do {
    m_fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (m_fd < 0 && errno == EINTR);
}

ProcMapsReader::~ProcMapsReader() {
  if (m_fd >= 0) ::close(m_fd);
}

bool ProcMapsReader::FillLine() {
  for (;;) {
    for (std::size_t i = m_start; i < m_used; ++i) {
      if (m_buffer[i] != '\n') continue;
      std::size_t length = i - m_start;
      if (length >= sizeof(m_line)) length = sizeof(m_line) - 1;
      for (std::size_t k = 0; k < length; ++k) m_line[k] = m_buffer[m_start + k];
      m_line[length] = '\0';
      m_start = i + 1;
      return true;
    }
    // Keep the unread part, then read more after it.
    std::size_t rest = m_used - m_start;
    // Without this the read below would be asked for 0 bytes, and its 0 would pass for the end of
    // the file.
    if (rest == sizeof(m_buffer)) rest = 0;  // a line longer than the buffer: drop it
    for (std::size_t k = 0; k < rest; ++k) m_buffer[k] = m_buffer[m_start + k];
    m_start = 0;
    m_used = rest;
    ssize_t n;
    do {
      n = ::read(m_fd, m_buffer + m_used, sizeof(m_buffer) - m_used);
    } while (n < 0 && errno == EINTR);
    // Text after the last line break is not handed out as a line.
    if (n <= 0) return false;
    m_used += static_cast<std::size_t>(n);
  }
}

bool ProcMapsReader::Next(ProcMapping& mapping) {
  if (m_fd < 0) return false;
  for (;;) {
    if (!FillLine()) return false;
    // start-end perms offset dev inode path
    const char* p = m_line;
    mapping.start = static_cast<std::uintptr_t>(ParseHex(p));
    // A line that doesn't parse is skipped, but may already have changed fields of mapping.
    if (*p != '-') continue;
    ++p;
    mapping.end = static_cast<std::uintptr_t>(ParseHex(p));
    if (*p != ' ') continue;
    ++p;
    if (p[0] == '\0' || p[1] == '\0' || p[2] == '\0' || p[3] == '\0') continue;
    mapping.readable = p[0] == 'r';
    mapping.writable = p[1] == 'w';
    mapping.executable = p[2] == 'x';
    mapping.shared = p[3] == 's';
    SkipField(p);
    mapping.offset = ParseHex(p);
    SkipField(p);  // offset's tail
    SkipField(p);  // device
    SkipField(p);  // inode
    // The rest of the line, so a path with spaces stays whole; empty for an anonymous mapping.
    mapping.path = p;
    return true;
  }
}

bool FindModuleOfAddress(const void* address, char* path, std::size_t pathSize, std::uintptr_t* base) {
  const std::uintptr_t target = reinterpret_cast<std::uintptr_t>(address);
  ProcMapsReader reader;
  ProcMapping mapping;
  // The file of the latest file mapping and where it starts; anonymous
  // mappings (a module's zero-filled data) do not end it.
  char current[4352];
  current[0] = '\0';
  std::uintptr_t currentBase = 0;
  while (reader.Next(mapping)) {
    if (mapping.path[0] == '/') {
      if (!SameText(current, mapping.path)) {
        CopyText(current, sizeof(current), mapping.path);
        // Subtracting the offset gives the address of file offset 0: start 0x7f001000 with offset
        // 0x1000 gives 0x7f000000. Later mappings of the same path keep this base.
        currentBase = mapping.start - static_cast<std::uintptr_t>(mapping.offset);
      }
    } else if (mapping.path[0] != '\0') {
      // A named region such as "[heap]" ends the module, so the same file seen after it gets a new
      // base.
      current[0] = '\0';
    }
    if (target < mapping.start || target >= mapping.end) continue;
    if (mapping.path[0] != '/') return false;
    CopyText(path, pathSize, current);
    *base = currentBase;
    return true;
  }
  return false;
}

}  // namespace Platform
