// The trash operations of the consumer-storage manager against the test
// server's storage service.
#include "NuExplorer/QUILLET/tests/QuilletFixture.h"

#include "NuExplorer/ExplorerManager/ShellMessages/TrashMessages.h"
#include "Platform/MFC/ObList.h"

using namespace quillet_test;

namespace {

// Every value is derived from i, so a test can work out what to expect: record 449 has key T449,
// number 5449 and size 4490. Both dates are in milliseconds and grow with i, so a higher i means a
// later deletion.
json TrashRecord(int i, const std::string& type = "file") {
  return {{"path", "/t" + std::to_string(i)},
          {"resourceKey", "T" + std::to_string(i)},
          {"resourceNo", 5000 + i},
          {"resourceType", type},
          {"resourceSize", 10 * i},
          {"resourceName", "t" + std::to_string(i)},
          {"originalPath", "/"},
          {"updateDate", 1000 * i},
          {"deleteDate", 1000000 + 1000 * i}};
}

// Owns the records it holds.
struct TrashList {
  // CObList stores bare pointers and does not delete what they point to, so the records are freed
  // here, both those a test adds and those GetTrashList puts in.
  ~TrashList() {
    while (!list.IsEmpty()) delete list.RemoveHead();
  }
  // Walks from the head, so At(2) steps over two entries. The index must be below the count and
  // the entry must be a CQuilletTrash, since the result of the cast is dereferenced unchecked.
  CQuilletTrash& At(int index) {
    POSITION at = list.GetHeadPosition();
    for (int i = 0; i < index; ++i) list.GetNext(at);
    return *dynamic_cast<CQuilletTrash*>(list.GetAt(at));
  }
  // Sets only the three fields the calls under test are given. Restoring and deleting are checked
  // by the key, while the thumbnail request is built from the name and the number.
  void Add(const char16_t* key, const char16_t* name = u"n", INT64 number = 1) {
    auto* trash = new CQuilletTrash;
    trash->m_strResourceKey = key;
    trash->m_strName = name;
    trash->m_llResourceNo = number;
    list.AddTail(trash);
  }
  CObList list;
};

class QuilletTrashTest : public QuilletTest {
 protected:
  // Keeps the order of the request log, so index 0 is the earliest request to that path. Callers
  // run ClearLog first to leave out what the setup sent.
  std::vector<json> Sent(const std::string& path) {
    std::vector<json> out;
    for (const json& entry : Requests())
      if (entry.value("path", "") == path) out.push_back(entry);
    return out;
  }
  // Arms one answer for a PUT-configured path. With skip 1 the first matching request is served as
  // usual and the second gets this status and body. A status of 200 with a failing code in the
  // body tests the code handling apart from HTTP errors.
  void Fault(const std::string& path, int status, const std::string& body, int skip = 0) {
    server->Control("PUT", "/control/storage/faults",
                    json::array({{{"path", path}, {"kind", "error"}, {"status", status}, {"body", body},
                                  {"skip", skip}, {"times", 1}}}));
  }
  // Reads the server's own state, so a test can tell what really happened to the items apart from
  // what the manager reports.
  json Trash() { return server->Control("GET", "/control/storage/tree")["trash"]; }
};

TEST_F(QuilletTrashTest, PagesOfTheTrashAndTheirRecords) {
  json trash = json::array();
  // 450 records make two full pages of 200 and a last one of 50.
  for (int i = 0; i < 450; ++i) trash.push_back(TrashRecord(i));
  trash[449]["resourceType"] = "image";
  trash[449]["updateDate"] = 999;
  trash[449]["resourceName"] = "사진 a&b.jpg";
  trash[449]["originalPath"] = "/폴더/";
  trash[448]["resourceType"] = "folder";
  // The size is beyond the range of 32 bits, so a value cut short on the way to the INT64 would
  // show.
  Seed({{"trash", trash}, {"recycleInfo", {{"size", 123456789012LL}, {"cycle", 14}}}});
  auto manager = Make();

  ClearLog();
  TrashList first;
  UINT32 start = 0;
  INT32 total = -1;
  ASSERT_EQ(manager->GetTrashList(first.list, &start, total), 1);
  EXPECT_EQ(total, 450);
  ASSERT_EQ(first.list.GetCount(), 200);
  // The value passed in start becomes startNum; the page size is 200 although the caller names
  // none.
  EXPECT_EQ(Sent("/service/waste/list").at(0).value("query", ""), "sort=delete&order=desc&startNum=0&pagingRow=200");
  // Newest deletion first: the last seeded item leads.
  CQuilletTrash& newest = first.At(0);
  EXPECT_EQ(newest.m_strResourceKey, u"T449");
  EXPECT_EQ(newest.m_nType, 0) << "\"image\" is no known type";
  EXPECT_EQ(newest.m_llLastUpdateTime, 0) << "999 ms drop to 0 s";
  EXPECT_EQ(newest.m_llDeletionTime, (1000000 + 449000) / 1000);
  EXPECT_EQ(newest.m_strName, u"사진 a&b.jpg");
  EXPECT_EQ(newest.m_strOriginalPath, u"/폴더/");
  EXPECT_EQ(newest.m_llResourceNo, 5449);
  EXPECT_EQ(newest.m_llSize, 4490);
  // Record 448 was made a folder and reads as 2; record 447 kept the default "file" and reads as
  // 3.
  EXPECT_EQ(first.At(1).m_nType, 2);
  EXPECT_EQ(first.At(2).m_nType, 3);

  TrashList second;
  start = 200;
  ASSERT_EQ(manager->GetTrashList(second.list, &start, total), 1);
  EXPECT_EQ(second.list.GetCount(), 200);
  // The order runs from 449 down, so offset 200 lands on 449 - 200 = 249.
  EXPECT_EQ(second.At(0).m_strResourceKey, u"T249");
  TrashList last;
  start = 400;
  ASSERT_EQ(manager->GetTrashList(last.list, &start, total), 1);
  EXPECT_EQ(last.list.GetCount(), 50);

  INT64 size = 0;
  INT32 cycle = 0;
  ASSERT_EQ(manager->GetTrashInfo(size, cycle), 1);
  EXPECT_EQ(size, 123456789012LL);
  EXPECT_EQ(cycle, 14);

  // Failures leave the outputs as they were.
  Fault("/service/waste/list", 500, "down");
  TrashList none;
  // A value no reply could give, so an untouched output can be told from one set to 0.
  total = -7;
  EXPECT_EQ(manager->GetTrashList(none.list, &start, total), 0);
  EXPECT_EQ(total, -7);
  EXPECT_TRUE(none.list.IsEmpty());
  EXPECT_EQ(GetServerLastError(), 500u);
  // HTTP succeeds here and only the code in the body fails; its text "1234" becomes the numeric
  // last error.
  Fault("/api/v1/user/quota/recycle", 200, R"({"code":"1234","message":"no"})");
  size = -1;
  cycle = -1;
  EXPECT_EQ(manager->GetTrashInfo(size, cycle), 0);
  EXPECT_EQ(size, -1);
  EXPECT_EQ(cycle, -1);
  EXPECT_EQ(GetServerLastError(), 1234u);
}

// Feeds the two reply formats side by side: the recycle quota call expects the code as a string,
// the delete call as a number. The other JSON type is refused as kServerReplyNotJson, even when
// the digits are the same.
TEST_F(QuilletTrashTest, TheCodeIsTextOnTheServiceHostAndANumberOnTheApiHost) {
  Seed({{"trash", json::array({TrashRecord(1)})}});
  auto manager = Make();
  INT64 size = 0;
  INT32 cycle = 0;
  const struct {
    const char* body;
    int result;
    std::uint32_t lastError;
  } info[] = {{R"({"code":"0","result":{"size":5,"cycle":1}})", 1, 0},
              // Text that is no number reads as 0.
              {R"({"code":"none","result":{"size":5,"cycle":1}})", 1, 0},
              {R"({"code":"7","result":{}})", 0, 7},
              {R"({"code":7,"result":{}})", 0, kServerReplyNotJson}};
  // Each fault is used up by the one call that follows it, so no case leaks into the next.
  for (const auto& c : info) {
    Fault("/api/v1/user/quota/recycle", 200, c.body);
    EXPECT_EQ(manager->GetTrashInfo(size, cycle), c.result) << c.body;
    EXPECT_EQ(GetServerLastError(), c.lastError) << c.body;
  }
  const struct {
    const char* body;
    int result;
    INT32 error;
  } deletes[] = {{R"({"code":0})", 1, 0}, {R"({"code":3})", 0, 3}, {R"({"code":"3"})", 0, kServerReplyNotJson},
                 {"not json", 0, kServerReplyNotJson}};
  for (const auto& c : deletes) {
    Fault("/recycled/delete.api", 200, c.body);
    TrashList items;
    items.Add(u"T1");
    INT32 deleted = -1, failed = -1, error = -1;
    EXPECT_EQ(manager->DeleteTrashList(items.list, deleted, failed, error), c.result) << c.body;
    // The counts and the error are compared for failing replies. The list holds one item, so a
    // failure must report 1 failed and 0 deleted.
    if (c.result == 0) {
      EXPECT_EQ(error, c.error) << c.body;
      EXPECT_EQ(failed, 1);
      EXPECT_EQ(deleted, 0);
    }
  }
}

TEST_F(QuilletTrashTest, RestoreStopsAtTheFirstFailure) {
  Seed({{"items", json::array({{{"path", "/dest"}, {"type", "folder"}}})},
        {"trash", json::array({TrashRecord(1), TrashRecord(2), TrashRecord(3)})}});
  auto manager = Make();
  TrashList items;
  items.Add(u"T1");
  items.Add(u"T2");
  items.Add(u"T3");

  ClearLog();
  // Skipping one request lets T1 through and makes T2 the item that fails.
  Fault("/recycled/restore.api", 200, R"({"code":3,"message":"busy"})", 1);
  INT32 restored = -1, failed = -1, error = -1;
  EXPECT_EQ(manager->RestoreTrashList(items.list, restored, failed, error, CString()), 0);
  EXPECT_EQ(restored, 1);
  // The failed count takes in the refused item and those never tried: 3 items less 1 restored is
  // 2.
  EXPECT_EQ(failed, 2);
  EXPECT_EQ(error, 3);
  EXPECT_EQ(GetServerLastError(), 3u);
  const auto sent = Sent("/recycled/restore.api");
  ASSERT_EQ(sent.size(), 2u) << "the third item is not sent";
  // An empty target means the original place, so no parent key may appear in the query.
  for (const json& entry : sent) EXPECT_EQ(entry.value("query", "").find("toParentKey"), std::string::npos);
  // T1 has left the trash; T2 and T3 are still there.
  EXPECT_EQ(Trash().size(), 2u);

  // An HTTP failure gives its status.
  Fault("/recycled/restore.api", 503, "busy");
  // The whole list is sent again, and this time the first request fails, so all three items count
  // as failed.
  EXPECT_EQ(manager->RestoreTrashList(items.list, restored, failed, error, CString()), 0);
  EXPECT_EQ(error, 503);
  EXPECT_EQ(failed, 3);
}

TEST_F(QuilletTrashTest, RestoreIntoAFolder) {
  Seed({{"items", json::array({{{"path", "/dest"}, {"type", "folder"}, {"key", "D1"}}})},
        {"trash", json::array({TrashRecord(1), TrashRecord(2)})}});
  DriveWithManager fixture(account);
  CQuilletServerManager& manager = *fixture.manager;
  TrashList items;
  items.Add(u"T1");
  items.Add(u"T2");

  // A target without a key: nothing is sent.
  ClearLog();
  INT32 restored = -1, failed = -1, error = -1;
  // The target is a client path that has to be turned into a folder key before any request. When
  // that fails, the whole list counts as failed, with 3102 in error and kServerNotAllowed as the
  // last error.
  EXPECT_EQ(manager.RestoreTrashList(items.list, restored, failed, error, u"\\My Drive\\missing"), 0);
  EXPECT_EQ(restored, 0);
  EXPECT_EQ(failed, 2);
  EXPECT_EQ(error, 3102);
  EXPECT_EQ(GetServerLastError(), kServerNotAllowed);
  EXPECT_TRUE(Sent("/recycled/restore.api").empty());

  ClearLog();
  EXPECT_EQ(manager.RestoreTrashList(items.list, restored, failed, error, u"\\My Drive\\dest"), 1);
  EXPECT_EQ(restored, 2);
  const auto sent = Sent("/recycled/restore.api");
  ASSERT_EQ(sent.size(), 2u);
  // The folder's seeded key D1 is sent, not its path, and each item has a request of its own.
  EXPECT_EQ(sent[0].value("query", ""), "resourceKey=T1&toParentKey=D1");
  const json tree = server->Control("GET", "/control/storage/tree")["items"];
  EXPECT_TRUE(tree.contains("/dest/t1"));
  EXPECT_TRUE(tree.contains("/dest/t2"));
}

TEST_F(QuilletTrashTest, DeletionAndEmptying) {
  Seed({{"items", json::array({{{"path", "/a.txt"}}})},
        {"trash", json::array({TrashRecord(1), TrashRecord(2)})},
        {"user", {{"userId", "ann"}, {"userIdx", 7}}}});
  auto manager = Make();
  INT64 freeBytes = 0, totalBytes = 0;
  // Asking for the volume size first brings the stale flag to 0, so the 1 seen later must come
  // from the deletion.
  manager->GetVolumeSize(freeBytes, totalBytes, nullptr);
  ASSERT_EQ(manager->QuotaStale(), 0);

  // A reply of 200 with a failing code still marks the volume size stale.
  Fault("/recycled/delete.api", 200, R"({"code":5,"message":"no"})");
  TrashList items;
  items.Add(u"T1");
  items.Add(u"T2");
  INT32 deleted = -1, failed = -1, error = -1;
  EXPECT_EQ(manager->DeleteTrashList(items.list, deleted, failed, error), 0);
  EXPECT_EQ(manager->QuotaStale(), 1);
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(failed, 2);
  EXPECT_EQ(error, 5);

  // A key cannot widen a deletion into emptying the trash.
  TrashList sly;
  // The & and = inside the key have to be percent-encoded. Sent raw, they would add a
  // resourceKeyType parameter, the one EmptyTrash uses to address the whole trash.
  sly.Add(u"T1&resourceKeyType=id");
  ClearLog();
  EXPECT_EQ(manager->DeleteTrashList(sly.list, deleted, failed, error), 0);
  EXPECT_EQ(Sent("/recycled/delete.api").at(0).value("query", ""), "resourceKey=T1%26resourceKeyType%3Did");
  EXPECT_EQ(Trash().size(), 2u);

  // The fault was used up by the first attempt, so the same list now goes through.
  EXPECT_EQ(manager->DeleteTrashList(items.list, deleted, failed, error), 1);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(Trash().size(), 0u);

  // Emptying sends the user id as the key.
  Seed({{"trash", json::array({TrashRecord(1)})}, {"user", {{"userId", "ann"}, {"userIdx", 7}}}});
  ClearLog();
  EXPECT_EQ(manager->EmptyTrash(), 1);
  EXPECT_EQ(Sent("/recycled/delete.api").at(0).value("query", ""), "resourceKey=ann&resourceKeyType=id");
  EXPECT_EQ(Trash().size(), 0u);
  Fault("/recycled/delete.api", 200, R"({"code":9})");
  EXPECT_EQ(manager->EmptyTrash(), 0);
  EXPECT_EQ(GetServerLastError(), 9u);
}

TEST_F(QuilletTrashTest, Thumbnails) {
  Seed({{"thumbnails", json::object({{"77", "JPEGDATA"}})}});
  auto manager = Make();
  TrashList items;
  items.Add(u"T1", u"a b&c.jpg", 77);
  // Nothing is seeded for 78, which gives the case of a reply with the marker but no image bytes.
  items.Add(u"T2", u"empty.jpg", 78);

  ClearLog();
  CTrashThumbnail thumbnail;
  ASSERT_TRUE(manager->GetTrashThumbnail(items.At(0), thumbnail));
  EXPECT_EQ(std::string(thumbnail.m_Image.begin(), thumbnail.m_Image.end()), "JPEGDATA");
  const json sent = Requests().at(0);
  EXPECT_EQ(sent.value("path", ""), "/77");
  // The item's number is the request path and its name goes into recycle, with the space and the &
  // encoded so that the name stays one parameter.
  EXPECT_EQ(sent.value("query", ""), "type=f200_200_r&recycle=a%20b%26c.jpg");
  EXPECT_EQ(sent["headers"].value("Cookie", ""), "QSES=quillet");
  EXPECT_EQ(sent["headers"].value("Cache-Control", ""), "no-cache");
  EXPECT_FALSE(sent["headers"].contains("OrbDriveSvcType"));
  // The network engine's own agent name goes, not the product's.
  EXPECT_NE(sent["headers"].value("User-Agent", "").rfind("QUILLET-Windows/", 0), 0u);

  // The marker with an empty body is an empty image.
  CTrashThumbnail empty;
  // Bytes left from before must be cleared, not kept, when the reply is empty.
  empty.m_Image = {1, 2};
  ASSERT_TRUE(manager->GetTrashThumbnail(items.At(1), empty));
  EXPECT_TRUE(empty.m_Image.empty());

  // Without the marker there is no thumbnail, silently.
  Seed({{"thumbnails", json::object({{"77", "JPEGDATA"}})}, {"thumbnailMarker", false}});
  CTrashThumbnail unmarked;
  EXPECT_FALSE(manager->GetTrashThumbnail(items.At(0), unmarked));
  // A missing thumbnail returns false but leaves the last error at 0, so callers cannot take it
  // for a server failure.
  EXPECT_EQ(GetServerLastError(), 0u);
  EXPECT_TRUE(unmarked.m_Image.empty());
}

}  // namespace
