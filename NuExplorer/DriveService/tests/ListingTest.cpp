// Describing one item and listing a folder page by page against the test
// server's drive API, and the record made of one file item.
#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <string>

#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/JsonUtil.h"
#include "Platform/Text/CodePage.h"

namespace {

using tstest::json;

// Lists folders and describes single items through the manager, then checks the records, the
// cursor and the queries the server logged. PROPFIND_WithOption does a whole listing or describes
// one item, while _PROPFIND reads a single page and hands its cursor back to the caller. Prepared
// replies and faults stand in for the server's answers where a test needs odd names, broken JSON
// or errors. FillResourceObject, which makes a record of one parsed item, is the measure for the
// records of a page and is also tested alone. QueryValue picks one parameter out of a logged
// query.
std::string QueryValue(const std::string& query, const std::string& key) {
  const std::string needle = key + "=";
  for (size_t at = 0; at < query.size();) {
    size_t end = query.find('&', at);
    if (end == std::string::npos) end = query.size();
    // The comparison starts at the beginning of a parameter, so a key is not found inside a longer
    // name. The value is returned as sent, still percent-encoded.
    if (query.compare(at, needle.size(), needle) == 0) return query.substr(at + needle.size(), end - at - needle.size());
    at = end + 1;
  }
  // Tells a missing parameter from one that is present but empty.
  return "<absent>";
}

// Seeds two folders: Many, large enough to need several pages, and Docs with a single file.
class Listing : public DriveOps {
 protected:
  void SetUp() override {
    json many = json::array();
    // Counting from 10000 keeps all names at five digits, f10000 to f14499, so their order as text
    // is also their order as numbers.
    for (int i = 0; i < 4500; ++i) many.push_back({{"name", "f" + std::to_string(10000 + i)}, {"content", "x"}});
    Start(json{{"myDrive",
                {{{"name", "Many"}, {"children", many}},
                 {{"name", "Docs"}, {"children", {{{"name", "a.txt"}, {"content", "a"}}}}}}}});
  }

  // The listing requests among the first atLeast requests.
  static json Listings(size_t atLeast) {
    json out = json::array();
    // A listing request carries a count parameter and the lookup of a folder does not, which is
    // how the two are told apart.
    for (const json& entry : Requests(atLeast))
      if (QueryValue(entry["query"], "count") != "<absent>") out.push_back(entry);
    return out;
  }
};

TEST_F(Listing, FourThousandFiveHundredChildrenComeInThreePagesBehindThePlaceholder) {
  CResourceObjectList list;
  ASSERT_EQ(m_manager->PROPFIND_WithOption(u"\\My Drive\\Many", list, 1, 0, nullptr, false), 1)
      << GetServerLastError();
  // The placeholder at index 0 plus 4500 children. The children therefore run from index 1 to
  // 4500.
  ASSERT_EQ(list.GetCount(), 4501);
  EXPECT_TRUE(list[0]->id.IsEmpty()) << "the placeholder is a fresh record";
  EXPECT_EQ(list[0]->isIdSet, 0);
  EXPECT_EQ(list[1]->path, CString(u"\\My Drive\\Many\\f10000"));
  EXPECT_EQ(list[4500]->path, CString(u"\\My Drive\\Many\\f14499"));
  EXPECT_EQ(list[4500]->isIdSet, 1);

  const json pages = Listings(4);  // the folder's lookup and three pages
  // At 2000 per page, 4500 children need pages of 2000, 2000 and 500.
  ASSERT_EQ(pages.size(), 3u) << pages.dump();
  EXPECT_EQ(QueryValue(pages[0]["query"], "cursor"), "<absent>");
  for (const json& page : pages) {
    const std::string query = page["query"];
    EXPECT_EQ(QueryValue(query, "count"), "2000");
    EXPECT_EQ(QueryValue(query, "expandFields"), "capabilities");
    EXPECT_EQ(QueryValue(query, "clientMode"), "mount");
  }
  // Each later page must use the cursor of the page before it. Equal cursors would mean that one
  // page was asked for twice.
  EXPECT_NE(QueryValue(pages[1]["query"], "cursor"), QueryValue(pages[2]["query"], "cursor"));
}

TEST_F(Listing, ASyncCopyListsWithoutADriveAndWithoutCapabilities) {
  // A second manager on the same account, of the sync type. Its requests say clientMode=sync and
  // leave out expandFields, unlike those of the fixture's manager.
  TestManager copy(*m_account, "000000000203", ServiceTypeSync);
  CResourceObjectList list;
  ASSERT_EQ(copy.PROPFIND_WithOption(u"\\My Drive\\Docs", list, 1, KelmoDriveFileTypeAll, nullptr, false), 1)
      << GetServerLastError();
  // The placeholder and a.txt.
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list[1]->path, CString(u"\\My Drive\\Docs\\a.txt"));
  const json pages = Listings(2);  // the folder's lookup and one page
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(QueryValue(pages[0]["query"], "expandFields"), "<absent>");
  EXPECT_EQ(QueryValue(pages[0]["query"], "clientMode"), "sync");
}

TEST_F(Listing, TheEndOfPagingAndNamesThatCannotBeAPathComponent) {
  // Each reply is the only page: whatever nextCursor holds but a non-empty
  // text ends the listing.
  struct Case {
    const char* meta;
  } cases[] = {{R"({"nextCursor":null})"}, {R"({})"}, {R"({"nextCursor":7})"}, {R"({"nextCursor":""})"},
               {R"(null)"}};
  // Of these eight names only ok.txt and ..x become records. A name is dropped if it is empty, is
  // exactly "." or "..", or holds a slash, a backslash or a NUL. Merely starting with dots does no
  // harm.
  const std::string files = R"([{"fileId":"id-ok","fileName":"ok.txt"},{"fileId":"id-up","fileName":".."},
      {"fileId":"id-dot","fileName":"."},{"fileId":"id-slash","fileName":"a/b"},{"fileId":"id-back","fileName":"a\\b"},
      {"fileId":"id-nul","fileName":"a\u0000b"},{"fileId":"id-empty","fileName":""},
      {"fileId":"id-dots","fileName":"..x"}])";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meta);
    s_server->Control("DELETE", "/control/requests");
    ReplyOnce("/rl/7/v1/files", 200, R"({"files":)" + files + R"(,"responseMetaData":)" + c.meta + "}");
    CResourceObjectList list;
    CString cursor;
    ASSERT_EQ(m_manager->_PROPFIND(u"\\My Drive\\Docs", W(m_ids["/my/Docs"]), list, cursor, 2000, 0), 1);
    EXPECT_TRUE(cursor.IsEmpty());
    // _PROPFIND adds no placeholder, so the count is that of the accepted items alone. A refused
    // name drops its item but does not fail the page.
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list[0]->path, CString(u"\\My Drive\\Docs\\ok.txt"));
    EXPECT_EQ(list[1]->path, CString(u"\\My Drive\\Docs\\..x"));
  }
}

// In a listing such an item is skipped, but when it is the one item asked for, the call fails
// although the server answered 200.
TEST_F(Listing, OneItemWhoseNameCannotBeAPathComponentIsNoItem) {
  const std::string docs = m_ids["/my/Docs"];
  for (const char* name : {"..", ".", "a/b", "a\\b", ""}) {
    SCOPED_TRACE(name);
    // Enters the folder's id again for every name, so that the lookup goes to the path on which
    // the prepared reply waits.
    m_manager->SetIDToPath(u"\\My Drive\\Docs", 1, W(docs));
    ReplyOnce("/rl/7/v1/files/" + docs, 200,
              json{{"fileId", docs}, {"fileName", name}, {"fileType", "FOLDER"}}.dump());
    CResourceObjectList list;
    EXPECT_EQ(m_manager->PROPFIND_WithOption(u"\\My Drive\\Docs", list, 0, 0, nullptr, true), 0);
    EXPECT_EQ(GetServerLastError(), kServerNoItem);
    EXPECT_EQ(list.GetCount(), 0);
  }
  // The server's own reply describes the folder as it is.
  CResourceObjectList list;
  // No prepared reply is left at this point, so the same call now succeeds with the folder's real
  // name.
  ASSERT_EQ(m_manager->PROPFIND_WithOption(u"\\My Drive\\Docs", list, 0, 0, nullptr, true), 1);
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list[0]->path, CString(u"\\My Drive\\Docs"));
}

// Two pages are read by hand: the first is a prepared reply with an awkward cursor, the second
// meets an error.
TEST_F(Listing, ACursorWithReservedCharactersIsSentWholeAndAFailedPageFailsTheListing) {
  ReplyOnce("/rl/7/v1/files", 200,
            R"({"files":[{"fileId":"id-1","fileName":"one"}],"responseMetaData":{"nextCursor":"a+b&c=d"}})");
  // The fault is appended behind the prepared reply, so the first request gets the reply and the
  // second the error.
  s_server->Control("POST", "/control/faults?append=true",
                    json{{"rules", {{{"path", "/rl/7/v1/files"}, {"kind", "error"}, {"status", 500},
                                     {"code", "INTERNAL_ERROR"}, {"times", 1}}}}});
  CResourceObjectList list;
  // One record is put in beforehand, so that a page which cleared the list would be noticed by the
  // count.
  list.Add(CResourceObjectList::AllocateBlock(1), 1);
  CString cursor;
  // The folder id is made up, which does no harm as both answers are prepared. The last argument,
  // 1, restricts the page to folders and appears as fileType=FOLDER in the query.
  ASSERT_EQ(m_manager->_PROPFIND(u"\\My Drive\\Docs", u"id-docs", list, cursor, 2000, 1), 1);
  EXPECT_EQ(cursor, CString(u"a+b&c=d"));
  EXPECT_EQ(list.GetCount(), 2) << "appended after the records already there";
  // The cursor and the list must survive a failed page unchanged, so a caller still holds the
  // position it asked for.
  EXPECT_EQ(m_manager->_PROPFIND(u"\\My Drive\\Docs", u"id-docs", list, cursor, 2000, 1), 0);
  EXPECT_EQ(cursor, CString(u"a+b&c=d")) << "left as it was";
  EXPECT_EQ(list.GetCount(), 2);
  const json log = Requests(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(QueryValue(log[0]["query"], "fileType"), "FOLDER");
  // Sent unescaped, the & would end the value and turn c=d into a parameter of its own, and a +
  // can be read as a space.
  EXPECT_EQ(QueryValue(log[1]["query"], "cursor"), "a%2Bb%26c%3Dd");
}

// When the id held for a path is answered with 404 or 403, the path is resolved afresh and the
// item looked up once more. That makes three requests, two of them lookups. A 500 says nothing
// about the id, so the call fails after the first request.
TEST_F(Listing, AStaleIdCostsOneRetryOnlyForNotFoundOrAccessDenied) {
  struct Case {
    int status;
    const char* code;
    size_t lookups;
    size_t requests;  // the lookups and the path's fresh resolution
    int result;
  } cases[] = {{404, "NOT_FOUND", 2, 3, 1}, {403, "ACCESS_DENIED", 2, 3, 1}, {500, "INTERNAL_ERROR", 1, 1, 0}};
  const std::string docs = m_ids["/my/Docs"];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Each case has to start with an id already in the map, otherwise the path would be resolved
    // before the first lookup and the counts would be higher.
    m_manager->SetIDToPath(u"\\My Drive\\Docs", 1, W(docs));
    s_server->Control("DELETE", "/control/requests");
    // The fault applies once, so the second lookup reaches the server's own answer.
    s_server->Control("PUT", "/control/faults",
                      json{{"rules", {{{"path", "/rl/7/v1/files/" + docs}, {"kind", "error"}, {"status", c.status},
                                       {"code", c.code}, {"description", "x"}, {"times", 1}}}}});
    CResourceObjectList list;
    EXPECT_EQ(m_manager->PROPFIND_WithOption(u"\\My Drive\\Docs", list, 0, 0, nullptr, false), c.result);
    size_t lookups = 0;
    const json log = Requests(c.requests);
    EXPECT_EQ(log.size(), c.requests) << log.dump();
    // Only requests for exactly this item's path are lookups. The fresh resolution uses another
    // path and counts in the total alone.
    for (const json& entry : log)
      if (entry["path"] == "/rl/7/v1/files/" + docs) ++lookups;
    EXPECT_EQ(lookups, c.lookups);
    if (c.result) {
      ASSERT_EQ(list.GetCount(), 1);
      EXPECT_EQ(list[0]->id, W(docs));
      EXPECT_EQ(list[0]->path, CString(u"\\My Drive\\Docs"));
      EXPECT_EQ(list[0]->isFolder, 1);
    }
  }
}

TEST_F(Listing, APagesItemsReadAsOneItemsReplyIsRead) {
  // A page is read apart from a single item's reply: both give one record.
  const char* items[] = {
      R"({"fileId":"a","fileName":"A","fileType":"FOLDER","fileType":"FILE","fileSize":1.5e3,"childFolderCount":"4"})",
      R"({"fileId":"b","fileName":"B","fileType":"FOLDER","fileSize":12.5,"childFolderCount":3,"shared":true,
          "sharedFolderMetaData":{"sharedFolderId":7},"shareMetaData":{"rootFileId":"b"},"statuses":"LOCKED"})",
      R"({"fileId":"c","fileName":"C\u00e9","modifiedTimeInMillis":-1700000000999,"hasLink":1,"capabilities":[],
          "statuses":[5,"MALWARE"],"driveType":"SHARED_FOLDER","isRoot":true,"permissionType":"READ"})",
      R"({"fileName":"D","fileSize":9223372036854775807,"createdTimeInMillis":18446744073709551615})",
  };
  // The comment in front and the text behind the object are there on purpose: both must be
  // tolerated, as this page has to read successfully.
  std::string page = "/* a comment */ {\"files\":[";
  // A comma goes before every item but the first, which is recognised by the page still ending in
  // the opening bracket.
  for (const char* item : items) page += std::string(page.back() == '[' ? "" : ",") + item;
  page += "]} trailing text";
  ReplyOnce("/rl/7/v1/files", 200, page);
  CResourceObjectList list;
  CString cursor;
  ASSERT_EQ(m_manager->_PROPFIND(u"\\My Drive\\Docs", W(m_ids["/my/Docs"]), list, cursor, 2000, 0), 1);
  ASSERT_EQ(list.GetCount(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(items[i]);
    Json::Value item;
    ASSERT_TRUE(Json::Reader().parse(items[i], item));
    CResourceObject one;
    // The same text goes through jsoncpp and the single-item reader, and the page's record must
    // agree with that result field by field.
    FillResourceObject(item, one, u"\\My Drive\\Docs");
    const CResourceObject& paged = *list[i];
    EXPECT_EQ(paged.id, one.id);
    EXPECT_EQ(paged.path, one.path);
    EXPECT_EQ(paged.size, one.size);
    EXPECT_EQ(paged.createdTime, one.createdTime);
    EXPECT_EQ(paged.modifiedTime, one.modifiedTime);
    EXPECT_EQ(paged.fileType, one.fileType);
    EXPECT_EQ(paged.isFolder, one.isFolder);
    EXPECT_EQ(paged.isShared, one.isShared);
    EXPECT_EQ(paged.childFolderCount, one.childFolderCount);
    EXPECT_EQ(paged.sharedFolderId, one.sharedFolderId);
    EXPECT_EQ(paged.rootFileId, one.rootFileId);
    EXPECT_EQ(paged.isRoot, one.isRoot);
    EXPECT_EQ(paged.hasLink, one.hasLink);
    EXPECT_EQ(paged.isLocked, one.isLocked);
    EXPECT_EQ(paged.isBlocked, one.isBlocked);
    EXPECT_EQ(paged.isReadOnly, one.isReadOnly);
    EXPECT_EQ(paged.canMakeFileRequest, one.canMakeFileRequest);
  }
  // The checks from here name fixed values, because the comparison above would also pass if both
  // readers made the same mistake.
  EXPECT_EQ(list[0]->size, 1500) << "a whole number written as a double";
  EXPECT_EQ(list[0]->isFolder, 0) << "the last of a repeated member counts";
  EXPECT_EQ(list[0]->childFolderCount, 0) << "a number in text is none";
  // A page that is no JSON fails the listing as any reply that is none.
  ReplyOnce("/rl/7/v1/files", 200, "{\"files\":[");
  // The text breaks off inside the array. The status is 200, but the call fails with the error for
  // a reply that is not JSON.
  EXPECT_EQ(m_manager->_PROPFIND(u"\\My Drive\\Docs", W(m_ids["/my/Docs"]), list, cursor, 2000, 0), 0);
  EXPECT_EQ(GetServerLastError(), kServerReplyNotJson);
}

// Every field the listing fills, for comparing two records.
std::string Fields(const CResourceObject& r) {
  // CString holds UTF-16. Converting to UTF-8 lets the fields join one std::string, which the test
  // prints when two records differ.
  auto u8 = [](const CString& text) { return Platform::Utf16ToUtf8(text.View()); };
  // A field missing here is not compared, so one newly filled by the listing has to be added. The
  // flags are written side by side without separators, in the order of the code.
  return u8(r.id) + "|" + u8(r.path) + "|" + u8(r.downloadUrl) + "|" + u8(r.sharedFolderId) + "|" + u8(r.rootFileId) +
         "|" + u8(r.fileType) + "|" + u8(r.permissionType) + "|" + u8(r.driveType) + "|" +
         std::to_string(r.isIdSet) + std::to_string(r.isFolder) + std::to_string(r.isReadOnly) +
         std::to_string(r.isShared) + std::to_string(r.isRoot) + std::to_string(r.hasLink) +
         std::to_string(r.isBlocked) + std::to_string(r.isLocked) + std::to_string(r.hasPermission) +
         std::to_string(r.canShareLink) + std::to_string(r.hasFileRequest) + std::to_string(r.canMakeFileRequest) +
         std::to_string(r.hasThumbnail) + "|" + std::to_string(r.numericId) + "|" + std::to_string(r.size) + "|" +
         std::to_string(r.createdTime) + "|" + std::to_string(r.modifiedTime) + "|" +
         std::to_string(r.childFolderCount);
}

// Nested(2) gives "[[]]". The test below uses 700 levels, which jsoncpp still accepts under its
// default limit of 1000, and 1100, which it refuses.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(Listing, APageIsReadAsTheItemReaderReadsEachOfItsItems) {
  // Each page's records are the ones the reader of one item makes from
  // jsoncpp's reading of the same text, also where the fast parser leaves
  // the text to jsoncpp.
  const std::string item = R"({"fileId":"aWQ|MTIz","fileName":"a","fileType":"FOLDER","shared":true,
      "sharedFolderMetaData":{"sharedFolderId":"sf"},"capabilities":{"canShareLink":true},"statuses":["LOCKED"],
      "permissionType":"READ","driveType":"SHARED_FOLDER","isRoot":true,"hasLink":true})";
  struct Case {
    const char* what;
    std::string body;
    // Entries of files that are not objects still give a record each, so "wrong types" expects 4:
    // the object, 5, "x" and null. Where files is no array, or the reply no object, the page
    // succeeds with 0 records.
    int records;
  } cases[] = {
      {"plain", R"({"files":[)" + item + "]}", 1},
      {"a repeated name counts last", R"({"files":[{"fileName":"first","fileName":"last","fileType":"FILE",
          "fileType":"FOLDER"}]})", 1},
      {"numbers", R"({"files":[{"fileName":"n","fileSize":1e3,"createdTimeInMillis":1700000000999.0,
          "modifiedTimeInMillis":2.5,"childFolderCount":18446744073709551615},
          {"fileName":"m","fileSize":-9223372036854775808,"createdTimeInMillis":9223372036854775807,
          "childFolderCount":-9223372036854775809}]})", 2},
      {"wrong types", R"({"files":[{"fileId":7,"fileName":"w","shared":"yes","fileSize":"12","statuses":"LOCKED",
          "capabilities":[true]},5,"x",null]})", 4},
      {"a NUL ends a field", R"({"files":[{"fileId":"ab\u0000cd","fileName":"nul","fileType":"FOLDER\u0000x"}]})", 1},
      {"escapes", R"({"files":[{"fileName":"\u00e9\ud83d\ude00\udc00","downloadUrl":"https:\/\/x"}]})", 1},
      {"comments and text after the value", "/* c */ {\"files\":[" + item + "] // d\n} trailing", 1},
      {"a raw control character", "{\"files\":[{\"fileName\":\"tab\there\"}]}", 1},
      {"a trailing comma", R"({"files":[{"fileName":"t"},]})", 1},
      {"deep nesting beside the files", R"({"deep":)" + Nested(700) + R"(,"files":[{"fileName":"d"}]})", 1},
      {"files not an array", R"({"files":{"fileName":"x"}})", 0},
      {"no object", R"([{"fileName":"x"}])", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReplyOnce("/rl/7/v1/files", 200, c.body);
    CResourceObjectList list;
    CString cursor;
    // Every body in the table must be accepted, including those that are not strict JSON, such as
    // the trailing comma and the raw tab.
    ASSERT_EQ(m_manager->_PROPFIND(u"\\My Drive\\Docs", u"id-docs", list, cursor, 2000, 0), 1)
        << GetServerLastError();
    Json::Value reply;
    // Reads the very bytes the server sent, with their length given, to build the expected records
    // independently of the page reader.
    ASSERT_TRUE(OrbCommon::ParseJson(c.body.data(), static_cast<int>(c.body.size()), &reply, nullptr));
    ASSERT_EQ(list.GetCount(), c.records);
    // With 0 records the loop does not run, so a reply that is an array is never indexed by a
    // member name.
    for (int i = 0; i < c.records; ++i) {
      CResourceObject expected;
      FillResourceObject(reply["files"][i], expected, u"\\My Drive\\Docs");
      EXPECT_EQ(Fields(*list[i]), Fields(expected)) << i;
    }
  }
  // Nesting past jsoncpp's limit is no reply.
  ReplyOnce("/rl/7/v1/files", 200, R"({"files":[],"deep":)" + Nested(1100) + "}");
  CResourceObjectList list;
  CString cursor;
  EXPECT_EQ(m_manager->_PROPFIND(u"\\My Drive\\Docs", u"id-docs", list, cursor, 2000, 0), 0);
  EXPECT_EQ(GetServerLastError(), kServerReplyNotJson);
}

// Needs no server: parsed items go straight to FillResourceObject together with the parent's path,
// to which the item's name is appended.
TEST(FillResourceObject, ReadsTheServerItem) {
  auto parse = [](const char* text) {
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
  };
  {
    CResourceObject record;
    FillResourceObject(parse(R"({"fileId":"x","fileName":"Docs","fileType":"folder","shared":true,
        "createdTimeInMillis":1700000000999,"statuses":["LOCKED","MALWARE","OTHER"],"permissionType":"READ"})"),
                       record, u"\\My Drive");
    EXPECT_EQ(record.path, CString(u"\\My Drive\\Docs"));
    // "folder" in small letters is not "FOLDER", so the item counts as a file, and for that reason
    // its shared flag is ignored below.
    EXPECT_EQ(record.isFolder, 0) << "the type is compared exactly";
    EXPECT_EQ(record.isShared, 0) << "a file is never shared";
    // Milliseconds become whole seconds and the rest is cut off, not rounded: 1700000000999 gives
    // 1700000000.
    EXPECT_EQ(record.createdTime, 1700000000);
    // This item has no capabilities, so these are the defaults: no link sharing, but file requests
    // allowed.
    EXPECT_EQ(record.canShareLink, 0);
    EXPECT_EQ(record.canMakeFileRequest, 1);
    // Each known status sets its own flag, LOCKED this one and MALWARE isBlocked. The unknown
    // OTHER does not disturb them.
    EXPECT_EQ(record.isLocked, 1);
    EXPECT_EQ(record.isBlocked, 1);
    EXPECT_EQ(record.isReadOnly, 1);
  }
  {
    CResourceObject record;
    FillResourceObject(parse(R"({"fileId":"r","fileName":"S","fileType":"FOLDER","shared":true,
        "sharedFolderMetaData":{"sharedFolderId":"sf"},"shareMetaData":{"rootFileId":"r"}})"),
                       record, u"\\");
    EXPECT_EQ(record.sharedFolderId, CString(u"sf"));
    // Once a shared folder id is present, the root id from shareMetaData is not taken over, so the
    // item is no root either.
    EXPECT_TRUE(record.rootFileId.IsEmpty());
    EXPECT_EQ(record.isRoot, 0);
    // Fills the same record again, now without a shared folder id. The root id is taken over this
    // time, and as it equals the item's own id, isRoot becomes 1.
    FillResourceObject(parse(R"({"fileId":"r","fileName":"S","fileType":"FOLDER","shared":true,
        "shareMetaData":{"rootFileId":"r"},"capabilities":{"canShareLink":true,"canMakeFileRequest":false}})"),
                       record, u"\\");
    EXPECT_EQ(record.rootFileId, CString(u"r"));
    EXPECT_EQ(record.isRoot, 1);
    // Given capabilities replace both defaults seen above, each with the opposite value.
    EXPECT_EQ(record.canShareLink, 1);
    EXPECT_EQ(record.canMakeFileRequest, 0);
  }
}

}  // namespace
