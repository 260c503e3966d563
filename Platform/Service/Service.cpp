/*
 * Runs a service main on its own thread while the calling thread turns SIGTERM into a stop
 * control. Both sides share one process-wide Dispatcher, whose fields are read and written under
 * its lock. The calling thread sleeps in poll on a signalfd and an eventfd; status reports and the
 * end of the service main write the eventfd, which makes the loop look at the shared fields again.
 */
#include "Platform/Service/Service.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/Win32/Error.h"

namespace {

struct Dispatcher {
  std::mutex lock;
  bool running = false;
  std::u16string name;
  LPHANDLER_FUNCTION handler = nullptr;
  // The last reported state, 0 before the first report; SetServiceStatus compares with it to tell
  // a change from a repeat.
  DWORD state = 0;
  DWORD accepted = 0;
  bool stopRequested = false;  // SIGTERM came, the handler has not had it yet
  bool mainReturned = false;
  // Kept when the dispatcher returns, so that it can still be read afterwards; the next start
  // resets it.
  int exitCode = 0;
  int wake = -1;  // eventfd: a report was made or the service main returned
};

Dispatcher& TheDispatcher() {
  static Dispatcher* dispatcher = new Dispatcher;  // outlives static destructors
  return *dispatcher;
}

// Folds A to Z alone, so names that differ in the case of other letters stay different.
std::u16string Folded(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

void Wake(int fd) {
  const std::uint64_t one = 1;
  // EINTR is retried. EAGAIN would mean a full counter, so the descriptor is readable already and
  // the wake is not lost.
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Reads until nothing is left, so that the next poll sleeps again. This needs a non-blocking
// descriptor: on a blocking one the last read would hang.
void Drain(int fd, std::size_t recordSize) {
  char buffer[512];
  while (::read(fd, buffer, recordSize <= sizeof buffer ? recordSize : sizeof buffer) > 0) {
  }
}

}  // namespace

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* serviceTable) {
  if (!serviceTable || !serviceTable[0].lpServiceName || !serviceTable[0].lpServiceProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const char* notify = std::getenv("NOTIFY_SOCKET");
  if (!notify || !notify[0]) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  Dispatcher& d = TheDispatcher();
  {
    std::lock_guard<std::mutex> guard(d.lock);
    if (d.running) {
      SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
      return FALSE;
    }
    // Claimed under the same lock as the check above, so two callers cannot both get past it.
    d.running = true;
    d.name = serviceTable[0].lpServiceName;
    d.handler = nullptr;
    d.state = 0;
    d.accepted = 0;
    d.stopRequested = false;
    d.mainReturned = false;
    d.exitCode = 0;
  }
  // SIGTERM is taken from a descriptor: blocked here and so in every thread
  // started from now on. It stays blocked after the dispatcher returns,
  // since the process is ending then.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  // Left unblocked, SIGTERM would take its default action and end the process instead of becoming
  // readable.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  const int signals = ::signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (signals < 0 || wake < 0) {
    // Saved first, since the close calls below may change errno.
    const int error = errno;
    if (signals >= 0) ::close(signals);
    if (wake >= 0) ::close(wake);
    std::lock_guard<std::mutex> guard(d.lock);
    d.running = false;
    SetLastError(error == EMFILE || error == ENFILE ? ERROR_TOO_MANY_OPEN_FILES : ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> guard(d.lock);
    // Set before the thread starts, so the first status report already finds the eventfd.
    d.wake = wake;
  }

  LPSERVICE_MAIN_FUNCTIONW serviceMain = serviceTable[0].lpServiceProc;
  LPWSTR serviceName = serviceTable[0].lpServiceName;
  std::thread service([&d, serviceMain, serviceName, wake] {
    LPWSTR argv[] = {serviceName, nullptr};
    serviceMain(1, argv);
    {
      std::lock_guard<std::mutex> guard(d.lock);
      d.mainReturned = true;
    }
    // Comes after the flag is set: the woken loop must find mainReturned true, or it would sleep
    // again.
    Wake(wake);
  });

  for (;;) {
    pollfd fds[2] = {{signals, POLLIN, 0}, {wake, POLLIN, 0}};
    // An interrupted poll falls through with revents still zero, because the array is rebuilt on
    // each turn.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      Drain(signals, sizeof(signalfd_siginfo));
      std::lock_guard<std::mutex> guard(d.lock);
      d.stopRequested = true;
    }
    if (fds[1].revents & POLLIN) Drain(wake, sizeof(std::uint64_t));
    LPHANDLER_FUNCTION deliver = nullptr;
    {
      std::lock_guard<std::mutex> guard(d.lock);
      // Tested before the stop, so a service that has already returned gets no further control.
      if (d.mainReturned) break;
      // A stop waits until the service accepts it.
      if (d.stopRequested && d.handler && (d.accepted & SERVICE_ACCEPT_STOP)) {
        d.stopRequested = false;
        deliver = d.handler;
      }
    }
    // Called without the lock: a handler that reports its status enters SetServiceStatus, which
    // takes the same non-recursive mutex.
    if (deliver) deliver(SERVICE_CONTROL_STOP);
  }
  // The thread may still be writing the eventfd, so it is joined before the descriptors are
  // closed.
  service.join();
  {
    std::lock_guard<std::mutex> guard(d.lock);
    d.running = false;
    d.handler = nullptr;
    d.wake = -1;
  }
  ::close(signals);
  ::close(wake);
  return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR serviceName, LPHANDLER_FUNCTION handler) {
  Dispatcher& d = TheDispatcher();
  std::lock_guard<std::mutex> guard(d.lock);
  if (!d.running || !serviceName || !handler || Folded(serviceName) != Folded(d.name)) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  d.handler = handler;
  return reinterpret_cast<SERVICE_STATUS_HANDLE>(&d);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE status, LPSERVICE_STATUS serviceStatus) {
  Dispatcher& d = TheDispatcher();
  if (status != reinterpret_cast<SERVICE_STATUS_HANDLE>(&d) || !serviceStatus) {
    SetLastError(!serviceStatus ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const char* message = nullptr;
  int wake = -1;
  {
    std::lock_guard<std::mutex> guard(d.lock);
    if (!d.running) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    const DWORD state = serviceStatus->dwCurrentState;
    if (state != d.state) {
      if (state == SERVICE_RUNNING) message = "READY=1";
      if (state == SERVICE_STOP_PENDING) message = "STOPPING=1";
    }
    // An exit code of 5 is kept as 1. Other states leave the value alone.
    if (state == SERVICE_STOPPED) d.exitCode = serviceStatus->dwWin32ExitCode != 0 ? 1 : 0;
    d.state = state;
    d.accepted = serviceStatus->dwControlsAccepted;
    wake = d.wake;
  }
  if (message) sd_notify(0, message);
  // Any report may be the one that accepts a stop, so the loop is woken even when the state has
  // not changed.
  if (wake >= 0) Wake(wake);
  return TRUE;
}

namespace Platform {

int ServiceProcessExitCode() {
  Dispatcher& d = TheDispatcher();
  std::lock_guard<std::mutex> guard(d.lock);
  return d.exitCode;
}

}  // namespace Platform
