/*
 * Starts the real servers and connects to them over loopback to check their whole life: coming up
 * on a port, stopping, and restarting on the same port with the log kept. It also checks that the
 * ports handed out stay clear of those the system gives to outgoing connections.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>

#include "testsupport/Ports.h"
#include "testsupport/Servers.h"

namespace {

using namespace testsupport;

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

TEST(Servers, EachStartsOnItsOwnPortAndStops) {
  // Stays up through the whole loop, so the second mosquitto has to find another port, and
  // tinyproxy gets a real port to allow.
  Mosquitto broker(std::vector<Credentials>{{"alice", "secret"}});
  ASSERT_TRUE(broker.started()) << broker.Describe();
  // Functions rather than servers, so that each server is started only when its turn comes and is
  // gone before the next.
  const std::vector<std::pair<const char*, std::function<std::unique_ptr<Server>()>>> servers = {
      {"mosquitto", [] { return std::make_unique<Mosquitto>(); }},
      {"tinyproxy", [&] { return std::make_unique<TinyProxy>(broker.port(), Credentials{"u", "p"}); }},
      {"microsocks", [] { return std::make_unique<MicroSocks>(Credentials{"u", "p"}); }},
  };
  for (const auto& [name, make] : servers) {
    std::unique_ptr<Server> server = make();
    ASSERT_TRUE(server->started()) << name << ": " << server->Describe();
    EXPECT_NE(server->port(), broker.port()) << name;
    EXPECT_TRUE(Accepts(server->port())) << name;
    server->Stop();
    EXPECT_FALSE(Accepts(server->port())) << name;
  }
}

TEST(Servers, RestartKeepsThePortAndTheLog) {
  Mosquitto broker;
  ASSERT_TRUE(broker.started()) << broker.Describe();
  const int port = broker.port();
  broker.Stop();
  ASSERT_TRUE(broker.Restart()) << broker.Describe();
  EXPECT_EQ(broker.port(), port);
  EXPECT_TRUE(Accepts(port));
  const std::string log = broker.Log();
  // The first and last match differ only when the text occurs at least twice; with one match, or
  // none, both positions are equal and the check fails.
  EXPECT_LT(log.find(" running\n"), log.rfind(" running\n")) << log;  // both runs
}

// Outgoing connections take their own ports from the system's ephemeral
// range; a server's port lies below it, so that none of them takes the port
// of a server stopped to start again on it.
TEST(Servers, FreePortsLieBelowThePortsOfOutgoingConnections) {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  // The file holds two numbers, lowest and highest; only the first is read. With 32768 there,
  // 32767 is the highest port that passes.
  ASSERT_TRUE(range >> low);
  for (int i = 0; i < 20; ++i) {
    const int port = FreeLoopbackPort();
    EXPECT_GT(port, 0);
    EXPECT_LT(port, low);
  }
}

}  // namespace
