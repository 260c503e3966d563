/*
 * Checks which names getaddrinfo answers under AI_NUMERICHOST and what its answers look like.
 * Names whose last label is localhost must give loopback addresses, look-alikes nothing. Both of
 * those tests go through one helper that turns the answer list into text and frees it. The last
 * test calls getaddrinfo directly, as it inspects the raw sockaddr and the error code, which the
 * helper drops.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Net/Winsock.h"
#include "Platform/Win32/Error.h"

namespace {

// The addresses getaddrinfo answers, as text; empty when it fails. The
// names are asked numeric-only, so nothing here reaches a resolver: a name
// answered at all was answered as a loopback name.
std::vector<std::string> Addresses(const char* name, int family) {
  addrinfo hints{};
  hints.ai_family = family;
  // Fixing one socket type keeps an address from being listed once per type, which would break the
  // single-element comparisons.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_CANONNAME;
  addrinfo* list = nullptr;
  std::vector<std::string> found;
  if (getaddrinfo(name, "443", &hints, &list) != 0) return found;
  for (addrinfo* a = list; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    if (a->ai_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
    else
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, text, sizeof text);
    found.push_back(text);
    // Each entry must carry the name exactly as asked, so "LocalHost" keeps its capitals and
    // "a.localhost." its final dot.
    EXPECT_STREQ(a->ai_canonname, name);
  }
  freeaddrinfo(list);
  return found;
}

}  // namespace

TEST(LocalhostNames, NamesBelowLocalhostAreLoopback) {
  for (const char* name : {"localhost", "LocalHost", "stage-api.kelmo.localhost", "jp1-stage-api.kelmo.localhost",
                           "Stage-API.Kelmo.Localhost", "a.localhost."}) {
    const std::vector<std::string> v4 = Addresses(name, AF_INET);
    EXPECT_EQ(v4, std::vector<std::string>{"127.0.0.1"}) << name;
    EXPECT_EQ(Addresses(name, AF_INET6), std::vector<std::string>{"::1"}) << name;
    const std::vector<std::string> any = Addresses(name, AF_UNSPEC);
    // Stops here on an empty list, because front() below needs an element.
    ASSERT_FALSE(any.empty()) << name;
    EXPECT_EQ(any.front(), "127.0.0.1") << name;
  }
}

TEST(LocalhostNames, OtherNamesAreNot) {
  // The label must be whole and last: "notlocalhost" lacks the dot before it, "localhost.example"
  // continues after it.
  for (const char* name : {"kelmo.localhost.example", "notlocalhost", "localhost.example", "xlocalhost", "localhos",
                           ""})
    EXPECT_TRUE(Addresses(name, AF_UNSPEC).empty()) << name;
}

TEST(Sockets, GetaddrinfoAnswersWindowsFamilies) {
  // The zeroed family is AF_UNSPEC, so the literal alone decides the family answered.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  ASSERT_EQ(getaddrinfo("::1", "8443", &hints, &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->ai_family, AF_INET6);
  EXPECT_EQ(list->ai_addrlen, sizeof(sockaddr_in6));
  auto* a6 = reinterpret_cast<sockaddr_in6*>(list->ai_addr);
  EXPECT_EQ(a6->sin6_family, AF_INET6);
  EXPECT_EQ(ntohs(a6->sin6_port), 8443);
  EXPECT_EQ(a6->sin6_addr.s6_addr[15], 1);
  freeaddrinfo(list);

  ASSERT_EQ(getaddrinfo("127.0.0.1", "80", &hints, &list), 0);
  EXPECT_EQ(list->ai_family, AF_INET);
  char text[INET_ADDRSTRLEN];
  EXPECT_STREQ(inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr, text, sizeof(text)),
               "127.0.0.1");
  freeaddrinfo(list);

  EXPECT_EQ(getaddrinfo("not an address", "80", &hints, &list), WSAHOST_NOT_FOUND);
  EXPECT_EQ(WSAGetLastError(), WSAHOST_NOT_FOUND);
}
