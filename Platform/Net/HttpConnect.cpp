/*
 * Builds a CONNECT request, sends it over the caller's stream and reads the proxy's answer head
 * without consuming tunnel bytes. HttpConnectExchange drives the rest: it peeks, looks for the
 * empty line, takes only what belongs to the head, and hands the complete head to
 * HttpConnectStatus.
 */
#include "Platform/Net/HttpConnect.h"

#include <openssl/evp.h>

#include <vector>

namespace Platform {

namespace {

constexpr size_t kMaxHead = 16 * 1024;
constexpr std::string_view kHeadEnd = "\r\n\r\n";

std::string Base64(std::string_view bytes) {
  // Each started group of three bytes gives four characters, and EVP_EncodeBlock adds a
  // terminating NUL. Five bytes need 4 * 2 + 1 = 9, cut to 8 by the resize.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::string HttpConnectRequest(std::string_view host, int port, std::string_view user, std::string_view password) {
  // A colon marks an IPv6 literal, whose own colons would run into the port: 2001:db8::1 with 443
  // becomes [2001:db8::1]:443. The host must come without brackets.
  std::string authority = host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
  authority += ":" + std::to_string(port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!user.empty()) {
    std::string credentials(user);
    credentials += ':';
    credentials += password;
    request += "Proxy-Authorization: Basic " + Base64(credentials) + "\r\n";
  }
  request += "\r\n";
  return request;
}

int HttpConnectStatus(std::string_view head) {
  if (head.substr(0, 5) != "HTTP/") return 0;
  size_t space = head.find(' ');
  size_t lineEnd = head.find("\r\n");
  // The size check guarantees the three characters read below. Without a line end, lineEnd is
  // npos, the largest value, so a bare status line still passes.
  if (space == std::string_view::npos || space > lineEnd || head.size() < space + 4) return 0;
  std::string_view code = head.substr(space + 1);
  for (int i = 0; i < 3; ++i)
    if (code[i] < '0' || code[i] > '9') return 0;
  // Refuses longer numbers such as 2000 instead of reading them as 200.
  if (code.size() > 3 && code[3] != ' ' && code[3] != '\r') return 0;
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

HttpConnectResult HttpConnectExchange(HttpConnectStream& stream, std::string_view host, int port,
                                      std::string_view user, std::string_view password) {
  HttpConnectResult result;
  std::string request = HttpConnectRequest(host, port, user, password);
  if (!stream.SendAll(request.data(), request.size())) {
    result.ioFailed = true;
    return result;
  }
  // What arrived is peeked at and only the head is taken, so the bytes of
  // the tunnel that follow it stay for the caller.
  std::string head;
  std::vector<char> room(2048);
  while (head.size() < kMaxHead) {
    int peeked = stream.Receive(room.data(), room.size(), true);
    if (peeked <= 0) {
      result.ioFailed = true;
      return result;
    }
    // The end may straddle what was taken before and what is peeked now.
    size_t keep = head.size() < kHeadEnd.size() - 1 ? head.size() : kHeadEnd.size() - 1;
    std::string window = head.substr(head.size() - keep);
    window.append(room.data(), static_cast<size_t>(peeked));
    size_t end = window.find(kHeadEnd);
    // The keep bytes at the window's front are already taken, so they are subtracted. If head ends
    // in CR LF CR and LF is peeked next, keep is 3, end is 0 and take is 0 + 4 - 3 = 1.
    size_t take = end == std::string::npos ? static_cast<size_t>(peeked) : end + kHeadEnd.size() - keep;
    int got = stream.Receive(room.data(), take, false);
    if (got <= 0) {
      result.ioFailed = true;
      return result;
    }
    head.append(room.data(), static_cast<size_t>(got));
    // A read shorter than take has not reached the end yet; the loop then peeks again.
    if (end != std::string::npos && static_cast<size_t>(got) == take) {
      result.status = HttpConnectStatus(head);
      return result;
    }
  }
  // The size limit was reached without an empty line: status stays 0 and ioFailed false, which
  // tells this case from a stream failure.
  return result;
}

}  // namespace Platform
