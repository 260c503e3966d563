#include "Platform/Mqtt/tests/support/TestServers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Platform/Mqtt/mosquittopp.h"

extern char** environ;

namespace mqtt_test {

namespace {

std::string CurrentUserName() {
  passwd* pw = ::getpwuid(::geteuid());
  return pw ? pw->pw_name : "root";
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool RunToEnd(const std::vector<std::string>& argv, const std::string& outputFile) {
  Process p;
  if (!p.Start(argv, outputFile)) return false;
  return WaitUntil([&] { return !p.Running(); }, std::chrono::seconds(20));
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/mqtt-test-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data())) m_path = buffer.data();
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

Process::~Process() { Stop(); }

bool Process::Start(const std::vector<std::string>& argv, const std::string& outputFile) {
  Stop();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  m_pid = pid;
  return true;
}

bool Process::Running() {
  if (m_pid <= 0) return false;
  int status = 0;
  pid_t rc = ::waitpid(m_pid, &status, WNOHANG);
  if (rc == m_pid || rc < 0) {
    m_pid = -1;
    return false;
  }
  return true;
}

void Process::Stop() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (Running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
      m_pid = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

namespace {

// The inodes of the listening TCP sockets on 127.0.0.1:port (or any address).
std::vector<std::string> ListeningInodes(int port) {
  std::vector<std::string> inodes;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    unsigned local = 0, state = 0;
    char inode[32] = {};
    if (std::sscanf(line.c_str(), " %*d: %*x:%x %*x:%*x %x %*x:%*x %*x:%*x %*x %*u %*d %31s", &local, &state,
                    inode) == 3 &&
        static_cast<int>(local) == port && state == 0x0A)
      inodes.push_back(inode);
  }
  return inodes;
}

bool OwnsSocket(pid_t pid, const std::vector<std::string>& inodes) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code readError;
    std::string target = std::filesystem::read_symlink(entry.path(), readError).string();
    for (const std::string& inode : inodes)
      if (target == "socket:[" + inode + "]") return true;
  }
  return false;
}

}  // namespace

bool WaitForListener(Process& child, int port, std::chrono::milliseconds timeout) {
  bool ok = false;
  WaitUntil(
      [&] {
        if (!child.Running()) return true;
        ok = OwnsSocket(child.pid(), ListeningInodes(port));
        return ok;
      },
      timeout);
  return ok;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TestBroker::TestBroker() {
  std::string passwords = m_dir.File("passwords");
  WriteFile(passwords, "");
  if (!RunToEnd({"mosquitto_passwd", "-b", passwords, kUser, kPassword}, m_dir.File("passwd.out")) ||
      !RunToEnd({"mosquitto_passwd", "-b", passwords, kOtherUser, kOtherPassword}, m_dir.File("passwd.out")))
    return;
  ::chmod(passwords.c_str(), 0600);
  // A port taken between the probe and the broker's bind: try another.
  for (int attempt = 0; attempt < 5 && !m_started; ++attempt) {
    m_port = FreeLoopbackPort();
    m_started = Start();
  }
}

TestBroker::~TestBroker() { Stop(); }

bool TestBroker::Start() {
  std::ostringstream config;
  config << "listener " << m_port << " 127.0.0.1\n"
         << "allow_anonymous false\n"
         << "password_file " << m_dir.File("passwords") << "\n"
         << "user " << CurrentUserName() << "\n"
         << "persistence false\n"
         << "log_dest file " << m_dir.File("broker.log") << "\n"
         << "log_type all\n"
         << "log_timestamp false\n";
  WriteFile(m_dir.File("mosquitto.conf"), config.str());
  if (!m_process.Start({"mosquitto", "-c", m_dir.File("mosquitto.conf")}, m_dir.File("broker.out"))) return false;
  if (!WaitForListener(m_process, m_port, std::chrono::seconds(10))) {
    m_process.Stop();
    return false;
  }
  return true;
}

void TestBroker::Stop() { m_process.Stop(); }

std::string TestBroker::Log() const { return ReadFile(m_dir.File("broker.log")); }

TestHttpProxy::TestHttpProxy(int targetPort, bool basicAuth) {
  for (int attempt = 0; attempt < 5 && !m_started; ++attempt) {
    m_port = FreeLoopbackPort();
    std::ostringstream config;
    config << "Port " << m_port << "\n"
           << "Listen 127.0.0.1\n"
           << "Timeout 600\n"
           << "Allow 127.0.0.1\n"
           << "ConnectPort " << targetPort << "\n"
           << "LogLevel Info\n";
    if (basicAuth) config << "BasicAuth " << kUser << " " << kPassword << "\n";
    WriteFile(m_dir.File("tinyproxy.conf"), config.str());
    m_started = m_process.Start({"tinyproxy", "-d", "-c", m_dir.File("tinyproxy.conf")}, m_dir.File("tinyproxy.log")) &&
                WaitForListener(m_process, m_port, std::chrono::seconds(10));
    if (!m_started) m_process.Stop();
  }
}

TestHttpProxy::~TestHttpProxy() { m_process.Stop(); }

std::string TestHttpProxy::Log() const { return ReadFile(m_dir.File("tinyproxy.log")); }

TestSocksProxy::TestSocksProxy(bool auth) {
  for (int attempt = 0; attempt < 5 && !m_started; ++attempt) {
    m_port = FreeLoopbackPort();
    std::vector<std::string> argv = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(m_port)};
    if (auth) argv.insert(argv.end(), {"-u", kUser, "-P", kPassword});
    m_started = m_process.Start(argv, m_dir.File("microsocks.log")) &&
                WaitForListener(m_process, m_port, std::chrono::seconds(10));
    if (!m_started) m_process.Stop();
  }
}

TestSocksProxy::~TestSocksProxy() { m_process.Stop(); }

Publisher::Publisher(int brokerPort) {
  mosqpp::lib_init();
  m_mosq = mosquitto_new(nullptr, true, this);
  if (!m_mosq) return;
  mosquitto_publish_callback_set(m_mosq, OnPublish);
  mosquitto_username_pw_set(m_mosq, TestBroker::kOtherUser, TestBroker::kOtherPassword);
  if (mosquitto_connect(m_mosq, "127.0.0.1", brokerPort, 60) != MOSQ_ERR_SUCCESS) return;
  m_connected = mosquitto_loop_start(m_mosq) == MOSQ_ERR_SUCCESS;
}

Publisher::~Publisher() {
  if (m_mosq) {
    mosquitto_disconnect(m_mosq);
    mosquitto_loop_stop(m_mosq, false);
    mosquitto_destroy(m_mosq);
  }
  mosqpp::lib_cleanup();
}

bool Publisher::Publish(const std::string& topic, const std::string& payload) {
  int mid = 0;
  if (mosquitto_publish(m_mosq, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false) !=
      MOSQ_ERR_SUCCESS)
    return false;
  std::unique_lock<std::mutex> lock(m_lock);
  return m_cv.wait_for(lock, std::chrono::seconds(10), [&] {
    for (int acked : m_acked)
      if (acked == mid) return true;
    return false;
  });
}

void Publisher::OnPublish(mosquitto*, void* self, int mid) {
  auto* publisher = static_cast<Publisher*>(self);
  std::lock_guard<std::mutex> guard(publisher->m_lock);
  publisher->m_acked.push_back(mid);
  publisher->m_cv.notify_all();
}

}  // namespace mqtt_test
