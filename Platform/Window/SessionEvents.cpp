// The watcher of logind's signals and of SIGTERM, and the broadcasts it makes.
#include "Platform/Window/SessionEvents.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/Shell/Session.h"
#include "Platform/Sync/EventFd.h"
#include "Platform/Win32/Error.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/UiLog.h"
#include "Platform/Window/WindowTable.h"

using namespace Platform::WindowDetail;

namespace {

// Sets a flag and keeps no count: registering twice is undone by one unregistering.
BOOL SetSessionNotify(HWND handle, bool on) {
  std::lock_guard lock(TableLock());
  WindowPtr window = FindLocked(handle);
  if (!window) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  window->sessionNotify = on;
  return TRUE;
}

// The windows a broadcast goes to: the top-level ones, or those registered
// for session notices.
std::vector<HWND> Targets(bool sessionNotices) {
  std::lock_guard lock(TableLock());
  std::vector<HWND> targets;
  if (!sessionNotices) return TopLevelLocked();
  for (auto& [handle, window] : WindowsLocked())
    if (window->sessionNotify) targets.push_back(handle);
  return targets;
}

// The targets are a snapshot, so each window is checked again just before its send. Each send
// waits for the window's answer, so on return the windows have handled the message, and one slow
// window holds up the rest.
void Broadcast(const std::vector<HWND>& targets, UINT message, WPARAM wParam, LPARAM lParam) {
  for (HWND window : targets)
    if (IsWindow(window)) SendMessageW(window, message, wParam, lParam);
}

// Raised by the signal handler and polled by the watcher thread; it has to be created before the
// handler is installed.
int g_termFd = -1;

// A signal handler may do very little, so this one only raises the descriptor and leaves the sends
// to the watcher thread. errno is put back because the interrupted code may be about to read it.
void OnTerm(int) {
  const int saved = errno;
  Platform::Detail::RaiseEventFd(g_termFd);
  errno = saved;
}

// One detached thread makes the bus connection, runs its callbacks and sends the broadcasts. The
// bus, slot and inhibitor members belong to that thread and need no lock; m_mutex guards only
// m_ready and m_connected, which other threads read in WaitReady.
class Watcher {
 public:
  void Start() {
    std::thread([this] { Run(); }).detach();
  }

  // False means either that the time ran out or that the start ended without a bus. The answer is
  // about the start: losing the bus later does not change it.
  bool WaitReady(DWORD milliseconds) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return m_ready; });
    return m_ready && m_connected;
  }

 private:
  // logind sends PrepareForSleep with true before the sleep and false after the resume. The "b"
  // type is read into an int, as sd-bus requires.
  static int OnSleep(sd_bus_message* message, void* self, sd_bus_error*) {
    int starting = 0;
    if (sd_bus_message_read(message, "b", &starting) < 0) return 0;
    auto* watcher = static_cast<Watcher*>(self);
    Broadcast(Targets(false), WM_POWERBROADCAST, starting ? PBT_APMSUSPEND : PBT_APMRESUMESUSPEND, 0);
    // The windows have handled the suspend: the machine may sleep now. After
    // the resume the next sleep waits for them again.
    if (starting)
      watcher->ReleaseSleepDelay();
    else
      watcher->TakeSleepDelay();
    return 0;
  }

  // Asks logind, without waiting, for a "delay" sleep inhibitor: the machine
  // waits for its release (at most logind's own limit) before it sleeps.
  void TakeSleepDelay() {
    if (!m_bus || m_inhibitFd >= 0) return;
    // Dropping the slot cancels a call still unanswered, so at most one reply can reach OnInhibit.
    sd_bus_slot_unref(m_inhibitCall);
    m_inhibitCall = nullptr;
    sd_bus_call_method_async(m_bus, &m_inhibitCall, "org.freedesktop.login1", "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", "Inhibit", &Watcher::OnInhibit, this, "ssss",
                             "sleep", "Tavvo Kelmo Drive", "The push session and sync stop first", "delay");
  }

  void ReleaseSleepDelay() {
    // Closing the descriptor is what releases the delay. The -1 makes a second call do nothing and
    // lets TakeSleepDelay ask again.
    if (m_inhibitFd >= 0) close(m_inhibitFd);
    m_inhibitFd = -1;
  }

  static int OnInhibit(sd_bus_message* reply, void* self, sd_bus_error*) {
    auto* watcher = static_cast<Watcher*>(self);
    int fd = -1;
    if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "h", &fd) < 0 || fd < 0) {
      Platform::WriteUiLog(u"no sleep delay from logind: the suspend is not waited for");
      return 0;
    }
    watcher->ReleaseSleepDelay();
    // The received descriptor belongs to the message and is closed with it, so a duplicate is
    // kept. Close-on-exec stops a started program from holding up the sleep, and the 3 keeps clear
    // of the standard streams. A failed duplicate gives -1, which reads as no delay held.
    watcher->m_inhibitFd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    return 0;
  }

  // Serves both signals and tells them apart by the member name.
  static int OnLock(sd_bus_message* message, void* self, sd_bus_error*) {
    const bool lock = std::string(sd_bus_message_get_member(message)) == "Lock";
    Broadcast(Targets(true), WM_WTSSESSION_CHANGE, lock ? WTS_SESSION_LOCK : WTS_SESSION_UNLOCK,
              static_cast<LPARAM>(static_cast<Watcher*>(self)->m_sessionId));
    return 0;
  }

  // The process's logind session: its own, else the one the environment
  // names.
  static std::string SessionName() {
    char* session = nullptr;
    if (sd_pid_get_session(0, &session) >= 0 && session) {
      std::string name = session;
      std::free(session);
      return name;
    }
    const char* fromEnvironment = std::getenv("XDG_SESSION_ID");
    return fromEnvironment ? fromEnvironment : "";
  }

  // Success means the sleep signal is subscribed. The lock signals are an extra: without a session
  // name, or if their subscription fails, the answer is still true.
  bool Connect() {
    if (sd_bus_open_system(&m_bus) < 0) {
      m_bus = nullptr;
      return false;
    }
    const char* login = "org.freedesktop.login1";
    if (sd_bus_match_signal(m_bus, nullptr, login, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                            "PrepareForSleep", &Watcher::OnSleep, this) < 0) {
      // The call answers null, so m_bus again reads as no connection.
      m_bus = sd_bus_flush_close_unref(m_bus);
      return false;
    }
    TakeSleepDelay();
    const std::string session = SessionName();
    if (!session.empty()) {
      m_sessionId = Platform::SessionIdOfName(session);
      char* path = nullptr;
      // Object paths allow few characters, so the name is escaped: session "2" becomes "_32",
      // while "c1" stays as it is.
      if (sd_bus_path_encode("/org/freedesktop/login1/session", session.c_str(), &path) >= 0) {
        for (const char* member : {"Lock", "Unlock"})
          sd_bus_match_signal(m_bus, nullptr, login, path, "org.freedesktop.login1.Session", member,
                              &Watcher::OnLock, this);
        std::free(path);
      }
    }
    return true;
  }

  void Run() {
    g_termFd = Platform::Detail::NewEventFd();
    struct sigaction action {};
    action.sa_handler = &OnTerm;
    sigemptyset(&action.sa_mask);
    // Restarts many system calls that SIGTERM interrupts on the process's other threads, so they
    // need not see EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    const bool connected = Connect();
    if (!connected) Platform::WriteUiLog(u"no system bus: session and sleep notices are not delivered");
    {
      // Set whether or not the bus was reached, so waiters are let go early on failure too.
      std::lock_guard lock(m_mutex);
      m_ready = true;
      m_connected = connected;
    }
    m_changed.notify_all();
    for (;;) {
      // Processing goes on until nothing is left before the poll: messages already read into
      // memory would not make the descriptor readable and would sit there unseen.
      if (m_bus)
        while (sd_bus_process(m_bus, nullptr) > 0) {
        }
      // Without a bus only the first entry is polled, so SIGTERM is still served.
      pollfd fds[2] = {{g_termFd, POLLIN, 0}, {-1, 0, 0}};
      nfds_t count = 1;
      if (m_bus) {
        fds[1] = {sd_bus_get_fd(m_bus), static_cast<short>(sd_bus_get_events(m_bus)), 0};
        count = 2;
      }
      // poll is not restarted after a signal, even with SA_RESTART. Going round again loses
      // nothing, as the raised descriptor is still readable.
      if (poll(fds, count, -1) < 0) continue;
      if (fds[0].revents & POLLIN) {
        // Drained before the sends, so a SIGTERM that comes during them starts another round.
        // Several that come before the drain make one.
        Platform::Detail::DrainEventFd(g_termFd);
        EndSession();
      }
      if (count == 2 && (fds[1].revents & (POLLERR | POLLHUP)) && sd_bus_is_open(m_bus) <= 0) {
        Platform::WriteUiLog(u"the system bus went away: session and sleep notices stop");
        // The slot and the delay go before the connection they came from. With m_bus null the loop
        // carries on for SIGTERM alone.
        m_inhibitCall = sd_bus_slot_unref(m_inhibitCall);
        ReleaseSleepDelay();
        m_bus = sd_bus_flush_close_unref(m_bus);
      }
    }
  }

  // Every window still there is asked, even after a refusal, and all get the same verdict: if one
  // of two answers 0, both receive WM_ENDSESSION with FALSE. Acting on it is left to the windows.
  static void EndSession() {
    const std::vector<HWND> targets = Targets(false);
    bool ending = true;
    for (HWND window : targets)
      if (IsWindow(window) && !SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF)) ending = false;
    Broadcast(targets, WM_ENDSESSION, ending ? TRUE : FALSE, ENDSESSION_LOGOFF);
  }

  sd_bus* m_bus = nullptr;
  sd_bus_slot* m_inhibitCall = nullptr;
  int m_inhibitFd = -1;  // the sleep delay while held
  DWORD m_sessionId = 0;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_ready = false;
  bool m_connected = false;
};

// Never deleted, because the detached thread uses it until the process ends; a static object would
// be destroyed at exit under the running thread.
Watcher& TheWatcher() {
  static Watcher* watcher = new Watcher;
  return *watcher;
}

std::once_flag g_started;

}  // namespace

BOOL WTSRegisterSessionNotification(HWND handle, DWORD) { return SetSessionNotify(handle, true); }

BOOL WTSUnRegisterSessionNotification(HWND handle) { return SetSessionNotify(handle, false); }

BOOL ChangeWindowMessageFilter(UINT, DWORD flag) {
  // Only the flag is checked; no filter is kept, so a valid call changes nothing.
  if (flag != MSGFLT_ADD && flag != MSGFLT_REMOVE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

namespace Platform {
bool WaitForSessionWatcher(DWORD milliseconds) {
  // The first call may itself wait up to 5 seconds here, before the caller's own time starts to
  // count.
  WindowDetail::StartSessionEventsOnce();
  return TheWatcher().WaitReady(milliseconds);
}
}  // namespace Platform

namespace Platform::WindowDetail {
void StartSessionEventsOnce() {
  // Other threads that call meanwhile block until the first call is done, so they too go on only
  // after the wait. If the wait times out, the watcher goes on connecting in the background.
  std::call_once(g_started, [] {
    TheWatcher().Start();
    // Its connection reads the environment. Waited for here, those reads end
    // before the first window is made, not beside a later setenv of the
    // process's own (which may move the environment they read).
    constexpr DWORD kConnectWaitMs = 5000;
    TheWatcher().WaitReady(kConnectWaitMs);
  });
}
}  // namespace Platform::WindowDetail
