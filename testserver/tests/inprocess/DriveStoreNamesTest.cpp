// The store finds a folder's child by name (any ASCII case) through an index
// of its own. After each change of the tree, one after the other, every live
// item is found by its path and every name that left a folder is not.
#include "testserver/DriveStore.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using ts::json;

constexpr int kRl = 7;  // the own drive's resource location in the default user

std::string Upper(std::string text) {
  // The parameter is unsigned char because toupper is undefined for negative values, which a plain
  // char can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return text;
}

// Calls the store directly, without a server. Each test has its own store in its own temporary
// directory.
class DriveStoreNames : public ::testing::Test {
 protected:
  // The id of the live item at a path of the control API ("/my/A/x.txt").
  std::string Id(const std::string& path) {
    // Takes a new dump at every call, so the id is that of the tree as the previous step left it.
    const json ids = store_.Dump()["ids"];
    EXPECT_TRUE(ids.contains(path)) << path;
    return ids.value(path, "");
  }

  // Paths here start below the drive: "/A/x.txt" where Id takes "/my/A/x.txt". Folders are asked
  // for with a trailing slash.
  ts::Result Lookup(const std::string& path) {
    return store_.ByPath(kRl, path, "", ts::TreeKind::MyDrive, "", false, "h");
  }

  // Compares the lookups with the store's own dump in both directions: each listed item must be
  // found under its id, in its own case and in upper case, and each path in gone must answer 404.
  void ExpectLookupsMatchTree(const std::vector<std::string>& gone) {
    const json dump = store_.Dump();
    for (const json& item : dump["trees"][0]["items"]) {
      // Cuts off the leading "/my" and marks folders: "/my/A" becomes "/A/". A folder whose path
      // is just "/my" becomes "/", which is skipped.
      const std::string path = item["path"].get<std::string>().substr(3) + (item["folder"].get<bool>() ? "/" : "");
      if (path == "/") continue;
      for (const std::string& asked : {path, Upper(path)}) {
        const ts::Result found = Lookup(asked);
        ASSERT_FALSE(found.error) << asked;
        EXPECT_EQ(found.body["fileId"], item["id"]) << asked;
      }
    }
    for (const std::string& path : gone) {
      const ts::Result found = Lookup(path);
      ASSERT_TRUE(found.error) << path << " is still found";
      EXPECT_EQ(found.error->status, 404) << path;
    }
  }

  // The message reads r.error only when the assertion fails, so a successful result without an
  // error is never dereferenced. A failure leaves only this helper, and the calling step goes on.
  void Ok(const ts::Result& r) { ASSERT_FALSE(r.error) << r.error->code << ": " << r.error->description; }

  // Runs an upload as the store expects it: announce, begin with the token, write the temporary
  // file, commit.
  void Upload(const std::string& folder, const std::string& name) {
    const ts::Result checked = store_.CheckUpload(
        kRl, Id(folder), json{{"fileName", name}, {"fileSize", 1}, {"overwrite", true}}, "h");
    Ok(checked);
    // The token is what follows the first six characters of uploadQuery.
    const std::string token = checked.body["uploadQuery"].get<std::string>().substr(6);
    ts::UploadTicket ticket;
    Ok(store_.BeginUpload(token, ticket));
    const std::string temp = store_.NewUploadFile();
    // The stream is a temporary that closes at the end of the statement, so the byte is on file
    // before CommitUpload is told of a size of 1.
    std::ofstream(temp) << "u";
    Ok(store_.CommitUpload(token, temp, 1));
  }

  // Must stay above store_, which is built from its path and has to be destroyed before the
  // directory.
  testsupport::TempDir dir_{"kd-store-names"};
  ts::DriveStore store_{dir_.Path()};
};

TEST_F(DriveStoreNames, TheIndexFollowsEveryChangeOfTheTree) {
  Ok(store_.Seed(json::parse(R"({"myDrive": [
    {"name": "A", "children": [{"name": "x.txt", "content": "x"}, {"name": "Sub", "children": [{"name": "y.txt"}]}]},
    {"name": "B", "children": []}]})")));
  // gone holds the paths that must no longer be found once the change has run.
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> gone;
  };
  // The steps build on each other and their order matters. Each Id call sits inside a lambda and
  // is resolved when its step runs: "/my/B/SUB" exists only after the move.
  const std::vector<Step> steps = {
      {"create a folder", [&] { Ok(store_.CreateFolder(kRl, Id("/my/A"), json{{"fileName", "New"}}, "h")); }, {}},
      {"rename a file",
       [&] { Ok(store_.Rename(kRl, Id("/my/A/x.txt"), json{{"fileName", "Z.txt"}}, false, "h")); },
       {"/A/x.txt"}},
      {"rename a folder by case only",
       [&] { Ok(store_.Rename(kRl, Id("/my/A/Sub"), json{{"fileName", "SUB"}}, false, "h")); },
       {}},
      {"move a folder",
       [&] { Ok(store_.Move(kRl, Id("/my/A/SUB"), json{{"toParentFileId", Id("/my/B")}}, "h")); },
       {"/A/SUB/", "/A/sub/y.txt"}},
      {"trash a file", [&] { Ok(store_.Delete(kRl, Id("/my/A/Z.txt"))); }, {"/A/Z.txt"}},
      {"upload a file", [&] { Upload("/my/A", "u.bin"); }, {}},
      {"upload over it", [&] { Upload("/my/A", "U.BIN"); }, {}},
      {"copy over a folder",
       [&] {
         // Replaces the folder New of the first step. The copy brings y.txt along, so a later step
         // expects both "/A/New/" and "/A/New/y.txt" to be gone.
         Ok(store_.Copy(Id("/my/B/SUB"), json{{"toParentFileId", Id("/my/A")}, {"fileName", "New"}, {"overwrite", true}},
                        "h"));
       },
       {}},
      {"purge a trashed folder with its subtree",
       [&] {
         // Kept before the deletion, since Id finds only live items and the purge needs the id
         // afterwards.
         const std::string sub = Id("/my/B/SUB");
         Ok(store_.Delete(kRl, sub));
         Ok(store_.PurgeTrash(ts::TreeKind::MyDrive, 0, "", sub));
       },
       {"/B/SUB/", "/B/SUB/y.txt"}},
      {"rename, move and delete as another client",
       [&] {
         std::vector<ts::ChangeNote> sent;
         Ok(store_.Change(json{{"op", "rename"}, {"path", "/my/A/u.bin"}, {"name", "v.bin"}, {"push", false}}, sent));
         Ok(store_.Change(json{{"op", "move"}, {"path", "/my/A/v.bin"}, {"to", "/my/B"}, {"push", false}}, sent));
         Ok(store_.Change(json{{"op", "mkdir"}, {"path", "/my/B/w"}, {"push", false}}, sent));
         Ok(store_.Change(json{{"op", "delete"}, {"path", "/my/A/New"}, {"push", false}}, sent));
       },
       {"/A/u.bin", "/A/v.bin", "/A/New/", "/A/New/y.txt"}},
      {"seed another tree",
       [&] { Ok(store_.Seed(json::parse(R"({"myDrive": [{"name": "C", "children": []}]})"))); },
       {"/A/", "/B/", "/B/v.bin", "/B/w/"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Checked after every single step, so a stale entry is reported under the change that left it.
    step.change();
    ExpectLookupsMatchTree(step.gone);
  }
}

// Two names the index keys alike (ASCII case) are one name to every request.
TEST_F(DriveStoreNames, ANameTakenInAnyCaseIsADuplicate) {
  Ok(store_.Seed(json::parse(R"({"myDrive": [{"name": "Docs", "children": [{"name": "a.txt", "content": "a"}]}]})")));
  const std::string docs = Id("/my/Docs");
  // A folder clashes with a file as well: the name is taken whatever kind of item holds it.
  EXPECT_EQ(store_.CreateFolder(kRl, docs, json{{"fileName", "A.TXT"}}, "h").error->code, "DUPLICATE_NAME");
  const ts::Result corrected = store_.CheckUpload(
      kRl, docs, json{{"fileName", "A.txt"}, {"fileSize", 1}, {"autoCorrectName", true}}, "h");
  Ok(corrected);
  // The number goes before the extension, and the letters stay as the request wrote them, not as
  // in the existing "a.txt".
  EXPECT_EQ(corrected.body["fileName"], "A (1).txt");
  // Renaming an item to its own name in another case is no clash with itself.
  Ok(store_.Rename(kRl, Id("/my/Docs/a.txt"), json{{"fileName", "A.Txt"}}, false, "h"));
  // Asked in the old case, the item is found and shows its new spelling.
  EXPECT_EQ(Lookup("/Docs/a.txt").body["fileName"], "A.Txt");
}

}  // namespace
