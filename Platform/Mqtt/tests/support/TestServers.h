// Real servers for MQTT tests, each on a free loopback port: a mosquitto
// broker that wants a user name and password, an HTTP proxy (tinyproxy) that
// allows CONNECT to the broker's port only, a SOCKS5 proxy (microsocks), and
// a plain libmosquitto client that publishes as "another client".
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct mosquitto;

namespace mqtt_test {

// A folder under the temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return m_path; }
  std::string File(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// A child program whose output goes to a file. The destructor stops it.
class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool Start(const std::vector<std::string>& argv, const std::string& outputFile);
  // SIGTERM, then SIGKILL after 5 seconds; waits for the child.
  void Stop();
  bool Running();
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
};

int FreeLoopbackPort();
// Waits until the child itself listens on 127.0.0.1:port (not some other
// program that took the port first); false when it ends or time runs out.
bool WaitForListener(Process& child, int port, std::chrono::milliseconds timeout);
std::string ReadFile(const std::string& path);

// Polls `condition` until it holds or the timeout passes.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));

class TestBroker {
 public:
  static constexpr const char* kUser = "alice";
  static constexpr const char* kPassword = "wonder-land";
  static constexpr const char* kOtherUser = "bob";
  static constexpr const char* kOtherPassword = "b0b-secret";

  // Starts at once; the tests assert started().
  TestBroker();
  ~TestBroker();

  bool started() const { return m_started; }
  int port() const { return m_port; }
  // Stops the broker; its port stays reserved for Start.
  void Stop();
  bool Start();
  // The broker's log so far (all log types).
  std::string Log() const;

 private:
  TempDir m_dir;
  Process m_process;
  int m_port = 0;
  bool m_started = false;
};

// tinyproxy allowing CONNECT to `targetPort` only, with basic authentication
// unless `basicAuth` is false.
class TestHttpProxy {
 public:
  static constexpr const char* kUser = "proxy-user";
  static constexpr const char* kPassword = "proxy-pass";

  explicit TestHttpProxy(int targetPort, bool basicAuth = true);
  ~TestHttpProxy();
  bool started() const { return m_started; }
  int port() const { return m_port; }
  std::string Log() const;

 private:
  TempDir m_dir;
  Process m_process;
  int m_port = 0;
  bool m_started = false;
};

// microsocks with user-name/password authentication unless `auth` is false.
class TestSocksProxy {
 public:
  static constexpr const char* kUser = "socks-user";
  static constexpr const char* kPassword = "socks-pass";

  explicit TestSocksProxy(bool auth = true);
  ~TestSocksProxy();
  bool started() const { return m_started; }
  int port() const { return m_port; }

 private:
  TempDir m_dir;
  Process m_process;
  int m_port = 0;
  bool m_started = false;
};

// Another client of the broker: connects with the second user and publishes.
class Publisher {
 public:
  explicit Publisher(int brokerPort);
  ~Publisher();
  bool connected() const { return m_connected; }
  // Publishes with QoS 1 and waits for the broker's acknowledgement.
  bool Publish(const std::string& topic, const std::string& payload);

 private:
  static void OnPublish(mosquitto*, void* self, int mid);
  mosquitto* m_mosq = nullptr;
  bool m_connected = false;
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::vector<int> m_acked;
};

}  // namespace mqtt_test
