// The signed-in clients of the account and signing others out.
#include <gtest/gtest.h>

#include "NuExplorer/DriveService/tests/OpsFixture.h"

namespace {

using tstest::json;

// Checks against the test server how the manager reads the account's signed-in clients and how it
// asks for some of them to be signed out. SetUp seeds three clients, and each test compares what
// the manager returns with the request log the server kept. Keys reduces a list to its client
// keys, so content and order are compared in one step. The kick-out test seeds the account afresh
// for each case, because a successful call shortens the server's list.
class LoginClients : public DriveOps {
 protected:
  void SetUp() override {
    Start(json::parse(R"({"clients":[{"clientKey":"KEY-A","clientIp":"10.0.0.1","loggedInTime":"2024-05-06"},
                                     {"clientKey":"KEY-B","loggedInTime":"2024-05-07"},
                                     {"clientKey":"KEY-C","clientIp":"10.0.0.3","loggedInTime":"2024-05-08"}]})"));
  }
  static std::vector<std::string> Keys(const std::vector<LoginInformation>& clients) {
    std::vector<std::string> keys;
    for (const LoginInformation& c : clients) keys.push_back(Platform::Utf16ToUtf8(c.clientKey.View()));
    return keys;
  }
};

TEST_F(LoginClients, TheListHoldsEachClientAsSent) {
  const std::vector<LoginInformation> clients = m_manager->GetLoginUserList();
  ASSERT_EQ(Keys(clients), (std::vector<std::string>{"KEY-A", "KEY-B", "KEY-C"}));
  EXPECT_EQ(clients[0].clientIp, CString(u"10.0.0.1"));
  EXPECT_EQ(clients[0].loggedInTime, CString(u"2024-05-06"));
  // KEY-B is seeded without clientIp: a missing member leaves the field empty and does not drop
  // the client.
  EXPECT_TRUE(clients[1].clientIp.IsEmpty());
  const json log = Requests();
  EXPECT_EQ(log[0]["path"], "/v1/addon-clients");
  EXPECT_EQ(log[0]["query"], "service=drive&clientMode=mount");

  // Only a reply without the "clients" member sets an error; an empty array, an object in its
  // place or entries of the wrong type leave it 0.
  struct Case {
    const char* body;
    std::uint32_t error;
  } cases[] = {{R"({"clients":[]})", 0}, {R"({})", 100018}, {R"({"clients":{"clientKey":"x"}})", 0},
               {R"({"clients":[7,{"clientKey":5}]})", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ReplyOnce("/v1/addon-clients", 200, c.body);
    const std::vector<LoginInformation> none = m_manager->GetLoginUserList();
    // The list may be empty or hold entries without a key; what must not happen is a key made from
    // the 7 or the 5.
    for (const LoginInformation& client : none) EXPECT_TRUE(client.clientKey.IsEmpty());
    EXPECT_EQ(GetServerLastError(), c.error);
  }
}

TEST_F(LoginClients, KickOutBodiesHoldOnlyTheKeysGiven) {
  struct Case {
    const char16_t* key;
    const char16_t* keep;
    const char* body;
    std::vector<std::string> left;
  } cases[] = {
      {u"", u"KEY-A", R"({"excludedClientKey":"KEY-A"})", {"KEY-A"}},
      {u"KEY-B", u"KEY-A", R"({"clientKey":"KEY-B","excludedClientKey":"KEY-A"})", {"KEY-A", "KEY-C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Start(json::parse(R"({"clients":[{"clientKey":"KEY-A"},{"clientKey":"KEY-B"},{"clientKey":"KEY-C"}]})"));
    ASSERT_TRUE(m_manager->DoKickOutUser(c.key, c.keep)) << GetServerLastError();
    // Taken before GetLoginUserList below adds its own request, so the log holds the kick-out
    // alone.
    const json log = Requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["path"], "/v1/addon-clients/kick-out");
    EXPECT_EQ(log[0]["query"], "service=drive&clientMode=mount");
    EXPECT_EQ(log[0]["headers"]["Content-Type"], "application/json;charset=utf-8");
    // The body is compared by length: the first case is 29 bytes, and sending the empty key as
    // "clientKey":"" would add 15.
    EXPECT_EQ(log[0]["bodySize"], std::string(c.body).size());
    EXPECT_EQ(Keys(m_manager->GetLoginUserList()), c.left);
  }
  s_server->Control("DELETE", "/control/requests");
  // Has to exist before the call, since it collects lines only while it lives. With both keys
  // empty the call fails without a request.
  LegacyErrorLines errors;
  EXPECT_FALSE(m_manager->DoKickOutUser(u"", u""));
  EXPECT_TRUE(Requests().empty());
  EXPECT_EQ(errors.Count("Request body is empty"), 1);
}

}  // namespace
