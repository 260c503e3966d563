// A loopback listener that carries each connection made to it through an
// HTTP proxy: it asks for a tunnel to a fixed target (Platform/Net's CONNECT
// client), takes a 2xx answer as open and then relays bytes both ways. libmosquitto connects to the
// listener as if it were the broker.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace mosqpp {

class HttpConnectTunnel {
 public:
  HttpConnectTunnel(std::string proxyHost, int proxyPort, std::string user, std::string password);
  ~HttpConnectTunnel();

  HttpConnectTunnel(const HttpConnectTunnel&) = delete;
  HttpConnectTunnel& operator=(const HttpConnectTunnel&) = delete;

  // Listens on a free port of 127.0.0.1 and starts the relay thread. Returns
  // the port, or 0 when no listener could be made (errno tells why). Only
  // one target per tunnel: a second Start returns the port already in use.
  int Start(const std::string& targetHost, int targetPort);
  // Ends the relay thread and closes every socket. Called by the destructor.
  void Stop();

  // True once after a connection that the proxy refused or that could not
  // reach the proxy.
  bool TakeFailure();

 private:
  void Run();
  // Handshake and relay of one accepted connection. Returns when either side
  // closes, the tunnel stops or a newer connection waits on the listener.
  void Serve(int client);
  int ConnectProxy();
  bool Handshake(int proxy);

  const std::string m_proxyHost;
  const int m_proxyPort;
  const std::string m_user;
  const std::string m_password;
  std::string m_targetHost;
  int m_targetPort = 0;
  int m_listen = -1;
  int m_listenPort = 0;
  int m_wake = -1;
  std::thread m_thread;
  std::atomic<bool> m_failed{false};
};

// True when the loopback TCP connection whose far end is `peerPort` and whose
// near end is `localPort` was opened by a socket of this process's user.
bool LoopbackPeerIsSameUser(int peerPort, int localPort);

}  // namespace mosqpp
