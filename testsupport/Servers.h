// Real servers from Debian for tests, each on a loopback port of its own: a
// server is started by its constructor (started() says whether it came up,
// Describe() why not) and stopped by its destructor. Its log is what the
// program printed, over all of its runs.
//
// Adding a server: derive from Server; in the constructor write the
// configuration into Dir() for a given port and call StartOnFreePort with a
// function that answers the Launch for that port. Give the Launch the text
// the program prints once it accepts connections as readyText; a program
// that prints nothing gets an empty readyText and is waited for through its
// listening socket. Name the server's Debian package in
// scripts/packages.d/testsupport.txt.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/Child.h"
#include "testsupport/TempDir.h"

namespace testsupport {

struct Credentials {
  std::string user;
  std::string password;
};

class Server {
 public:
  virtual ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool started() const { return m_started; }
  int port() const { return m_port; }
  const TempDir& Dir() const { return m_dir; }
  std::string Log() const;
  // Waits until the log holds `text`.
  bool WaitForLog(std::string_view text, std::chrono::milliseconds timeout = 20s);
  // Waits until the log holds `text` at least `count` times.
  bool WaitForLog(std::string_view text, size_t count, std::chrono::milliseconds timeout = 20s);
  // Waits until `holds` is true of the log (as Log() gives it).
  bool WaitForLog(const std::function<bool(const std::string& log)>& holds, std::chrono::milliseconds timeout = 20s);
  std::string Describe() const { return m_child.Describe(); }

  // Stops the server; Restart starts it again on the same port.
  void Stop();
  bool Restart();

 protected:
  explicit Server(const std::string& name);
  // Tries a few free ports until the server starts on one.
  bool StartOnFreePort(std::function<Launch(int port)> launch);

 private:
  bool StartOn(int port);

  TempDir m_dir;
  Child m_child;
  std::function<Launch(int)> m_launch;
  std::string m_pastLog;
  int m_port = 0;
  bool m_started = false;
  bool m_stopped = false;
};

// mosquitto on 127.0.0.1. With users, clients must sign in as one of them;
// without, anonymous clients are let in. With a certificate and key (PEM
// files), the listener speaks TLS only.
struct TlsFiles {
  std::string cert;
  std::string key;
};

class Mosquitto : public Server {
 public:
  explicit Mosquitto(std::vector<Credentials> users = {}, std::optional<TlsFiles> tls = std::nullopt);
};

// tinyproxy on 127.0.0.1 allowing CONNECT to `connectPort` only, with basic
// authentication when credentials are given.
class TinyProxy : public Server {
 public:
  explicit TinyProxy(int connectPort, std::optional<Credentials> basicAuth = std::nullopt);
};

// microsocks (SOCKS5) on 127.0.0.1, with user-name/password authentication
// when credentials are given.
class MicroSocks : public Server {
 public:
  explicit MicroSocks(std::optional<Credentials> auth = std::nullopt);
};

// nginx serving the files of Root() on 127.0.0.1, over TLS with the given
// certificate and key when `tls`. Kept connections end after
// `keepaliveRequests` requests (nginx's keepalive_requests).
class Nginx : public Server {
 public:
  struct Options {
    bool tls = false;
    std::string cert{};
    std::string key{};
    int keepaliveRequests = 100;
    std::string serverConfig{};  // more directives for the server block
  };
  explicit Nginx(Options options);
  // The served folder; files written there are served at once.
  std::string Root() const { return Dir().File("www"); }
};

// nghttpd serving the files of Root() on 127.0.0.1 over TLS with the given
// certificate and key, speaking HTTP/2 only.
class Nghttpd : public Server {
 public:
  Nghttpd(const std::string& cert, const std::string& key);
  std::string Root() const { return Dir().File("www"); }
};

// squid on 127.0.0.1 allowing CONNECT to `connectPort` only, with basic
// authentication when credentials are given.
class Squid : public Server {
 public:
  explicit Squid(int connectPort, std::optional<Credentials> basicAuth = std::nullopt);
};

// dante (SOCKS5) on 127.0.0.1 without authentication: its user-name method
// checks the system's accounts, which tests do not make.
class Dante : public Server {
 public:
  Dante();
};

}  // namespace testsupport
