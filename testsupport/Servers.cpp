/*
 * Starts real server programs on free loopback ports, with their configuration in a temporary
 * folder. Each constructor prepares its files and passes StartOnFreePort() a function that builds
 * the command line for a port. That function is kept and called again for every attempt and by
 * Restart(), so it captures its values by copy and writes any configuration afresh. StartOn() runs
 * the program and, where the launch names no ready text, waits for its listening socket. Output
 * from stopped runs gathers in m_pastLog, so that Log() and WaitForLog() span restarts.
 */
#include "testsupport/Servers.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "testsupport/Ports.h"

namespace testsupport {

namespace {

// Falls back to "root" when the effective uid has no passwd entry.
std::string CurrentUserName() {
  passwd* pw = ::getpwuid(::geteuid());
  return pw ? pw->pw_name : "root";
}

}  // namespace

Server::Server(const std::string& name) : m_dir("kd-" + name) {}

// Stops the program before the members are destroyed, while its folder still exists.
Server::~Server() { Stop(); }

// After Stop() the child's output is already part of m_pastLog; adding it again would show it
// twice.
std::string Server::Log() const { return m_stopped ? m_pastLog : m_pastLog + m_child.Output() + m_child.Errors(); }

// Text from a run before a restart counts as well and is found at once.
bool Server::WaitForLog(std::string_view text, std::chrono::milliseconds timeout) {
  return m_pastLog.find(text) != std::string::npos || m_child.WaitForOutput(text, timeout);
}

bool Server::WaitForLog(std::string_view text, size_t count, std::chrono::milliseconds timeout) {
  return WaitForLog(
      [&](const std::string& log) {
        size_t n = 0;
        // Moving on by one lets matches overlap: "aa" in "aaa" is found at 0 and 1 and counts as
        // 2. The loop ends early once `count` is reached.
        for (size_t at = log.find(text); at != std::string::npos && n < count; at = log.find(text, at + 1)) ++n;
        return n >= count;
      },
      timeout);
}

bool Server::WaitForLog(const std::function<bool(const std::string& log)>& holds, std::chrono::milliseconds timeout) {
  // A stopped server prints nothing more, so the past log alone settles the answer without
  // waiting.
  if (holds(m_pastLog) || m_stopped) return holds(m_pastLog);
  return m_child.WaitForOutput([&](const std::string& out, const std::string& err) { return holds(m_pastLog + out + err); },
                               timeout);
}

void Server::Stop() {
  // Also keeps a second Stop(), such as the destructor's, from adding the same output again.
  if (!m_child.Running()) return;
  m_child.Stop();
  m_pastLog += m_child.Output() + m_child.Errors();
  m_stopped = true;  // the child's outputs are in the past log now
}

bool Server::StartOn(int port) {
  const Launch launch = m_launch(port);
  m_stopped = false;
  const bool waitsForSocket = launch.readyText.empty();
  m_started = m_child.Start(launch) && (!waitsForSocket || WaitForListener(m_child, port, launch.readyTimeout));
  // Stops the child directly, not through Stop(), so m_stopped stays false and Log() still shows
  // why this attempt failed.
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

// Uses the same port, so clients can reconnect to the address they know. Returns false when the
// constructor gave up before StartOnFreePort(), as m_launch is empty then.
bool Server::Restart() {
  Stop();
  return m_launch && StartOn(m_port);
}

Mosquitto::Mosquitto(std::vector<Credentials> users, std::optional<TlsFiles> tls) : Server("mosquitto") {
  const std::string passwords = Dir().File("passwords");
  if (!users.empty()) {
    // mosquitto_passwd without -c adds to an existing file, so an empty one is made first.
    WriteFile(passwords, "");
    ::chmod(passwords.c_str(), 0600);
    for (const Credentials& c : users) {
      Child tool;
      // A failed tool leaves the server unstarted, rather than running without one of its users.
      if (!tool.Start({.argv = {"mosquitto_passwd", "-b", passwords, c.user, c.password}}) || tool.Wait() != 0) return;
    }
  }
  StartOnFreePort([this, passwords, anonymous = users.empty(), tls](int port) {
    std::ostringstream config;
    // Started as root, mosquitto switches to the configured user; naming the current one keeps the
    // 0600 password file readable.
    config << "listener " << port << " 127.0.0.1\n"
           << (tls ? "certfile " + tls->cert + "\nkeyfile " + tls->key + "\n" : "")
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
    // -d keeps tinyproxy in the foreground, so that m_child is the server itself and stopping it
    // ends the proxy.
    return Launch{.argv = {"tinyproxy", "-d", "-c", Dir().File("tinyproxy.conf")},
                  .readyText = "Accepting connections"};
  });
}

Nghttpd::Nghttpd(const std::string& cert, const std::string& key) : Server("nghttpd") {
  ::mkdir(Root().c_str(), 0755);
  StartOnFreePort([this, cert, key](int port) {
    // The key comes before the certificate on nghttpd's command line, the reverse of this
    // constructor's parameters.
    return Launch{.argv = {"nghttpd", "--address=127.0.0.1", "--htdocs=" + Root(), std::to_string(port), key, cert}};
  });  // prints nothing: waited for through its socket
}

MicroSocks::MicroSocks(std::optional<Credentials> auth) : Server("microsocks") {
  StartOnFreePort([auth](int port) {
    Launch launch{.argv = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)}};
    // Without credentials the options are left out and the proxy asks for none.
    if (auth) launch.argv.insert(launch.argv.end(), {"-u", auth->user, "-P", auth->password});
    return launch;  // prints nothing: waited for through its socket
  });
}

Nginx::Nginx(Options options) : Server("nginx") {
  ::mkdir(Root().c_str(), 0755);
  StartOnFreePort([this, options](int port) {
    const std::string dir = Dir().Path();
    std::ostringstream config;
    // A single foreground process: WaitForListener() looks for the socket in the started process,
    // which a daemonizing nginx would leave behind.
    config << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
           << "error_log stderr notice;\npid " << dir << "/nginx.pid;\n"
           << "events { worker_connections 256; }\n"
           << "http {\n  access_log off;\n";
    // nginx creates these folders when it starts, and the built-in places may not be writable for
    // the user running the tests.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      config << "  " << temp << "_temp_path " << dir << "/" << temp << ";\n";
    // serverConfig goes into the server block as it is, so it must hold complete directives with
    // their semicolons.
    config << "  keepalive_requests " << options.keepaliveRequests << ";\n"
           << "  server {\n    listen 127.0.0.1:" << port << (options.tls ? " ssl" : "") << ";\n"
           << "    root " << Root() << ";\n" << options.serverConfig << "\n";
    if (options.tls) {
      config << "    ssl_certificate " << options.cert << ";\n    ssl_certificate_key " << options.key << ";\n"
             << "    ssl_protocols TLSv1.2 TLSv1.3;\n";
    }
    config << "  }\n}\n";
    WriteFile(Dir().File("nginx.conf"), config.str());
    // -e: no look at the built-in error log before the configuration is read.
    return Launch{.argv = {"nginx", "-e", "stderr", "-p", dir, "-c", Dir().File("nginx.conf")}};
  });
}

Squid::Squid(int connectPort, std::optional<Credentials> basicAuth) : Server("squid") {
  const std::string passwords = Dir().File("passwords");
  if (basicAuth) {
    Child hash;
    if (!hash.Start({.argv = {"openssl", "passwd", "-apr1", basicAuth->password}}) || hash.Wait() != 0) return;
    // The hash comes with a line end, which has to go before it is joined into the user:hash line.
    std::string line = hash.Output();
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    WriteFile(passwords, basicAuth->user + ":" + line + "\n");
    // Its helper runs as squid's own user when started by root.
    ::chmod(Dir().Path().c_str(), 0711);
    ::chmod(passwords.c_str(), 0644);
  }
  StartOnFreePort([this, connectPort, passwords, auth = basicAuth.has_value()](int port) {
    const std::string dir = Dir().Path();
    std::ostringstream config;
    // The first matching http_access rule decides. With connectPort 8443, a CONNECT to 443 is
    // refused by the !target rule, one to 8443 reaches the allow rule, and a plain GET to 8443
    // falls through to the final deny.
    config << "http_port 127.0.0.1:" << port << "\n"
           << "pid_filename " << dir << "/squid.pid\n"
           << "cache_log stdio:" << dir << "/cache.log\n"
           << "access_log none\ncache deny all\ncache_mem 4 MB\n"
           << "coredump_dir " << dir << "\nshutdown_lifetime 0 seconds\n"
           << "acl target port " << connectPort << "\n"
           << "http_access deny !target\n";
    if (auth) {
      // The scheme is set up before the proxy_auth acl, which squid rejects when no scheme is
      // configured.
      config << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << passwords << "\n"
             << "auth_param basic realm kd-test\n"
             << "acl authed proxy_auth REQUIRED\n"
             << "http_access allow CONNECT authed\n";
    } else {
      config << "http_access allow CONNECT\n";
    }
    config << "http_access deny all\n";
    WriteFile(Dir().File("squid.conf"), config.str());
    // -N: in the foreground; -d 1: the start-up lines on standard error.
    return Launch{.argv = {"squid", "-N", "-d", "1", "-f", Dir().File("squid.conf")},
                  .readyText = "Accepting HTTP Socket connections"};
  });
}

Dante::Dante() : Server("dante") {
  StartOnFreePort([this](int port) {
    std::ostringstream config;
    config << "logoutput: stderr\n"
           << "internal: 127.0.0.1 port = " << port << "\n"
           << "external: 127.0.0.1\n"
           << "socksmethod: none\nclientmethod: none\n";
    // Only root can switch users, so these lines are left out otherwise.
    if (::geteuid() == 0) config << "user.privileged: root\nuser.unprivileged: nobody\n";
    // Dante needs both rules: the first admits the TCP connection, the second the SOCKS request on
    // it. Other commands than connect match no rule and are refused.
    config << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
           << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }\n";
    WriteFile(Dir().File("danted.conf"), config.str());
    return Launch{.argv = {"danted", "-f", Dir().File("danted.conf"), "-p", Dir().File("danted.pid")},
                  .readyText = " running"};
  });
}

}  // namespace testsupport
