// The drive API, request by request: one table of scenarios, each a few
// requests against a freshly seeded tree with the replies they must get.
//
// Placeholders in paths, bodies and expected replies:
//   {id:/my/Docs}   the item's id as it is (it holds "/" and "+")
//   {enc:/my/Docs}  the same id percent-encoded
//   {last:fileId}   a member of the previous reply
// Expected replies are JSON subsets; a string value may also be "<absent>",
// "<nonempty>", "<int>", "<contains:TEXT>" or "<len:N>" (array length).
// A method "CTL POST" sends the step to the control API instead.
#include "testserver/harness/TestServerHarness.h"

#include <gtest/gtest.h>

namespace tstest {
namespace {

// Sends a table of requests to a test server and compares each reply with a JSON pattern. The test
// seeds the server from the JSON below before each scenario and gets back a map from seeded paths
// to item ids. For each step, Substitute puts those ids, or members of the previous reply, into
// the path, the body and the expected reply; then the status is checked and Mismatch looks for the
// first difference. Steps of one scenario share the server's state and run in order, so a later
// step may depend on what an earlier one changed.
const char* kSeed = R"({
  "user": {"userName": "Ann", "resourceLocation": 7, "userIdNo": "100001"},
  "quota": {"total": 1000000},
  "registerClients": true,
  "clients": [{"clientKey": "0000000000AA", "clientIp": "127.0.0.2", "loggedInTime": "2024-01-01T00:00:00.000+09:00"}],
  "myDrive": [
    {"name": "Docs", "children": [
      {"name": "a.txt", "content": "hello world"},
      {"name": "b c.txt", "content": "spaced"},
      {"name": "Sub", "children": []}]},
    {"name": "big.bin", "size": 300000},
    {"name": "locked.txt", "content": "L", "lockedByOther": true},
    {"name": "empty.txt", "content": ""}],
  "sharedFolders": [
    {"name": "Plans", "sharedFolderId": "SF1", "resourceLocation": 9, "permissionType": "WRITE", "ownerName": "Bob",
     "children": [{"name": "plan.txt", "content": "plan"}]},
    {"name": "ReadOnly", "sharedFolderId": "SF2", "resourceLocation": 9, "permissionType": "READ",
     "children": [{"name": "r.txt", "content": "r"}]}],
  "shareDrives": [{"name": "Team", "shareDriveId": "SD1", "resourceLocation": 11, "myPermissionType": "WRITE",
                   "myRole": "ADMIN", "useLink": true}],
  "collaboDrives": [{"name": "Room", "collaboDriveId": "CD1", "resourceLocation": 12, "type": "EXT_GROUP",
                     "myRole": "MEMBER"}]
})";

// One request and the reply it must get. The rows of kScenarios fill the members by position, so a
// new member belongs at the end with a default value; anywhere else it would shift the values in
// the existing rows.
struct Step {
  // The HTTP method, with "CTL " in front for a control step: "CTL POST" goes out as "POST" once
  // the four-character prefix is cut off.
  std::string method;
  std::string path;
  // Goes through Substitute like the path, so a body can name an item, as the move steps do with
  // toParentFileId. It is sent as text and never parsed here, which lets a step post "not json"
  // and ask for BAD_REQUEST.
  std::string body;
  // Compared exactly, and a difference ends the whole test. From 400 up it also turns on the check
  // for an error body, even where expect is empty.
  int status;
  std::string expect;  // JSON subset; empty: only the status counts
  // Extra header lines in the form "Name: value". They have no effect on a control step, because
  // ControlRaw is called without them and without the cookie flag.
  std::vector<std::string> headers = {};
  // Both steps that want a 401 for the session pass false here. One of them brings its own Cookie
  // header with a wrong value, so a missing and a wrong session are both tried.
  bool cookie = true;
};

// Steps that build on one another after a single seeding. Their ids are looked up by the path an
// item had when it was seeded, so {id:/my/Docs/a.txt} still names the same file after a step has
// renamed or moved it.
struct Scenario {
  std::string name;
  std::vector<Step> steps;
};

// An upload request for a name that neither target folder holds. Docs accepts it and ReadOnly
// answers 403 to the same text, so only the folder's permission can make the difference. It must
// be defined above kScenarios, which copies it while the globals of this file are initialised in
// order of definition.
const std::string kCheckUpload =
    R"({"autoCorrectName":false,"fileName":"n.txt","fileSize":3,"modifiedTime":"2024-01-01T09:00:00.000+09:00","overwrite":true})";

// The quota figures follow from the sizes in kSeed: 11 + 6 + 300000 + 1 + 0 = 300018 used, and
// 1000000 - 300018 = 699982 unused. That is why an upload of 900000 bytes must fail with
// EXCEED_CAPACITY. Deleting a.txt leaves 300018, since the trash still counts; purging it takes
// off its 11 bytes and gives 300007. Changing a seeded size or the total means working these
// numbers out again. Shared trees do not count towards them.
const std::vector<Scenario> kScenarios = {
    {"users/me with its expand fields",
     {{"GET", "/v1/users/me?expandFields=userDetail,serviceFunction,domainSetting,isDriveAdministrator&service=drive&clientMode=mount", "", 200,
       R"({"userName":"Ann","userIdNo":"100001","resourceLocation":7,"serviceFunction":{"usePrivateFolder":true,"onServices":["file","message"]},
           "domainSetting":{"useFileRequest":true},"drive":{"isDriveAdministrator":false},"userDetail":{"email":"<nonempty>"}})"},
      {"GET", "/v1/users/me?expandFields=serviceFunction&service=drive", "", 200,
       R"({"resourceLocation":7,"serviceFunction":{"usePrivateFolder":true},"userDetail":"<absent>","domainSetting":"<absent>"})"}}},
    {"no session cookie gets 401 UNAUTHORIZED",
     {{"GET", "/v1/users/me?service=drive", "", 401, R"({"code":"UNAUTHORIZED","description":"Authentication failed."})", {}, false},
      {"GET", "/rl/7/v1/files/{id:/my/Docs/a.txt}?service=drive", "", 401, R"({"code":"UNAUTHORIZED"})", {"Cookie: KD_SES=wrong"}, false}}},
    {"quota and server time",
     {{"GET", "/v1/users/me/quota?service=drive&clientMode=mount", "", 200, R"({"used":300018,"unused":699982})"},
      {"GET", "/v1/server-time?service=drive&clientMode=sync", "", 200, R"({"currentTimeInMillis":"<int>"})"}}},
    {"one item by id, raw or escaped; absent items and wrong locations",
     {{"GET", "/rl/7/v1/files/{id:/my/Docs/a.txt}?service=drive&clientMode=mount", "", 200,
       R"({"fileId":"{id:/my/Docs/a.txt}","fileName":"a.txt","fileSize":11,"fileType":"DOC","parentFileId":"{id:/my/Docs}",
           "downloadUrl":"<contains:?>","resourceLocation":7,"driveType":"MY_DRIVE","capabilities":"<absent>"})"},
      {"GET", "/rl/7/v1/files/{enc:/my/Docs/a.txt}?service=drive&expandFields=capabilities", "", 200,
       R"({"fileId":"{id:/my/Docs/a.txt}","capabilities":{"canShareLink":true}})"},
      {"GET", "/rl/7/v1/files/N3x4OTk5fHh4+/+/AAAA?service=drive", "", 404, R"({"code":"NOT_FOUND","description":"<nonempty>"})"},
      {"GET", "/rl/9/v1/files/{id:/my/Docs/a.txt}?service=drive", "", 404, R"({"code":"NOT_FOUND"})"},
      {"GET", "/rl/7/v1/files/{id:/my/Docs/a.txt}?service=drive", "", 200, R"({"fileName":"a.txt"})",
       {"Content-Type: application/json;charset=utf-8"}}}},
    {"folder listing by parent id",
     {{"GET", "/rl/7/v1/files?parentFileId={id:/my/Docs}&orderBy=fileName%20asc&count=2000&service=drive&clientMode=mount&expandFields=capabilities", "", 200,
       R"({"files":[{"fileName":"a.txt","capabilities":{"canMakeFileRequest":false}},{"fileName":"b c.txt"},
                    {"fileName":"Sub","fileType":"FOLDER","fileSize":0}],"responseMetaData":{"nextCursor":"<absent>"}})"},
      {"GET", "/rl/7/v1/files?parentFileId=root&orderBy=fileName%20asc&count=2000&fileType=FOLDER&service=drive", "", 200,
       R"({"files":[{"fileName":"Docs","childFolderCount":1}]})"},
      {"GET", "/rl/7/v1/files?parentFileId={id:/my/Docs/a.txt}&count=10&service=drive", "", 400, R"({"code":"INVALID_PARAMETER"})"},
      {"GET", "/rl/7/v1/files?count=10&service=drive", "", 400, R"({"code":"INVALID_PARAMETER"})"},
      {"GET", "/rl/7/v1/files?parentFileId=root&count=10&cursor=***&service=drive", "", 400, R"({"code":"INVALID_PARAMETER"})"}}},
    {"lookup by file path: decoding, folder form, parent and drive",
     {{"GET", "/rl/7/v1/files?filePath=%2FDocs%2Fb+c.txt&service=drive", "", 200, R"({"fileName":"b c.txt","filePath":"/Docs/b c.txt"})"},
      {"GET", "/rl/7/v1/files?filePath=/Docs/b%20c.txt&service=drive", "", 200, R"({"fileName":"b c.txt"})"},
      {"GET", "/rl/7/v1/files?filePath=%2FDocs%2F&service=drive", "", 200, R"({"fileId":"{id:/my/Docs}","fileType":"FOLDER"})"},
      {"GET", "/rl/7/v1/files?filePath=%2FDocs&service=drive", "", 404, R"({"code":"NOT_FOUND","description":"<nonempty>"})"},
      {"GET", "/rl/7/v1/files?filePath=%2Fa.txt%2F&service=drive", "", 404, R"({"code":"NOT_FOUND"})"},
      {"GET", "/rl/7/v1/files?filePath=%2Fa.txt&parentFileId={id:/my/Docs}&service=drive", "", 200, R"({"fileId":"{id:/my/Docs/a.txt}"})"},
      // Without a parent, a shared tree's path starts with the tree's own name.
      {"GET", "/rl/9/v1/files?filePath=%2FPlans%2Fplan.txt&sharedFolderId=SF1&service=drive", "", 200,
       R"({"fileId":"{id:/sf/Plans/plan.txt}","driveType":"SHARED_FOLDER","resourceLocation":9})"},
      {"GET", "/rl/9/v1/files?filePath=%2FPlans%2Fplan.txt&parentFileId=VIRTUAL_COLLABORATIVE_DRIVES_ID&sharedFolderId=SF1&service=drive", "", 200,
       R"({"fileId":"{id:/sf/Plans/plan.txt}"})"},
      {"GET", "/rl/9/v1/files?filePath=%2Fplan.txt&sharedFolderId=SF1&service=drive", "", 404, R"({"code":"NOT_FOUND"})"},
      {"GET", "/rl/9/v1/files?filePath=%2FPlans%2F&sharedFolderId=SF1&service=drive", "", 200,
       R"({"fileId":"{id:/sf/Plans}","isRoot":true,"fileType":"FOLDER"})"},
      {"GET", "/rl/11/v1/files?filePath=%2FTeam%2F&shareDriveId=SD1&service=drive", "", 200, R"({"fileId":"{id:/sd/Team}"})"},
      {"GET", "/rl/12/v1/files?filePath=%2FRoom%2F&parentFileId=VIRTUAL_MESSAGE_ROOM_FOLDERS_ID&collaboDriveId=CD1&service=drive", "", 200,
       R"({"fileId":"{id:/cd/Room}","driveType":"COLLABO_DRIVE"})"},
      {"GET", "/rl/7/v1/files?filePath=%2Fnone.txt&service=drive", "", 404, R"({"code":"NOT_FOUND"})"}}},
    {"search by file name, path hierarchy, resource locations, modified folders",
     {{"GET", "/rl/7/v1/files/search?type=fileName&keyword=A.TXT&service=drive", "", 200,
       R"({"files":[{"fileName":"a.txt","parentFileId":"{id:/my/Docs}"}]})"},
      {"GET", "/rl/7/v1/files/{id:/my/Docs/a.txt}/path-hierarchy?service=drive", "", 200,
       R"({"path-hierarchy":[{"fileId":"{id:/my/Docs}","filePath":"/Docs"},{"fileId":"{id:/my/Docs/a.txt}","filePath":"/Docs/a.txt"}]})"},
      {"GET", "/rl/9/v1/files/{id:/sf/Plans/plan.txt}/path-hierarchy?service=drive", "", 200,
       R"({"path-hierarchy":[{"fileId":"{id:/sf/Plans}","filePath":"/Plans"},{"filePath":"/Plans/plan.txt"}]})"},
      {"GET", "/v1/resource-locations?fileIds={id:/sf/Plans/plan.txt}", "", 200,
       R"({"resourceLocations":[{"fileId":"{id:/sf/Plans/plan.txt}","resourceLocation":9}]})"},
      {"GET", "/rl/7/v1/files/root/modifiedFolders?baseTime=0&count=1000&service=drive", "", 200, R"({"modifiedFolders":"<len:3>"})"},
      {"GET", "/rl/7/v1/files/root/modifiedFolders?baseTime=99999999999999&count=1000&service=drive", "", 200, R"({"modifiedFolders":"<len:0>"})"}}},
    {"create folder",
     {{"POST", "/rl/7/v1/files/root/createfolder?service=drive&clientMode=mount", R"({"fileName":"New"})", 200,
       R"({"fileName":"New","fileType":"FOLDER","fileId":"<nonempty>","parentFileId":"root"})"},
      {"GET", "/rl/7/v1/files/{last:fileId}?service=drive", "", 200, R"({"fileName":"New"})"},
      {"POST", "/rl/7/v1/files/root/createfolder?service=drive", R"({"fileName":"docs"})", 409, R"({"code":"DUPLICATE_NAME"})"},
      {"POST", "/rl/7/v1/files/root/createfolder?service=drive", R"({"fileName":"a/b"})", 400, R"({"code":"INVALID_RESOURCE_NAME"})"},
      {"POST", "/rl/9/v1/files/{id:/sf/ReadOnly}/createfolder?service=drive", R"({"fileName":"x"})", 403, R"({"code":"WRITE_PERMISSION_NEEDED"})"}}},
    {"rename with suffixOnDuplicate",
     {{"POST", "/rl/7/v1/files/{id:/my/Docs/a.txt}/rename?suffixOnDuplicate=true&service=drive", R"({"fileName":"b c.txt"})", 200,
       R"({"fileId":"{id:/my/Docs/a.txt}","fileName":"b c (1).txt"})"},
      {"POST", "/rl/7/v1/files/{id:/my/Docs/Sub}/rename?service=drive", R"({"fileName":"B C.TXT"})", 409, R"({"code":"DUPLICATE_NAME"})"},
      {"POST", "/rl/7/v1/files/{id:/my/Docs/Sub}/rename?suffixOnDuplicate=true&service=drive", R"({"fileName":"SUB"})", 200, R"({"fileName":"SUB"})"},
      {"POST", "/rl/7/v1/files/{id:/my/locked.txt}/rename?suffixOnDuplicate=true&service=drive", R"({"fileName":"l2.txt"})", 423, R"({"code":"LOCKED_FILE"})"},
      {"POST", "/rl/7/v1/files/root/rename?service=drive", R"({"fileName":"x"})", 400, R"({"code":"OPERATION_NOT_SUPPORTED"})"}}},
    {"move",
     {{"POST", "/rl/7/v1/files/{id:/my/Docs/a.txt}/move?service=drive", R"({"toParentFileId":"{id:/my/Docs/Sub}"})", 200,
       R"({"fileId":"{id:/my/Docs/a.txt}","parentFileId":"{id:/my/Docs/Sub}","filePath":"/Docs/Sub/a.txt"})"},
      {"POST", "/rl/7/v1/files/{id:/my/Docs}/move?service=drive", R"({"toParentFileId":"{id:/my/Docs/Sub}"})", 400, R"({"code":"INVALID_TO_FOLDER"})"},
      {"POST", "/rl/7/v1/files/{id:/my/big.bin}/move?service=drive", R"({"toParentFileId":"{id:/sf/Plans}"})", 400, R"({"code":"INVALID_TO_FOLDER"})"},
      {"POST", "/rl/7/v1/files/{id:/my/Docs/b c.txt}/move?service=drive", R"({"toParentFileId":"N3x4OTk5fHh4+/+/AAAA"})", 404, R"({"code":"NOT_FOUND"})"}}},
    {"copy; overwriting in place keeps the target's id",
     {{"POST", "/v1/files/{id:/my/Docs/b c.txt}/copy?service=drive&clientMode=mount",
       R"({"fileName":"a.txt","overwrite":true,"suffixOnDuplicate":false,"toParentFileId":"{id:/my/Docs}"})", 200,
       R"({"fileId":"{id:/my/Docs/a.txt}","fileName":"a.txt","fileSize":6})"},
      {"POST", "/v1/files/{id:/my/Docs/b c.txt}/copy?service=drive",
       R"({"fileName":"a.txt","overwrite":false,"suffixOnDuplicate":false,"toParentFileId":"{id:/my/Docs}"})", 409, R"({"code":"DUPLICATE_NAME"})"},
      {"POST", "/v1/files/{id:/my/Docs/b c.txt}/copy?service=drive",
       R"({"fileName":"a.txt","overwrite":false,"suffixOnDuplicate":true,"toParentFileId":"{id:/my/Docs}"})", 200, R"({"fileName":"a (1).txt"})"},
      {"POST", "/v1/files/{id:/my/Docs}/copy?service=drive",
       R"({"fileName":"Docs","overwrite":true,"suffixOnDuplicate":false,"toParentFileId":"{id:/my/Docs/Sub}"})", 400, R"({"code":"INVALID_TO_FOLDER"})"},
      {"POST", "/v1/files/{id:/my/Docs}/copy?service=drive",
       R"({"fileName":"Docs","overwrite":true,"suffixOnDuplicate":false,"toParentFileId":"{id:/sf/Plans}"})", 200,
       R"({"fileName":"Docs","driveType":"SHARED_FOLDER","childFolderCount":1,"fileId":"<nonempty>"})"},
      {"GET", "/rl/9/v1/files?filePath=%2FDocs%2Fa.txt&parentFileId={id:/sf/Plans}&service=drive", "", 200, R"({"fileSize":6})"},
      // The own drive's use: 11 bytes became 6, 6 were added; the shared tree's copy is not counted.
      {"GET", "/v1/users/me/quota?service=drive", "", 200, R"({"used":300019})"}}},
    {"delete into the trash and purge the own drive's trash",
     {{"DELETE", "/rl/7/v1/files/{id:/my/Docs/a.txt}?service=drive&clientMode=mount", "", 200, ""},
      {"GET", "/rl/7/v1/files/{id:/my/Docs/a.txt}?service=drive", "", 404, R"({"code":"NOT_FOUND"})"},
      {"DELETE", "/rl/7/v1/files/{id:/my/Docs/a.txt}?service=drive", "", 404, R"({"code":"NOT_FOUND"})"},
      {"GET", "/v1/users/me/quota?service=drive", "", 200, R"({"used":300018})"},
      {"DELETE", "/v1/users/me/trash-files/{id:/my/Docs/a.txt}?clientMode=mount", "", 200, ""},
      {"GET", "/v1/users/me/quota?service=drive", "", 200, R"({"used":300007})"},
      {"DELETE", "/v1/users/me/trash-files/{id:/my/Docs/a.txt}?clientMode=mount", "", 404, R"({"code":"NOT_FOUND"})"},
      {"DELETE", "/rl/7/v1/files/{id:/my/locked.txt}?service=drive", "", 423, R"({"code":"LOCKED_FILE"})"},
      {"DELETE", "/rl/7/v1/files/root?service=drive", "", 400, R"({"code":"OPERATION_NOT_SUPPORTED"})"}}},
    {"delete a folder's subtree and purge a shared folder's trash",
     {{"DELETE", "/rl/7/v1/files/{id:/my/Docs}?service=drive", "", 200, ""},
      {"GET", "/rl/7/v1/files/{id:/my/Docs/Sub}?service=drive", "", 404, R"({"code":"NOT_FOUND"})"},
      {"DELETE", "/rl/9/v1/files/{id:/sf/Plans/plan.txt}?service=drive", "", 200, ""},
      {"DELETE", "/rl/9/v1/shared-folders/SF2/trash-files/{id:/sf/Plans/plan.txt}?clientMode=mount", "", 404, R"({"code":"NOT_FOUND"})"},
      {"DELETE", "/rl/9/v1/shared-folders/SF1/trash-files/{id:/sf/Plans/plan.txt}?clientMode=mount", "", 200, ""},
      {"DELETE", "/rl/11/v1/share-drives/SD1/trash-files/{id:/sf/Plans/plan.txt}", "", 404, R"({"code":"NOT_FOUND"})"}}},
    {"update modification time",
     {{"POST", "/rl/7/v1/files/{id:/my/Docs/a.txt}/updateModifiedTime?service=drive", R"({"modifiedTimeInMillis":1700000000000})", 200,
       R"({"modifiedTimeInMillis":1700000000000})"},
      {"POST", "/rl/7/v1/files/{id:/my/Docs/a.txt}/updateModifiedTime?service=drive", R"({"modifiedTimeInMillis":"x"})", 400, R"({"code":"INVALID_PARAMETER"})"},
      {"POST", "/rl/7/v1/files/{id:/my/Docs/a.txt}/updateModifiedTime?service=drive", "not json", 400, R"({"code":"BAD_REQUEST"})"}}},
    {"lock and unlock",
     {{"POST", "/rl/7/v1/files/{id:/my/Docs/a.txt}/lock?service=drive", "", 200, "", {"Content-Type: application/json"}},
      {"GET", "/rl/7/v1/files/{id:/my/Docs/a.txt}?service=drive", "", 200, R"({"statuses":["LOCKED"]})"},
      {"POST", "/rl/7/v1/files/{id:/my/Docs/a.txt}/lock?service=drive", "", 409, R"({"code":"ALREADY_LOCKED_FILE"})"},
      {"DELETE", "/rl/7/v1/files/{id:/my/Docs/a.txt}/lock?service=drive", "", 200, ""},
      {"DELETE", "/rl/7/v1/files/{id:/my/Docs/a.txt}/lock?service=drive", "", 409, R"({"code":"NOT_LOCKED_FILE"})"},
      {"DELETE", "/rl/7/v1/files/{id:/my/locked.txt}/lock?service=drive", "", 423, R"({"code":"LOCKED_FILE"})"},
      {"POST", "/rl/7/v1/files/{id:/my/Docs}/lock?service=drive", "", 400, R"({"code":"OPERATION_NOT_SUPPORTED"})"}}},
    {"check-upload",
     {{"POST", "/rl/7/v1/files/{id:/my/Docs}?service=drive&clientMode=mount", kCheckUpload, 200,
       R"({"fileId":"<nonempty>","uploadUrl":"<contains:?>","uploadPath":"<nonempty>","uploadQuery":"<nonempty>","offset":0})"},
      {"POST", "/rl/7/v1/files/{id:/my/Docs}?service=drive",
       R"({"autoCorrectName":false,"fileName":"a.txt","fileSize":3,"modifiedTime":"2024-01-01T09:00:00.000+09:00","overwrite":true})", 200,
       R"({"fileId":"{id:/my/Docs/a.txt}"})"},
      {"POST", "/rl/7/v1/files/{id:/my/Docs}?service=drive",
       R"({"autoCorrectName":false,"fileName":"A.TXT","fileSize":3,"modifiedTime":"2024-01-01T09:00:00.000+09:00","overwrite":false})", 409,
       R"({"code":"DUPLICATE_NAME"})"},
      {"POST", "/rl/7/v1/files/{id:/my/Docs}?service=drive",
       R"({"autoCorrectName":true,"fileName":"a.txt","fileSize":3,"modifiedTime":"2024-01-01T09:00:00.000+09:00","overwrite":false})", 200,
       R"({"fileName":"a (1).txt"})"},
      {"POST", "/rl/7/v1/files/{id:/my/Docs}?service=drive",
       R"({"autoCorrectName":false,"fileName":"Sub","fileSize":3,"modifiedTime":"2024-01-01T09:00:00.000+09:00","overwrite":true})", 409,
       R"({"code":"DUPLICATE_NAME"})"},
      {"POST", "/rl/7/v1/files/root?service=drive",
       R"({"autoCorrectName":false,"fileName":"huge.bin","fileSize":900000,"modifiedTime":"2024-01-01T09:00:00.000+09:00","overwrite":true})", 403,
       R"({"code":"EXCEED_CAPACITY"})"},
      {"POST", "/rl/7/v1/files/root?service=drive",
       R"({"autoCorrectName":false,"fileName":"t.txt","fileSize":3,"modifiedTime":"yesterday","overwrite":true})", 400, R"({"code":"INVALID_PARAMETER"})"},
      {"POST", "/rl/7/v1/files/root?service=drive",
       R"({"autoCorrectName":false,"fileName":"locked.txt","fileSize":3,"modifiedTime":"2024-01-01T09:00:00.000+09:00","overwrite":true})", 423,
       R"({"code":"LOCKED_FILE"})"},
      {"POST", "/rl/9/v1/files/{id:/sf/ReadOnly}?service=drive", kCheckUpload, 403, R"({"code":"WRITE_PERMISSION_NEEDED"})"}}},
    {"shared-folder, share-drive and collabo-drive root lists",
     {{"GET", "/v1/shared-folders?count=100&service=drive&clientMode=mount", "", 200,
       R"({"sharedFolders":[{"sharedFolderName":"Plans","sharedFolderId":"SF1","rootFileId":"{id:/sf/Plans}","resourceLocation":9,
                             "permissionType":"WRITE","ownerName":"Bob","createdTime":"<nonempty>","modifiedTime":"<nonempty>"},
                            {"sharedFolderName":"ReadOnly","permissionType":"READ"}],
           "responseMetaData":{"nextCursor":"<absent>"}})"},
      {"GET", "/v1/share-drives?service=drive", "", 200,
       R"({"shareDrives":[{"shareDriveName":"Team","shareDriveId":"SD1","myPermissionType":"WRITE","myRole":"ADMIN","useLink":true,"resourceLocation":11}]})"},
      {"GET", "/v1/collabo-drives?service=drive", "", 200,
       R"({"collaboDrives":[{"collaboDriveName":"Room","collaboDriveId":"CD1","type":"EXT_GROUP","myRole":"MEMBER","resourceLocation":12}]})"},
      {"GET", "/rl/11/v1/files/{id:/sd/Team}?service=drive", "", 200, R"({"driveType":"SHARE_DRIVE","isRoot":true,"fileName":"Team"})"}}},
    {"addon clients and kick-out",
     {{"GET", "/v1/addon-clients?service=drive&clientMode=mount", "", 200,
       R"({"clients":[{"clientKey":"0000000000AA","clientIp":"127.0.0.2","loggedInTime":"<nonempty>"},{"clientKey":"0000000000C1"}]})"},
      {"POST", "/v1/addon-clients/kick-out?service=drive", R"({"clientKey":"0000000000AA"})", 200, ""},
      {"GET", "/v1/addon-clients?service=drive", "", 200, R"({"clients":[{"clientKey":"0000000000C1"}]})"},
      {"POST", "/v1/addon-clients/kick-out?service=drive", R"({})", 400, R"({"code":"INVALID_PARAMETER"})"}}},
    {"kick out every other client",
     {{"POST", "/v1/addon-clients/kick-out?service=drive", R"({"excludedClientKey":"0000000000C1"})", 200, ""},
      {"GET", "/v1/addon-clients?service=drive", "", 200, R"({"clients":[{"clientKey":"0000000000C1"}]})"}}},
    {"company settings: device list, address restriction, file size limit",
     {{"CTL POST", "/control/config", R"({"aclEnabled":true,"aclDeniedMacs":["AA-BB-CC-DD-EE-FF"]})", 200, ""},
      {"GET", "/v1/domain-acl/user/check?macAddress=AA-BB-CC-DD-EE-FF", "", 200, R"({"domainAclYn":"Y","checkResult":false})"},
      {"GET", "/v1/domain-acl/user/check?macAddress=11-22-33-44-55-66", "", 200, R"({"domainAclYn":"Y","checkResult":true})"},
      {"CTL POST", "/control/config", R"({"maxFileSize":1000,"user":{"addressRestricted":"Access from this address is restricted."}})", 200, ""},
      {"GET", "/v1/users/me?expandFields=serviceFunction&service=drive", "", 403,
       R"({"code":"IP_ADDRESS_RESTRICTED","description":"Access from this address is restricted."})"},
      {"POST", "/rl/7/v1/files/root?service=drive",
       R"({"autoCorrectName":false,"fileName":"t.bin","fileSize":1001,"modifiedTime":"2024-01-01T09:00:00.000+09:00","overwrite":true})", 400,
       R"({"code":"OVER_MAX_FILE_SIZE","description":"File size is too large: 1000"})"}}},
    {"domain ACL check and login transfer code",
     {{"GET", "/v1/domain-acl/user/check?macAddress=AA-BB-CC-DD-EE-FF&clientMode=mount", "", 200,
       R"({"userIp":"127.0.0.1","domainAclYn":"N","checkResult":true})"},
      {"GET", "/a/login/transfer/getCode?service=drive&clientMode=mount", "", 200,
       R"({"returnMessage":"SUCCESS","returnCode":"00","data":"<nonempty>"})"}}},
    {"unknown APIs and methods",
     {{"GET", "/v1/nothing-here?service=drive", "", 404, R"({"code":"NOT_FOUND","description":"<contains:/v1/nothing-here>"})"},
      {"PUT", "/rl/7/v1/files/{id:/my/Docs/a.txt}?service=drive", R"({})", 405, R"({"code":"OPERATION_NOT_SUPPORTED"})"},
      {"GET", "/rl/seven/v1/files?parentFileId=root&service=drive", "", 404, R"({"code":"NOT_FOUND"})"},
      {"GET", "/rl/7/v1/files?parentFileId=root&count=lots&service=drive", "", 400, R"({"code":"INVALID_PARAMETER"})"}}},
};

// Replaces the placeholders in text one at a time and returns the result. ids maps seeded paths to
// item ids, and last is the reply of the step before. Other braces stay as they are, so JSON can
// pass through: in {"fileId":"{id:/my/Docs}"} the outer brace is followed by "fileId" in quotes,
// which is no known tag, and the search moves on to the inner one.
std::string Substitute(std::string text, const std::map<std::string, std::string>& ids, const json& last) {
  // Each round replaces one placeholder and then searches again from the start, because the
  // replacement changes the length of the text and the old positions no longer hold. This ends as
  // long as the inserted values contain no placeholders themselves.
  for (;;) {
    size_t open = text.find('{');
    bool found = false;
    while (open != std::string::npos) {
      // Both searches take the first match after the brace, so a key ends at the first "}" and
      // cannot contain one. A key may hold spaces, as in {id:/my/Docs/b c.txt}.
      size_t colon = text.find(':', open), close = text.find('}', open);
      // A colon beyond the closing brace belongs to something else, so the tag stays empty. An
      // empty JSON body {} is left alone in this way.
      std::string tag = colon != std::string::npos && colon < close ? text.substr(open + 1, colon - open - 1) : "";
      // A tag can be found even when no closing brace follows, as npos is larger than any
      // position. The test on close keeps such text away from the replacement below, which needs a
      // real end position.
      if (close != std::string::npos && (tag == "id" || tag == "enc" || tag == "last")) {
        std::string key = text.substr(colon + 1, close - colon - 1), value;
        if (tag == "last") {
          // A missing member, or a previous reply that is no object, gives empty text instead of
          // an error; the request then goes out with a gap in its path. At the first step of a
          // scenario last is null, so this applies there too. A member that is not a string makes
          // get throw.
          value = last.is_object() && last.contains(key) ? last[key].get<std::string>() : "";
        } else {
          auto it = ids.find(key);
          // Stops at a mistyped or unseeded path here, instead of sending a request with a wrong
          // id whose 404 might even be the expected status. Items created during a scenario are
          // not in the map; steps reach them through {last:fileId}.
          if (it == ids.end()) throw std::runtime_error("no item " + key);
          // The raw form is needed in JSON, where the id must match exactly, and it is also used
          // in paths to try ids with unescaped "/" and "+". The escaped form is for the steps that
          // ask for the same item with those characters encoded.
          value = tag == "id" ? it->second : PercentEncode(it->second);
        }
        // The count covers both braces: with open at 0 and close at 12, 13 characters are
        // replaced.
        text.replace(open, close - open + 1, value);
        found = true;
        break;
      }
      // Steps past a brace that opens no placeholder, one character at a time, so a placeholder
      // nested inside JSON is still reached.
      open = text.find('{', open + 1);
    }
    if (!found) return text;
  }
}

// Empty when actual holds what expected asks for; else where it differs.
std::string Mismatch(const json& expected, const json& actual, const std::string& at) {
  // Only strings can be patterns. One that matches none of the forms below falls through to the
  // exact comparison at the end, so ordinary text such as "a.txt" is compared with its case.
  if (expected.is_string()) {
    std::string e = expected.get<std::string>();
    if (e == "<nonempty>") return actual.is_string() && !actual.get<std::string>().empty() ? "" : at + ": want non-empty text";
    // Checks the type of the value alone: a number in quotes or one with a fraction fails. The
    // server time uses this because its value cannot be known in advance.
    if (e == "<int>") return actual.is_number_integer() ? "" : at + ": want an integer";
    if (e.rfind("<contains:", 0) == 0) {
      // The prefix "<contains:" has 10 characters and the closing ">" one more, hence size minus
      // 11. For "<contains:?>", 12 characters long, that leaves the single "?".
      std::string part = e.substr(10, e.size() - 11);
      return actual.is_string() && actual.get<std::string>().find(part) != std::string::npos ? "" : at + ": want text with " + part;
    }
    if (e.rfind("<len:", 0) == 0) {
      // Parsing starts behind the five characters of "<len:" and stoul stops at the first
      // character that is no digit, so "3>" gives 3. A pattern without a number would throw.
      size_t n = std::stoul(e.substr(5));
      return actual.is_array() && actual.size() == n ? "" : at + ": want an array of " + std::to_string(n);
    }
  }
  // Members are compared one by one, and members of the reply that expected does not name are
  // ignored. An empty expected object therefore accepts any object.
  if (expected.is_object()) {
    if (!actual.is_object()) return at + ": want an object, got " + actual.dump();
    for (auto& [k, v] : expected.items()) {
      // This pattern has to be handled here, in the parent object, since there is no value to pass
      // down when a member is missing. As an array element or as the whole reply it would be
      // compared as plain text. A member that is present with the value null still counts as
      // present.
      if (v.is_string() && v.get<std::string>() == "<absent>") {
        if (actual.contains(k)) return at + "." + k + ": want it absent";
        continue;
      }
      // Must come before the lookup below: actual is const, and operator[] on a const object may
      // not be used with a key that is not there.
      if (!actual.contains(k)) return at + "." + k + ": missing";
      // The path grows with the depth, so a message reads like "reply.files[0].fileName: want
      // ...". The first difference found is passed straight up and the rest is not looked at.
      std::string m = Mismatch(v, actual[k], at + "." + k);
      if (!m.empty()) return m;
    }
    return "";
  }
  if (expected.is_array()) {
    // Arrays, unlike objects, must have exactly the expected length. The listing with
    // fileType=FOLDER relies on this: its one expected element, Docs, also proves that the files
    // in the root were left out.
    if (!actual.is_array() || actual.size() != expected.size())
      return at + ": want " + std::to_string(expected.size()) + " elements, got " + actual.dump();
    // Elements are paired by position, so the order of the reply matters too, while each element
    // is still only a subset. A folder listing thus checks its sort order without spelling out
    // every member.
    for (size_t i = 0; i < expected.size(); ++i) {
      std::string m = Mismatch(expected[i], actual[i], at + "[" + std::to_string(i) + "]");
      if (!m.empty()) return m;
    }
    return "";
  }
  // Reached by numbers, booleans, null and plain strings, which must be equal. A number in quotes
  // does not equal the same number without them.
  return expected == actual ? "" : at + ": want " + expected.dump() + ", got " + actual.dump();
}

// Walks the table in order. A failed ASSERT leaves this function at once, so a wrong status also
// keeps the later scenarios from running; a wrong reply body is only an EXPECT and the walk goes
// on.
TEST(DriveApiTable, EveryRequestGetsItsReply) {
  // One server serves the whole table, so separation between scenarios rests on the seeding inside
  // the loop.
  TestServer server;
  for (const auto& scenario : kScenarios) {
    SCOPED_TRACE(scenario.name);
    // Seeding has to undo settings as well as file changes. The company settings scenario turns
    // the device list on and restricts the user's address, and the scenario after it expects
    // domainAclYn "N" and successful replies again.
    auto ids = server.Seed(json::parse(kSeed));
    // Declared inside the scenario loop so that {last:...} cannot pick up a reply from the
    // scenario before.
    json last;
    for (size_t i = 0; i < scenario.steps.size(); ++i) {
      const Step& step = scenario.steps[i];
      // Substituted before the trace is set up, so a failure message shows the path that was
      // really sent. An unknown key throws here, when only the scenario's name is in the trace.
      std::string path = Substitute(step.path, ids, last);
      SCOPED_TRACE("step " + std::to_string(i + 1) + ": " + step.method + " " + path);
      // rfind with start position 0 can only match at the beginning, so this tests for the prefix
      // without searching the rest of the method.
      HttpReply r = step.method.rfind("CTL ", 0) == 0
                        ? server.ControlRaw(step.method.substr(4), path, Substitute(step.body, ids, last))
                        : server.Api(step.method, path, Substitute(step.body, ids, last), step.headers, step.cookie);
      ASSERT_EQ(r.status, step.status) << r.body;
      json body = r.Json();
      // Applies to every failing step, so a row may name just the code, or nothing, and the
      // description is still checked. The object test must stay an ASSERT and come first, because
      // value throws on anything that is not an object.
      if (step.status >= 400) {
        // Every error has a JSON error body with both members filled.
        ASSERT_TRUE(body.is_object()) << r.body;
        EXPECT_FALSE(body.value("code", "").empty()) << r.body;
        EXPECT_FALSE(body.value("description", "").empty()) << r.body;
      }
      if (!step.expect.empty()) {
        // Placeholders are filled in before parsing, and last is still the previous reply at this
        // point. An expected reply can therefore refer to the step before it, not to the reply
        // being checked.
        json expected = json::parse(Substitute(step.expect, ids, last));
        EXPECT_EQ(Mismatch(expected, body, "reply"), "") << r.body;
      }
      // Set only after the comparison, and for every step, including failed requests and control
      // steps. A {last:...} placeholder must thus directly follow the step it reads from, as the
      // GET after createfolder does.
      last = body;
    }
  }
}

}  // namespace
}  // namespace tstest
