// The service control dispatcher in this process: a datagram socket stands
// for systemd's notify socket, SIGTERM goes to the dispatcher's thread.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Service/Service.h"
#include "Platform/Win32/Error.h"
#include "testsupport/TempDir.h"

namespace {

// Shared by the test's thread, which runs the dispatcher and so Handler, and the service thread in
// ServiceMain. The lock guards stopped and controls; the thread id and exit code are set before
// the dispatcher starts.
struct ServiceRun {
  std::mutex lock;
  std::condition_variable changed;
  bool stopped = false;
  std::vector<DWORD> controls;
  pid_t dispatcherThread = 0;  // where SIGTERM goes
  DWORD exitCode = 0;
};
// Handler and ServiceMain get no context argument, so they reach the current round through this
// pointer. It must be set before the dispatcher starts.
ServiceRun* g_run = nullptr;

void Handler(DWORD control) {
  std::lock_guard<std::mutex> guard(g_run->lock);
  g_run->controls.push_back(control);
  if (control == SERVICE_CONTROL_STOP) g_run->stopped = true;
  g_run->changed.notify_all();
}

void ServiceMain(DWORD, LPWSTR*) {
  EXPECT_EQ(RegisterServiceCtrlHandlerW(u"OtherService", Handler), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  // Registered as "TestService", so this also checks the comparison without case.
  SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerW(u"testservice", Handler);
  ASSERT_NE(handle, nullptr);
  // Accepts no controls yet, so the stop already waiting must be held back during this report.
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 1, 3000};
  SetServiceStatus(handle, &status);
  status.dwCurrentState = SERVICE_RUNNING;
  // This report lets the waiting stop through.
  status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
  SetServiceStatus(handle, &status);
  {
    std::unique_lock<std::mutex> guard(g_run->lock);
    // The predicate also catches a stop delivered before the wait began. The time limit turns a
    // lost stop into a failure instead of a hang.
    EXPECT_TRUE(g_run->changed.wait_for(guard, std::chrono::seconds(30), [] { return g_run->stopped; }))
        << "the stop never reached the handler";
  }
  status.dwCurrentState = SERVICE_STOP_PENDING;
  SetServiceStatus(handle, &status);
  SetServiceStatus(handle, &status);  // the same state again: no second notice
  status.dwCurrentState = SERVICE_STOPPED;
  status.dwWin32ExitCode = g_run->exitCode;
  SetServiceStatus(handle, &status);
}

class ServiceDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(m_socket, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = m_dir.File("notify");
    // The address was zeroed, so the copied path ends in a null.
    path.copy(address.sun_path, path.size());
    ASSERT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::setenv("NOTIFY_SOCKET", path.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("NOTIFY_SOCKET");
    if (m_socket >= 0) ::close(m_socket);
  }

  // Takes what is queued without waiting, which is enough once the dispatcher has returned. Each
  // datagram is one notice.
  std::vector<std::string> Notices() {
    std::vector<std::string> notices;
    char buffer[256];
    for (ssize_t n; (n = ::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
      notices.emplace_back(buffer, static_cast<std::size_t>(n));
    return notices;
  }

  testsupport::TempDir m_dir{"kd-service"};
  int m_socket = -1;
};

TEST_F(ServiceDispatcherTest, RunsTheServiceAndHandsItTheStopOnceAccepted) {
  // The second round also shows that the dispatcher can run again in the same process.
  for (DWORD exitCode : {DWORD{0}, DWORD{5}}) {
    SCOPED_TRACE(exitCode);
    ServiceRun run;
    run.dispatcherThread = static_cast<pid_t>(::syscall(SYS_gettid));
    run.exitCode = exitCode;
    g_run = &run;
    // The stop comes before the service accepts any: it waits until it does.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    // Blocked first, so that the signal sent below stays pending on this thread instead of ending
    // the process. The dispatcher then reads it from its signalfd on the same thread.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stop, nullptr), 0);
    ::syscall(SYS_tgkill, ::getpid(), run.dispatcherThread, SIGTERM);
    char16_t name[] = u"TestService";
    const SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    EXPECT_TRUE(StartServiceCtrlDispatcherW(table));
    // Exactly one stop, although several reports woke the loop.
    EXPECT_EQ(run.controls, std::vector<DWORD>{SERVICE_CONTROL_STOP});
    // The start pending and stopped reports send nothing, and the repeated stop pending adds no
    // second "STOPPING=1".
    EXPECT_EQ(Notices(), (std::vector<std::string>{"READY=1", "STOPPING=1"}));
    EXPECT_EQ(Platform::ServiceProcessExitCode(), exitCode == 0 ? 0 : 1);
    g_run = nullptr;
  }
}

TEST_F(ServiceDispatcherTest, WithoutTheServiceManagerItFailsAtOnce) {
  ::unsetenv("NOTIFY_SOCKET");
  char16_t name[] = u"TestService";
  const SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
  // The failed start left no running dispatcher, so even the right name is refused.
  EXPECT_EQ(RegisterServiceCtrlHandlerW(u"TestService", Handler), nullptr);
}

}  // namespace
