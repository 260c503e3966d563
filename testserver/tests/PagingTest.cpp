// Cursor paging of folder listings and of the shared-root lists.
#include "testserver/harness/TestServerHarness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace tstest {
namespace {

// Reads listings page by page, passing each reply's nextCursor to the next request until a reply
// has none, and checks that the pages together hold every item in order. UrlSafe guards the step
// in between: the cursor goes into the query unescaped, so it must be non-empty and use only
// characters that need no escaping. The loops have an upper limit, so a cursor that never ends
// fails the test instead of hanging it. A last test loads the demo seed and looks for items in it.
bool UrlSafe(const std::string& text) {
  for (char c : text)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == '~')) return false;
  return !text.empty();
}

TEST(Paging, FolderListingPagesEndWithoutNextCursor) {
  TestServer server;
  json children = json::array();
  // Starting at 100 gives each number three digits, f100 to f144, so text order and number order
  // agree.
  for (int i = 0; i < 45; ++i) children.push_back({{"name", "f" + std::to_string(100 + i) + ".txt"}, {"content", "x"}});
  auto ids = server.Seed({{"myDrive", {{{"name", "Many"}, {"children", children}}}}});

  std::vector<std::string> names;
  std::string cursor;
  int pages = 0;
  for (; pages < 20; ++pages) {
    std::string q = "/rl/7/v1/files?parentFileId=" + ids["/my/Many"] + "&orderBy=fileName%20asc&count=10";
    if (!cursor.empty()) q += "&cursor=" + cursor;
    HttpReply r = server.Api("GET", q + "&service=drive&clientMode=mount");
    ASSERT_EQ(r.status, 200) << r.body;
    json page = r.Json();
    for (const auto& f : page["files"]) names.push_back(f["fileName"]);
    const json& meta = page["responseMetaData"];
    if (!meta.contains("nextCursor")) break;
    cursor = meta["nextCursor"];
    EXPECT_TRUE(UrlSafe(cursor)) << cursor;
    EXPECT_EQ(page["files"].size(), 10u);
  }
  // The break on the last page skips the increment, so five requests leave pages at 4.
  EXPECT_EQ(pages, 4);  // 10, 10, 10, 10, 5
  ASSERT_EQ(names.size(), 45u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // The sort check lets equal neighbours pass; the set shows that no name came twice.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 45u);
}

TEST(Paging, RootListsPageWithTheServersPageSize) {
  TestServer server;
  json folders = json::array();
  for (int i = 0; i < 5; ++i) folders.push_back({{"name", "Shared" + std::to_string(i)}});
  // The seeded page size of 2 must win over count=100 in the request: five folders arrive as 2, 2
  // and 1.
  server.Seed({{"sharedFolders", folders}, {"rootPageSize", 2}});
  std::vector<std::string> names;
  std::string cursor;
  int requests = 0;
  while (requests < 10) {
    ++requests;
    HttpReply r = server.Api("GET", "/v1/shared-folders?count=100" + (cursor.empty() ? "" : "&cursor=" + cursor) + "&service=drive");
    ASSERT_EQ(r.status, 200) << r.body;
    json page = r.Json();
    for (const auto& f : page["sharedFolders"]) names.push_back(f["sharedFolderName"]);
    if (!page["responseMetaData"].contains("nextCursor")) break;
    cursor = page["responseMetaData"]["nextCursor"];
    EXPECT_TRUE(UrlSafe(cursor)) << cursor;
  }
  EXPECT_EQ(requests, 3);
  EXPECT_EQ(names, (std::vector<std::string>{"Shared0", "Shared1", "Shared2", "Shared3", "Shared4"}));
}

}  // namespace
}  // namespace tstest

namespace tstest {
namespace {

// The demo's seed file stays loadable as the program grows.
TEST(DemoSeed, LoadsAndLists) {
  TestServer server;
  std::ifstream in(std::string(TESTSERVER_SOURCE_DIR) + "/seeds/demo.json");
  // With exceptions off, a missing or malformed file gives a discarded value.
  json seed = json::parse(in, nullptr, false);
  ASSERT_FALSE(seed.is_discarded());
  auto ids = server.Seed(seed);
  EXPECT_TRUE(ids.count("/my/Documents/Welcome.txt"));
  EXPECT_TRUE(ids.count("/sf/Team Plans/roadmap.txt"));
  HttpReply r = server.Api("GET", "/v1/shared-folders?count=100&service=drive");
  EXPECT_EQ(r.Json()["sharedFolders"].size(), 2u);
}

}  // namespace
}  // namespace tstest
