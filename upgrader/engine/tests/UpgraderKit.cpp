/*
 * Reads fixed-size records from two named pipes for tests. Each KitPipe runs a thread that appends
 * the arriving bytes to a buffer, and Next cuts whole records off its front, so a test waits on a
 * condition variable and not on the pipe itself. UpgraderKit decodes the records and keeps each
 * log line it hands out, for SawLog to search. The pipes must be connected before reading, or Next
 * merely waits out its time.
 */
#include "upgrader/engine/tests/UpgraderKit.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Pipe/Pipe.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/Handle.h"
#include "Platform/Herald/LogRecord.h"

KitPipe::~KitPipe() { Close(); }

bool KitPipe::Open(const std::u16string& name) {
  const std::u16string path = u"\\\\.\\pipe\\" + name;
  m_handle = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (m_handle == INVALID_HANDLE_VALUE) {
    m_handle = nullptr;
    return false;
  }
  // The thread starts once the handle is set, since ReadLoop takes its own copy of it. An object
  // serves one connection: assigning over a joinable std::thread would end the process, and
  // m_ended is never reset.
  m_reader = std::thread([this] { ReadLoop(); });
  return true;
}

// Takes the handle out under the lock, so a second Close, such as the destructor's, finds null and
// closes nothing twice. The lock is released before the join because ReadLoop needs it to finish.
void KitPipe::Close() {
  HANDLE handle = nullptr;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    handle = m_handle;
    m_handle = nullptr;
  }
  if (handle) CloseHandle(handle);  // ends the blocking read
  if (m_reader.joinable()) m_reader.join();
}

void KitPipe::ReadLoop() {
  HANDLE handle;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    handle = m_handle;
  }
  char buffer[4096];
  for (;;) {
    DWORD got = 0;
    // The read blocks without the lock, so Next can take records meanwhile. It may stop in the
    // middle of a record; the rest is appended by a later read.
    if (!ReadFile(handle, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
    std::lock_guard<std::mutex> guard(m_lock);
    m_bytes.append(buffer, got);
    m_changed.notify_all();
  }
  std::lock_guard<std::mutex> guard(m_lock);
  m_ended = true;
  m_changed.notify_all();
}

std::optional<std::vector<unsigned char>> KitPipe::Next(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(m_lock);
  m_changed.wait_for(guard, timeout, [this] { return m_bytes.size() >= m_recordSize || m_ended; });
  // The size decides, not m_ended, so records that came before the end are still handed out. With
  // 24-byte records and 50 bytes left at the end, two calls succeed and the third gives nothing.
  if (m_bytes.size() < m_recordSize) return std::nullopt;
  std::vector<unsigned char> record(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(m_recordSize));
  m_bytes.erase(0, m_recordSize);
  return record;
}

bool KitPipe::WaitClosed(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> guard(m_lock);
  return m_changed.wait_for(guard, timeout, [this] { return m_ended; });
}

bool UpgraderKit::WaitForPipe(const std::u16string& name, std::chrono::milliseconds timeout) {
  const std::string socket = Platform::PipeSocketPath(name, true);
  if (socket.empty()) return false;
  const std::string folder = socket.substr(0, socket.rfind('/'));
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  ::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO);
  // The watch is set before the first stat, so a socket that appears between the check and the
  // poll leaves an event that wakes the poll.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool found = false;
  for (;;) {
    struct stat st;
    if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
      found = true;
      break;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) > 0) {
      char events[4096];
      while (::read(fd, events, sizeof events) > 0) {
      }
    }
  }
  ::close(fd);
  return found;
}

// Each wait gets the full timeout, so the call can take up to twice that long.
bool UpgraderKit::Connect(std::chrono::milliseconds timeout) {
  return WaitForPipe(LogPipeName(m_brand), timeout) && WaitForPipe(ProgressPipeName(m_brand), timeout) &&
         ConnectLog() && ConnectProgress();
}

std::optional<KitLogLine> UpgraderKit::NextLog(std::chrono::milliseconds timeout) {
  auto record = m_log.Next(timeout);
  if (!record) return std::nullopt;
  KitLogLine line;
  line.bytes = *record;
  const LogRecord decoded = DecodeLogRecord(record->data());
  line.level = decoded.level;
  line.text = decoded.text;
  line.utf8 = Platform::Utf16ToUtf8(line.text);
  m_seen.push_back(line);
  return line;
}

std::optional<KitLogLine> UpgraderKit::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // One deadline covers all lines read here, so unrelated lines do not extend the wait. They are
    // used up, but SawLog still finds them.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = NextLog(left);
    if (!line) return std::nullopt;
    if (line->utf8.find(text) != std::string::npos) return line;
  }
}

std::optional<ProgressRecord> UpgraderKit::NextProgress(std::chrono::milliseconds timeout) {
  auto record = m_progress.Next(timeout);
  if (!record) return std::nullopt;
  return DecodeProgressRecord(record->data());
}

// The timeout starts anew for each record, so a steady stream can keep this going for longer than
// timeout.
std::vector<ProgressRecord> UpgraderKit::ProgressUntilClosed(std::chrono::milliseconds timeout) {
  std::vector<ProgressRecord> records;
  while (auto record = NextProgress(timeout)) records.push_back(*record);
  return records;
}

std::vector<KitLogLine> UpgraderKit::LogUntilClosed(std::chrono::milliseconds timeout) {
  std::vector<KitLogLine> lines;
  while (auto line = NextLog(timeout)) lines.push_back(*line);
  return lines;
}

bool UpgraderKit::SawLog(const std::string& text) const {
  for (const auto& line : m_seen)
    if (line.utf8.find(text) != std::string::npos) return true;
  return false;
}
