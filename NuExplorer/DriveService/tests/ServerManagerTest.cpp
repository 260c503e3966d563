// The account's server manager against the test server's drive API, reached
// as "api.kelmo.localhost" over HTTPS with the test CA: construction, the
// framing of its requests and the profile picture.
#include <stdlib.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuExplorer/Accounts/ConditionalAccessPolicy.h"
#include "NuExplorer/DriveService/DriveRequest.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/DriveService/ProfilePicture.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "NuExplorer/DriveService/tests/DriveTestServer.h"
#include "NuExplorer/DriveService/tests/TestManager.h"

namespace {

using tstest::json;

// The cases build managers on one shared client and compare the calls' results with the requests
// the test server logged. The server lives for the whole suite, so SetUp seeds it anew and gives
// the client its cookie. The conditional-access failure is static state, cleared before and after
// a case so that one case's refusal cannot change how the next one's constructor behaves.
class ServerManager : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_server = &DriveTestServer(); }
  void SetUp() override {
    s_server->Seed(json::parse(R"({"myDrive":[{"name":"Docs","children":[]}]})"));
    m_client.SetCookie(tstest::TestServer::kCookie);
    CConditionalAccessPolicy::ClearFailure();
  }
  void TearDown() override { CConditionalAccessPolicy::ClearFailure(); }
  // The count goes to the server as a lower bound, so callers still check the exact size to notice
  // an extra request.
  static json Requests(size_t atLeast) {
    return s_server->Control("GET", "/control/requests?atLeast=" + std::to_string(atLeast));
  }
  // The hosts share the API port, so two addresses built here differ in the host name alone.
  std::string Origin(const std::string& host) const { return "https://" + host + ":" + std::to_string(s_server->ApiPort()); }

  static inline tstest::TestServer* s_server = nullptr;
  CKelmoDriveClient m_client;
};

TEST_F(ServerManager, ReadsTheUserInformationAndFramesEveryRequestWithItsIdAndClientMode) {
  // The constructor itself sends the user query: the location 7 and the log entry below are there
  // before any other call.
  TestManager manager(nullptr, &m_client, "00000000002A");
  EXPECT_EQ(manager.GetDefaultResourceLocation(), 7);
  EXPECT_EQ(manager.GetClientKey(), CString(u"00000000002A"));
  json log = Requests(1);
  ASSERT_EQ(log.size(), 1u) << log.dump();
  EXPECT_EQ(log[0]["path"], "/v1/users/me");
  EXPECT_EQ(log[0]["query"],
            "expandFields=userDetail,serviceFunction,domainSetting,isDriveAdministrator&service=drive&clientMode=mount");
  EXPECT_EQ(log[0]["headers"]["x-addon-client-key"], "00000000002A");
  EXPECT_EQ(log[0]["headers"]["CONDITIONAL-ACCESS-POLICY"], "false");
  EXPECT_EQ(log[0]["headers"]["Cookie"], tstest::TestServer::kCookie);
  EXPECT_FALSE(log[0]["headers"]["User-Agent"].get<std::string>().empty());

  // A sync copy shares the account's client and location and sends nothing.
  TestManager copy(manager, "00000000002B", ServiceTypeSync);
  EXPECT_EQ(copy.GetDefaultResourceLocation(), 7);
  EXPECT_EQ(copy.m_pDrive, nullptr);
  EXPECT_EQ(copy.ResourceLocationFor(u"\\My Drive\\x"), 7);
  // The user query is dropped from the log, so log[0] and log[1] are the two quota requests in
  // loop order, the mount manager's first.
  s_server->Control("DELETE", "/control/requests");
  for (TestManager* m : {&manager, &copy}) {
    DriveRequest request;
    ASSERT_TRUE(m->OpenRequest(request, NuUtility::KelmoDriveServerMode::GetInstance().GetQuotaUrl()));
    ASSERT_TRUE(request.Send());
    EXPECT_TRUE(KelmoDriveServerManager::CheckNewApiResultPassed(request.Result(), "KelmoDriveServerManager::GetQuota",
                                                                  __FILE__, __LINE__));
  }
  log = Requests(2);
  ASSERT_EQ(log.size(), 2u) << log.dump();
  // Both managers open the same quota address; the client mode and the key header are what tell
  // them apart.
  EXPECT_EQ(log[0]["query"], "service=drive&clientMode=mount");
  EXPECT_EQ(log[1]["query"], "service=drive&clientMode=sync");
  EXPECT_EQ(log[1]["headers"]["x-addon-client-key"], "00000000002B");
}

// The constructor tries the user query three times. After the third failure it throws, unless a
// policy failure is set, in which case it finishes with the location -1.
TEST_F(ServerManager, ThreeFailedUserInformationQueriesThrowUnlessThePolicyRefusedTheService) {
  // The plain failure runs first, because the policy failure set in the second round stays until
  // TearDown.
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused);
    s_server->Control("DELETE", "/control/requests");
    // The rule has no "times" limit, so it answers all three tries of a round.
    s_server->Control("PUT", "/control/faults",
                      json::parse(R"({"rules":[{"path":"/v1/users/me","kind":"error","status":500,
                                     "code":"INTERNAL_SERVER_ERROR","description":"down"}]})"));
    if (refused) CConditionalAccessPolicy::SetFailure(u"restricted");
    if (refused) {
      TestManager manager(nullptr, &m_client, "00000000002C");
      EXPECT_EQ(manager.GetDefaultResourceLocation(), -1);
    } else {
      try {
        TestManager manager(nullptr, &m_client, "00000000002C");
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& error) {
        // rfind with position 0 can match at the start only, so this checks the prefix and leaves
        // the rest of the message free.
        EXPECT_EQ(std::string(error.what()).rfind("Failed to get user info", 0), 0u) << error.what();
      }
    }
    EXPECT_EQ(Requests(3).size(), 3u);
    s_server->Control("DELETE", "/control/faults");
  }
}

// SetIDToPath returns 1 when a node took the ID and 0 when there was no node for the path; with a
// drive, the ID then goes to the path map instead.
TEST_F(ServerManager, IdsGoToTheDrivesNodesOrItsPathMapAndAreClearedBelowAPath) {
  TestManager account(nullptr, &m_client, "00000000002E");
  auto* manager = new TestManager(account, "00000000002F", ServiceTypeMount);
  CDrive drive(manager);  // owns the manager
  // "\My Drive\ab" begins with the text "\My Drive\a" but is not below it, so it shows whether
  // clearing respects path separators.
  for (const char16_t* path : {u"\\My Drive\\a", u"\\My Drive\\a\\b.txt", u"\\My Drive\\ab", u"\\My Drive\\c"}) {
    CNode* node = new CNode(path, &drive);
    // A known old ID makes a cleared node differ from one left alone.
    node->SetID(u"old");
    drive.m_NodeMap.SetAt(path, node);
  }
  EXPECT_EQ(manager->SetIDToPath(u"\\My Drive\\c", 1, u"id-c"), 1);
  // The lookup in lower case finds the node stored as "\My Drive\c": the map ignores case.
  EXPECT_EQ(drive.m_NodeMap.Lookup(u"\\my drive\\c")->m_ID, CString(u"id-c"));
  EXPECT_EQ(manager->SetIDToPath(u"\\My Drive\\new", 1, u"id-new"), 0);
  // Starts at a value that is not stored, so a lookup that leaves it untouched fails the check
  // below.
  std::int32_t kind = -1;
  EXPECT_EQ(drive.m_PathIDMap.Lookup(u"\\My Drive\\new", &kind), CString(u"id-new"));
  EXPECT_EQ(kind, 1);

  // With 0 the path's own ID is cleared and the child keeps "old"; with 1, further down, the
  // clearing reaches what lies below as well, and the capital A still matches.
  manager->ClearPathIds(u"\\My Drive\\a", 0);
  EXPECT_EQ(drive.m_NodeMap.Lookup(u"\\My Drive\\a")->m_ID, CString());
  EXPECT_EQ(drive.m_NodeMap.Lookup(u"\\My Drive\\a\\b.txt")->m_ID, CString(u"old"));
  manager->ClearPathIds(u"\\My Drive\\A", 1);
  EXPECT_EQ(drive.m_NodeMap.Lookup(u"\\My Drive\\a\\b.txt")->m_ID, CString());
  EXPECT_EQ(drive.m_NodeMap.Lookup(u"\\My Drive\\ab")->m_ID, CString(u"old"));
  EXPECT_EQ(drive.m_NodeMap.Lookup(u"\\My Drive\\c")->m_ID, CString(u"id-c"));

  // A sync copy has no drive and keeps nothing.
  TestManager copy(account, "000000000030", ServiceTypeSync);
  // Both calls must cope with a null m_pDrive.
  EXPECT_EQ(copy.SetIDToPath(u"\\My Drive\\x", 0, u"id-x"), 0);
  copy.ClearPathIds(u"\\My Drive", 1);
}

// A PNG of the size, made with the image library.
std::vector<std::uint8_t> Png(int width, int height) {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  // A new pixbuf's memory is not initialised, so it is filled before it is encoded. The value is
  // RGBA; without an alpha channel the last byte has no effect.
  gdk_pixbuf_fill(image, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", nullptr, nullptr));
  // The library allocated the buffer, so the bytes are copied out before g_free.
  std::vector<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(buffer), reinterpret_cast<std::uint8_t*>(buffer) + size);
  g_free(buffer);
  g_object_unref(image);
  return bytes;
}

// Gives -1 by -1 when the bytes do not decode.
std::pair<int, int> PngSize(const std::vector<std::uint8_t>& png) {
  // The loader is bound to PNG, so a size also proves the format: a JPEG would fail here.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  std::pair<int, int> size{-1, -1};
  // Closing ends the decoding and has to come before the image is asked for. The image belongs to
  // the loader: it gets no unref of its own and is read before the loader is released.
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr))
    if (GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader))
      size = {gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image)};
  g_object_unref(loader);
  return size;
}

// 1024x512 is scaled by 256/512 to 512x256, and 300x900 by 256/300 to 256x768. 256x4000 stays as
// it is because one side is not above 256, however long the other is.
TEST(ProfilePicture, TheShorterSideBecomes256OnlyWhenBothSidesAreLarger) {
  struct Case {
    int w, h, ew, eh;
  } cases[] = {{1024, 512, 512, 256}, {300, 900, 256, 768}, {300, 200, 300, 200}, {256, 4000, 256, 4000},
               {257, 257, 256, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const std::vector<std::uint8_t> png = MakeProfileThumbnail(Png(c.w, c.h));
    ASSERT_FALSE(png.empty());
    EXPECT_EQ(PngSize(png), std::make_pair(c.ew, c.eh));
  }
  // Input that is empty or is no image gives an empty result rather than a failure by exception.
  EXPECT_TRUE(MakeProfileThumbnail({}).empty());
  EXPECT_TRUE(MakeProfileThumbnail({'n', 'o', 't'}).empty());
}

TEST_F(ServerManager, ThePictureGetsTheCookieOnlyFromTheDeploymentsHostsAndNeverOverHttp) {
  TestManager manager(nullptr, &m_client, "00000000002D");
  const std::vector<std::uint8_t> png = Png(600, 300);
  // The same stored image is asked for under different host names, so the outcome depends on the
  // address and not on the content.
  s_server->Control("POST", "/control/image",
                    {{"name", "me.png"}, {"contentBase64", tstest::Base64(std::string(png.begin(), png.end()))}});
  s_server->Control("POST", "/control/image", {{"name", "empty.png"}, {"contentBase64", ""}});
  struct Case {
    std::string address;
    // fetched: a request reached the server; cookie: it carried the client's cookie; stored: the
    // call returned true. The empty image is fetched and still not stored.
    bool fetched, cookie, stored;
  } cases[] = {
      {Origin("api.kelmo.localhost") + "/images/me.png", true, true, true},
      {Origin("www.elsewhere.localhost") + "/images/me.png", true, false, true},
      {Origin("API.Kelmo.localhost") + "/images/me.png", true, true, true},
      // A user part naming the API host before another host is refused.
      {"https://api.kelmo.localhost@www.elsewhere.localhost:" + std::to_string(s_server->ApiPort()) + "/images/me.png",
       false, false, false},
      {"http://api.kelmo.localhost:" + std::to_string(s_server->ApiPort()) + "/images/me.png", false, false, false},
      {Origin("www.elsewhere.localhost") + "/images/empty.png", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // The log still holds the constructor's user query or the last case's fetch, which would spoil
    // the count.
    s_server->Control("DELETE", "/control/requests");
    EXPECT_EQ(manager.GetUserProfilePicture(u"ann", CString(c.address.c_str())), c.stored);
    json log = Requests(c.fetched ? 1 : 0);
    ASSERT_EQ(log.size(), c.fetched ? 1u : 0u) << log.dump();
    if (c.fetched) {
      EXPECT_EQ(log[0]["headers"].contains("Cookie"), c.cookie) << log.dump();
    }
  }
}

}  // namespace
