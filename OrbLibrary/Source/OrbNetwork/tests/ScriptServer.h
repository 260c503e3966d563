// A loopback HTTP server of the tests that replays scripted replies: each
// request read (head and body) is recorded, then the next reply's pieces are
// written with a pause between them and the connection is kept, closed,
// reset or left stalled.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Net/Winsock.h"
#include "Platform/Net/tests/support/LoopbackListener.h"

namespace OrbNetworkTest {

struct Reply {
  enum End { Keep, Close, Reset, Stall };
  std::vector<std::string> pieces;
  int pauseMs = 0;  // between pieces
  End end = Keep;
};

inline Reply Whole(std::string bytes, Reply::End end = Reply::Keep) { return Reply{{std::move(bytes)}, 0, end}; }

class ScriptServer {
 public:
  explicit ScriptServer(int family = AF_INET) : m_family(family) {
    m_listener = Platform::Testing::ListenOnLoopback(family, 64, &m_port);
    ULONG on = 1;
    ioctlsocket(m_listener, FIONBIO, &on);
    m_acceptor = std::thread([this] { AcceptLoop(); });
  }

  ~ScriptServer() {
    m_stop = true;
    m_acceptor.join();
    std::vector<std::thread> handlers;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      handlers.swap(m_handlers);
    }
    for (auto& t : handlers) t.join();
    closesocket(m_listener);
  }

  void Add(Reply reply) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_replies.push_back(std::move(reply));
  }

  USHORT Port() const { return m_port; }

  std::string Authority() const {
    return (m_family == AF_INET ? "127.0.0.1:" : "[::1]:") + std::to_string(m_port);
  }

  std::string Url(const std::string& path = "/") const { return "http://" + Authority() + path; }

  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
  }

  int Connections() const { return m_connections; }

 private:
  void AcceptLoop() {
    while (!m_stop) {
      SOCKET s = accept(m_listener, nullptr, nullptr);
      if (s == INVALID_SOCKET) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      ++m_connections;
      BOOL on = TRUE;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof(on));
      DWORD ms = 50;
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof(ms));
      std::lock_guard<std::mutex> guard(m_lock);
      m_handlers.emplace_back([this, s] { Serve(s); });
    }
  }

  // Reads one request (head, then a Content-Length or chunked body); false
  // when the client went away or the server stops.
  bool ReadRequest(SOCKET s, std::string& pending, std::string& request) {
    auto more = [&]() {
      char buffer[4096];
      for (;;) {
        if (m_stop) return false;
        int n = recv(s, buffer, sizeof(buffer), 0);
        if (n > 0) {
          pending.append(buffer, n);
          return true;
        }
        if (n == 0 || WSAGetLastError() != WSAETIMEDOUT) return false;
      }
    };
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (!more()) return false;
    }
    std::string head = pending.substr(0, end + 4);
    size_t total = head.size();
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t cl = lower.find("\r\ncontent-length:");
    if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
      size_t last;
      while ((last = pending.find("\r\n0\r\n\r\n", total - 2)) == std::string::npos) {
        if (!more()) return false;
      }
      total = last + 7;
    } else if (cl != std::string::npos) {
      long long length = std::atoll(head.c_str() + cl + 17);
      if (length > 0) total += static_cast<size_t>(length);
    }
    while (pending.size() < total) {
      if (!more()) return false;
    }
    request = pending.substr(0, total);
    pending.erase(0, total);
    return true;
  }

  void Serve(SOCKET s) {
    std::string pending;
    for (;;) {
      std::string request;
      if (!ReadRequest(s, pending, request)) break;
      Reply reply;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        m_requests.push_back(request);
        if (m_replies.empty()) break;
        reply = std::move(m_replies.front());
        m_replies.pop_front();
      }
      for (size_t i = 0; i < reply.pieces.size(); ++i) {
        if (i > 0 && reply.pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(reply.pauseMs));
        const std::string& piece = reply.pieces[i];
        if (!piece.empty() && send(s, piece.data(), static_cast<int>(piece.size()), 0) == SOCKET_ERROR) break;
      }
      if (reply.end == Reply::Keep) continue;
      if (reply.end == Reply::Reset) {
        linger l{1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof(l));
      } else if (reply.end == Reply::Stall) {
        char byte;
        while (!m_stop) {
          int n = recv(s, &byte, 1, 0);
          if (n == 0 || (n < 0 && WSAGetLastError() != WSAETIMEDOUT)) break;
        }
      } else {
        shutdown(s, SD_SEND);
      }
      break;
    }
    closesocket(s);
  }

  int m_family;
  SOCKET m_listener;
  USHORT m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::thread m_acceptor;
  std::mutex m_lock;
  std::vector<std::thread> m_handlers;
  std::deque<Reply> m_replies;
  std::vector<std::string> m_requests;
};

}  // namespace OrbNetworkTest
