// The directory of the user's top-level windows across processes.
//
// Each process with a top-level window serves "<pid>.sock" (a sequenced-
// packet socket) in the "windows" subfolder of the user's runtime folder.
// A request is one packet: 'F' with a class and a title (find a top-level
// window), 'P' with a window, a message and two integers (post), 'W' with a
// window (is it there); the answer is one packet of an 8-byte value and a
// 4-byte error code. Every connection is one request; peers of another uid
// are refused, and only private messages (WM_USER up to 0xBFFF) are posted.
#include "Platform/Window/WindowDirectory.h"

#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Sync/RuntimeFolder.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/UiLog.h"
#include "Platform/Window/WindowTable.h"

using namespace Platform::WindowDetail;

namespace {

// Lets a process find, test and post to windows that live in another one. The serving half starts
// once, then a detached thread accepts connections one after another and answers them from this
// process's window table. The asking half opens a connection per request and gives a window it
// finds a local handle, kept in a locked map from handle to process id and foreign window value.
// Posting and testing start from that map, so the handle must first come from a find.
constexpr int kTimeoutSeconds = 2;
constexpr std::size_t kMaxPacket = 4096;

// WM_USER is 0x0400, so 0x0400 and 0xBFFF pass, while WM_CLOSE (0x0010) and registered messages
// from 0xC000 up fail. The sender tests to fail without connecting, and Serve tests again for
// itself.
bool PostableAcross(UINT message) { return message >= WM_USER && message <= 0xBFFFu; }

// Crosses the socket as the raw struct, so both processes must agree on its layout. A value of 0
// with error 0 is a plain no, such as a search without a match.
struct Answer {
  std::uint64_t value = 0;
  std::uint32_t error = 0;
};

void SetTimeouts(int fd) {
  timeval timeout{kTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

bool FillAddress(sockaddr_un& address, const std::string& path) {
  // The closing zero needs room too: with the 108 bytes of sun_path on Linux, a path of 107 bytes
  // fits and one of 108 is refused rather than cut.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::optional<std::string> Folder() { return Platform::GetUserRuntimeSubfolder("windows"); }

void PutText(std::string& packet, LPCWSTR text) {
  const std::string utf8 = text ? Platform::Utf16ToUtf8(text) : std::string();
  // The length 0xFFFFFFFF marks a null text and keeps it apart from an empty one, whose length is
  // 0. A two-letter ASCII text takes 6 bytes, 4 of them the length.
  const std::uint32_t length = text ? static_cast<std::uint32_t>(utf8.size()) : 0xFFFFFFFFu;
  packet.append(reinterpret_cast<const char*>(&length), sizeof length);
  packet += utf8;
}

// A text of a request; false when the packet is short. Null stays null.
bool TakeText(const std::string& packet, std::size_t& at, std::optional<std::u16string>& text) {
  std::uint32_t length = 0;
  if (packet.size() < at + sizeof length) return false;
  std::memcpy(&length, packet.data() + at, sizeof length);
  at += sizeof length;
  if (length == 0xFFFFFFFFu) {
    text.reset();
    return true;
  }
  // By now the position has moved past the length, so after false the caller must give up on the
  // packet, as Serve does.
  if (packet.size() < at + length) return false;
  text = Platform::Utf8ToUtf16(std::string_view(packet.data() + at, length));
  at += length;
  return true;
}

// Copies with memcpy because the fields are unaligned: they follow a one-byte letter, so the first
// starts at offset 1.
template <class T>
bool Take(const std::string& packet, std::size_t& at, T& value) {
  if (packet.size() < at + sizeof value) return false;
  std::memcpy(&value, packet.data() + at, sizeof value);
  at += sizeof value;
  return true;
}

// The one request of a connection, answered by this process.
Answer Serve(const std::string& packet) {
  Answer answer;
  std::size_t at = 1;
  if (packet.empty()) return {0, ERROR_INVALID_PARAMETER};
  switch (packet[0]) {
    case 'F': {
      std::optional<std::u16string> cls, title;
      if (!TakeText(packet, at, cls) || !TakeText(packet, at, title)) return {0, ERROR_INVALID_PARAMETER};
      HWND found = FindWindowExW(nullptr, nullptr, cls ? cls->c_str() : nullptr, title ? title->c_str() : nullptr);
      answer.value = reinterpret_cast<std::uint64_t>(found);
      return answer;
    }
    case 'P': {
      std::uint64_t window = 0, wParam = 0, lParam = 0;
      std::uint32_t message = 0;
      // The order must match PostToUserWindow: window at offset 1, message at 9, wParam at 13,
      // lParam at 21, 29 bytes in all.
      if (!Take(packet, at, window) || !Take(packet, at, message) || !Take(packet, at, wParam) ||
          !Take(packet, at, lParam))
        return {0, ERROR_INVALID_PARAMETER};
      HWND target = reinterpret_cast<HWND>(window);
      WindowPtr record = Find(target);
      // The window is judged before the message, so a missing window is reported as such whatever
      // the message is. The asker drops its handle on this error code and keeps it on others.
      if (!record || !record->TopLevel()) return {0, ERROR_INVALID_WINDOW_HANDLE};
      if (!PostableAcross(message)) return {0, ERROR_ACCESS_DENIED};
      if (!PostMessageW(target, message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)))
        return {0, static_cast<std::uint32_t>(GetLastError())};
      answer.value = 1;
      return answer;
    }
    case 'W': {
      std::uint64_t window = 0;
      if (!Take(packet, at, window)) return {0, ERROR_INVALID_PARAMETER};
      WindowPtr record = Find(reinterpret_cast<HWND>(window));
      answer.value = record && record->TopLevel() ? 1 : 0;
      return answer;
    }
    default: return {0, ERROR_INVALID_PARAMETER};
  }
}

class Server {
 public:
  void StartOnce() {
    std::call_once(m_once, [this] {
      std::optional<std::string> folder = Folder();
      if (!folder) {
        Platform::WriteUiLog(u"no runtime folder: windows cannot be found by other processes");
        return;
      }
      const std::string path = *folder + "/" + std::to_string(getpid()) + ".sock";
      sockaddr_un address{};
      int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      if (fd < 0 || !FillAddress(address, path)) {
        if (fd >= 0) close(fd);
        return;
      }
      unlink(path.c_str());  // a file left by an earlier process with this id
      // bind fails on a path that already exists, so the unlink has to come first.
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        Platform::WriteUiLog(u"the window directory cannot listen");
        close(fd);
        return;
      }
      // atexit takes a function without captures, so the path is reached through a static. The
      // string stays on the heap so that it still exists when the exit handlers run.
      static std::string* served = new std::string(path);
      std::atexit([] { unlink(served->c_str()); });
      std::thread([fd] { Accept(fd); }).detach();
    });
  }

 private:
  static void Accept(int listener) {
    for (;;) {
      int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      ucred credentials{};
      socklen_t size = sizeof credentials;
      // The kernel supplies these credentials, so the uid does not rest on what the peer sends.
      // The test comes before anything is read.
      if (getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != geteuid()) {
        Platform::WriteUiLog(u"window directory: a peer of another user was refused");
        close(peer);
        continue;
      }
      SetTimeouts(peer);
      std::string packet(kMaxPacket, '\0');
      // SOCK_SEQPACKET keeps packet borders, so one recv takes one request; bytes past kMaxPacket
      // are dropped. After an error, a timeout or an early close no answer is sent, and Ask then
      // returns none.
      const ssize_t got = recv(peer, packet.data(), packet.size(), 0);
      if (got > 0) {
        packet.resize(static_cast<std::size_t>(got));
        const Answer answer = Serve(packet);
        send(peer, &answer, sizeof answer, MSG_NOSIGNAL);
      }
      close(peer);
    }
  }

  std::once_flag m_once;
};

Server& TheServer() {
  static Server* server = new Server;
  return *server;
}

// One request to the process pid; none when it cannot be reached.
std::optional<Answer> Ask(pid_t pid, const std::string& packet) {
  std::optional<std::string> folder = Folder();
  if (!folder) return std::nullopt;
  sockaddr_un address{};
  if (!FillAddress(address, *folder + "/" + std::to_string(pid) + ".sock")) return std::nullopt;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  SetTimeouts(fd);
  std::optional<Answer> answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, packet.data(), packet.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(packet.size())) {
    Answer got;
    // Anything but a full-sized answer leaves the result empty, so the caller cannot tell a
    // timeout from a process that is gone.
    if (recv(fd, &got, sizeof got, 0) == static_cast<ssize_t>(sizeof got)) answer = got;
  }
  close(fd);
  return answer;
}

// Handles of this process that stand for windows of others.
struct Remote {
  pid_t pid;
  std::uint64_t window;
};

// HandleFor takes TableLock while it holds this lock. Code that holds TableLock must therefore not
// call in here, or two threads could wait for each other.
struct Remotes {
  std::mutex lock;
  std::map<HWND, Remote> byHandle;
};

Remotes& TheRemotes() {
  static Remotes* remotes = new Remotes;
  return *remotes;
}

std::optional<Remote> RemoteOf(HWND window) {
  std::lock_guard lock(TheRemotes().lock);
  auto it = TheRemotes().byHandle.find(window);
  if (it == TheRemotes().byHandle.end()) return std::nullopt;
  return it->second;
}

HWND HandleFor(const Remote& remote) {
  std::lock_guard lock(TheRemotes().lock);
  // The map is keyed by handle, so the search goes by value. A window found twice keeps its first
  // handle, and callers can compare handles.
  for (auto& [handle, known] : TheRemotes().byHandle)
    if (known.pid == remote.pid && known.window == remote.window) return handle;
  HWND handle;
  {
    std::lock_guard table(TableLock());
    handle = NewHandleLocked();
  }
  TheRemotes().byHandle.emplace(handle, remote);
  return handle;
}

void Forget(HWND window) {
  std::lock_guard lock(TheRemotes().lock);
  TheRemotes().byHandle.erase(window);
}

std::vector<pid_t> Peers() {
  std::vector<pid_t> peers;
  std::optional<std::string> folder = Folder();
  if (!folder) return peers;
  DIR* dir = opendir(folder->c_str());
  if (!dir) return peers;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() < 6 || name.compare(name.size() - 5, 5, ".sock") != 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(name.c_str(), &end, 10);
    // The number must reach right up to the suffix: 1234.sock gives 1234, while 12ab.sock leaves
    // ab.sock and is skipped. This process is left out because the search is for windows of
    // others.
    if (pid <= 0 || pid == getpid() || std::string(end) != ".sock") continue;
    // Signal 0 delivers nothing and just tests for the process. ESRCH alone proves it gone; after
    // another error, such as EPERM, the file stays.
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      unlink((*folder + "/" + name).c_str());  // its process is gone
      continue;
    }
    peers.push_back(static_cast<pid_t>(pid));
  }
  closedir(dir);
  return peers;
}

}  // namespace

namespace Platform {

HWND FindWindowOfUser(LPCWSTR className, LPCWSTR windowName) {
  std::string packet = "F";
  PutText(packet, className && !IS_INTRESOURCE(className) ? className : nullptr);
  PutText(packet, windowName);
  // Peers come in directory order, so the winner is not fixed when several processes have a match.
  // One that does not answer is passed over.
  for (pid_t pid : Peers()) {
    std::optional<Answer> answer = Ask(pid, packet);
    if (answer && answer->value) return HandleFor({pid, answer->value});
  }
  return nullptr;
}

BOOL PostToUserWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::optional<Remote> remote = RemoteOf(window);
  if (!remote) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!PostableAcross(message)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::string packet = "P";
  const std::uint64_t w = wParam, l = static_cast<std::uint64_t>(lParam);
  const std::uint32_t m = message;
  packet.append(reinterpret_cast<const char*>(&remote->window), sizeof remote->window);
  packet.append(reinterpret_cast<const char*>(&m), sizeof m);
  packet.append(reinterpret_cast<const char*>(&w), sizeof w);
  packet.append(reinterpret_cast<const char*>(&l), sizeof l);
  std::optional<Answer> answer = Ask(remote->pid, packet);
  if (!answer) {
    Forget(window);
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!answer->value) {
    // A refused message leaves the handle usable. Once the handle is dropped, later calls fail at
    // RemoteOf without a connection.
    if (answer->error == ERROR_INVALID_WINDOW_HANDLE) Forget(window);
    SetLastError(answer->error);
    return FALSE;
  }
  return TRUE;
}

}  // namespace Platform

namespace Platform::WindowDetail {

// Looks in the map alone, so it can still say yes for a window that has since gone; IsRemoteWindow
// asks the owning process.
bool IsRemoteHandle(HWND window) { return RemoteOf(window).has_value(); }

bool IsRemoteWindow(HWND window) {
  std::optional<Remote> remote = RemoteOf(window);
  if (!remote) return false;
  std::string packet = "W";
  packet.append(reinterpret_cast<const char*>(&remote->window), sizeof remote->window);
  std::optional<Answer> answer = Ask(remote->pid, packet);
  if (answer && answer->value) return true;
  Forget(window);
  return false;
}

void StartWindowDirectoryOnce() { TheServer().StartOnce(); }

}  // namespace Platform::WindowDetail
