#include "testsupport/Servers.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "testsupport/Ports.h"

namespace testsupport {

namespace {

std::string CurrentUserName() {
  passwd* pw = ::getpwuid(::geteuid());
  return pw ? pw->pw_name : "root";
}

}  // namespace

Server::Server(const std::string& name) : m_dir("kd-" + name) {}

Server::~Server() { Stop(); }

std::string Server::Log() const { return m_pastLog + m_child.Output() + m_child.Errors(); }

bool Server::WaitForLog(std::string_view text, std::chrono::milliseconds timeout) {
  return m_pastLog.find(text) != std::string::npos || m_child.WaitForOutput(text, timeout);
}

void Server::Stop() {
  if (!m_child.Running()) return;
  m_child.Stop();
  m_pastLog += m_child.Output() + m_child.Errors();
}

bool Server::StartOn(int port) {
  const Launch launch = m_launch(port);
  const bool waitsForSocket = launch.readyText.empty();
  m_started = m_child.Start(launch) && (!waitsForSocket || WaitForListener(m_child, port, launch.readyTimeout));
  if (!m_started) m_child.Stop();
  return m_started;
}

bool Server::StartOnFreePort(std::function<Launch(int port)> launch) {
  m_launch = std::move(launch);
  // A port taken between the probe and the server's bind: try another.
  for (int attempt = 0; attempt < 5 && !m_started; ++attempt) {
    m_port = FreeLoopbackPort();
    StartOn(m_port);
  }
  return m_started;
}

bool Server::Restart() {
  Stop();
  return m_launch && StartOn(m_port);
}

Mosquitto::Mosquitto(std::vector<Credentials> users) : Server("mosquitto") {
  const std::string passwords = Dir().File("passwords");
  if (!users.empty()) {
    WriteFile(passwords, "");
    ::chmod(passwords.c_str(), 0600);
    for (const Credentials& c : users) {
      Child tool;
      if (!tool.Start({.argv = {"mosquitto_passwd", "-b", passwords, c.user, c.password}}) || tool.Wait() != 0) return;
    }
  }
  StartOnFreePort([this, passwords, anonymous = users.empty()](int port) {
    std::ostringstream config;
    config << "listener " << port << " 127.0.0.1\n"
           << "allow_anonymous " << (anonymous ? "true" : "false") << "\n"
           << (anonymous ? "" : "password_file " + passwords + "\n")
           << "user " << CurrentUserName() << "\n"
           << "persistence false\n"
           << "log_dest stderr\n"  // unbuffered
           << "log_type all\n"
           << "log_timestamp false\n";
    WriteFile(Dir().File("mosquitto.conf"), config.str());
    // Printed once every listener is open.
    return Launch{.argv = {"mosquitto", "-c", Dir().File("mosquitto.conf")}, .readyText = " running\n"};
  });
}

TinyProxy::TinyProxy(int connectPort, std::optional<Credentials> basicAuth) : Server("tinyproxy") {
  StartOnFreePort([this, connectPort, basicAuth](int port) {
    std::ostringstream config;
    config << "Port " << port << "\n"
           << "Listen 127.0.0.1\n"
           << "Timeout 600\n"
           << "Allow 127.0.0.1\n"
           << "ConnectPort " << connectPort << "\n"
           << "LogLevel Info\n";
    if (basicAuth) config << "BasicAuth " << basicAuth->user << " " << basicAuth->password << "\n";
    WriteFile(Dir().File("tinyproxy.conf"), config.str());
    return Launch{.argv = {"tinyproxy", "-d", "-c", Dir().File("tinyproxy.conf")},
                  .readyText = "Accepting connections"};
  });
}

MicroSocks::MicroSocks(std::optional<Credentials> auth) : Server("microsocks") {
  StartOnFreePort([auth](int port) {
    Launch launch{.argv = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)}};
    if (auth) launch.argv.insert(launch.argv.end(), {"-u", auth->user, "-P", auth->password});
    return launch;  // prints nothing: waited for through its socket
  });
}

}  // namespace testsupport
