// The made-up folders at the top of the drive and the server roots listed
// under them, against the test server's root lists.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/DriveService/tests/OpsFixture.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/RootInfo.h"
#include "NuExplorer/KelmoDrive/KelmoDriveClient.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "Platform/Text/CodePage.h"

namespace {

using tstest::json;

// Starts every test from the same small set of roots. A page size of 1 forces paging as soon as a
// list has two entries, and the name Plans occurs both as a shared folder and as a share drive so
// that their paths collide.
class RootFolders : public DriveOps {
 protected:
  void SetUp() override {
    Start(json::parse(R"({"rootPageSize":1,
      "sharedFolders":[{"name":"Plans","sharedFolderId":"sf-1","permissionType":"READ","ownerName":"Ann"}],
      "shareDrives":[{"name":"Plans","shareDriveId":"sd-1","myPermissionType":"NONE","permissionType":"WRITE",
                      "myRole":"ADMIN","useLink":true},
                     {"name":"Docs","shareDriveId":"sd-2","myPermissionType":"READ","permissionType":"WRITE"}],
      "collaboDrives":[{"name":"Room","collaboDriveId":"cd-1","type":"EXT_GROUP"},
                       {"name":"Chat","collaboDriveId":"cd-2","type":"DIRECT"}]})"));
  }
};

TEST_F(RootFolders, TheCollaborativeFolderListsSharedFoldersThenShareDrivesUnderUniquePaths) {
  CResourceObjectList list;
  // The third argument is the depth: 1 lists the children after an entry for the folder itself, 0
  // gives that entry alone.
  ASSERT_EQ(m_manager->PROPFIND_WithOption(u"\\Collaborative Drive", list, 1, 0, nullptr, false), 1)
      << GetServerLastError();
  // One placeholder, one shared folder and two share drives.
  ASSERT_EQ(list.GetCount(), 4);
  EXPECT_TRUE(list[0]->id.IsEmpty()) << "placeholder";
  const CResourceObject& folder = *list[1];
  EXPECT_EQ(folder.path, CString(u"\\Collaborative Drive\\Plans"));
  EXPECT_EQ(folder.id, W(m_ids.at("/sf/Plans")));
  EXPECT_EQ(folder.sharedFolderId, CString(u"sf-1"));
  EXPECT_EQ(folder.driveType, CString(u"SHARED_FOLDER"));
  // Follows from the permission READ in the seed.
  EXPECT_EQ(folder.isReadOnly, 1);
  EXPECT_EQ(folder.ownerName, CString(u"Ann"));

  // The server lists share drives by name: Docs, then Plans.
  EXPECT_EQ(list[2]->isReadOnly, 1) << "its own permission READ wins over WRITE";
  const CResourceObject& drive = *list[3];
  // The shared folder was registered first and keeps the plain name; the share drive of the same
  // name gets the counter.
  EXPECT_EQ(drive.path, CString(u"\\Collaborative Drive\\Plans (1)")) << "registered second";
  // The drive's own NONE decides again, over the WRITE beside it. Blocked and read-only are
  // separate flags, so the latter stays 0.
  EXPECT_EQ(drive.isBlocked, 1) << "permission NONE";
  EXPECT_EQ(drive.isReadOnly, 0);

  std::int32_t kind = 0;
  EXPECT_EQ(m_drive->m_PathIDMap.Lookup(u"\\Collaborative Drive\\Plans (1)", &kind), W(m_ids.at("/sd/Plans")));
  // Asked with a path below the root, which must lead to the root that contains it. The cast also
  // checks that it was registered as a share drive and not as a shared folder.
  auto root = std::dynamic_pointer_cast<ShareDriveRootInfo>(
      m_drive->m_RootInfoMap.FindByPath(u"\\Collaborative Drive\\Plans (1)\\x"));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->m_strClientPath, CString(u"\\Collaborative Drive\\Plans (1)"));
  EXPECT_EQ(root->m_strRootId, CString(u"sd-1"));
  // The role ADMIN from the seed.
  EXPECT_EQ(root->m_nRole, 1);
  EXPECT_EQ(root->m_bUseLink, 1);

  // One root a page: the second share-drive page is asked with the cursor.
  const json log = Requests();
  // One request for the single shared folder and two for the share drives, one per page.
  ASSERT_EQ(log.size(), 3u) << log.dump();
  EXPECT_EQ(log[0]["path"], "/v1/shared-folders");
  EXPECT_EQ(log[1]["path"], "/v1/share-drives");
  EXPECT_EQ(log[2]["path"], "/v1/share-drives");
  EXPECT_NE(std::string(log[2]["query"]).find("cursor="), std::string::npos) << log[2].dump();

  // Listed again: the same paths, no new counter.
  CResourceObjectList again;
  // Called directly, this adds no placeholder, so Docs is at 0 and Plans at 1, where the full
  // listing had it at 3.
  ASSERT_EQ(m_manager->AppendShareDriveRoots(again, CString()), true);
  EXPECT_EQ(again[1]->path, CString(u"\\Collaborative Drive\\Plans (1)"));
}

TEST_F(RootFolders, MessageRoomsAFilterAndTheEndsOfPaging) {
  CResourceObjectList list;
  // The filter is in lower case on purpose: it must still match the room, whose path comes back as
  // \Message\Room.
  ASSERT_TRUE(m_manager->AppendMessageRoomFolderRoots(list, u"\\message\\room"));
  ASSERT_EQ(list.GetCount(), 2) << "the list grows by every root, only the match is filled";
  EXPECT_TRUE(list[0]->path.IsEmpty()) << "Chat comes first and is not wanted";
  EXPECT_EQ(list[1]->path, CString(u"\\Message\\Room"));
  auto room = std::dynamic_pointer_cast<MessageFolderRootInfo>(
      m_drive->m_RootInfoMap.FindByPath(u"\\Message\\Room\\a"));
  ASSERT_TRUE(room);
  EXPECT_EQ(room->m_nPermission, 3) << "room type EXT_GROUP";

  // An empty or non-text cursor ends the listing after that page.
  for (const char* next : {R"("")", "7", "null", R"({})"}) {
    SCOPED_TRACE(next);
    // Empties the server's request log, so that the count below covers this round alone.
    s_server->Control("DELETE", "/control/requests");
    // Replaces one reply with a status 200 whose cursor is spliced in as raw JSON: an empty
    // string, a number, null or an object. The rule applies once, so a client that followed the
    // cursor would reach the real list and show up as a second request.
    s_server->Control("PUT", "/control/faults",
                      json{{"rules", {{{"path", "/v1/collabo-drives"}, {"kind", "error"}, {"status", 200},
                                       {"body", std::string(R"({"collaboDrives":[{"collaboDriveName":"..","rootFileId":"x"},
                                           {"collaboDriveName":"a/b","rootFileId":"y"}],"responseMetaData":{"nextCursor":)") +
                                                    next + "}}"},
                                       {"times", 1}}}}});
    CResourceObjectList page;
    EXPECT_TRUE(m_manager->AppendMessageRoomFolderRoots(page, CString()));
    EXPECT_EQ(Requests().size(), 1u);
    // Neither name can be a single path component: ".." means the parent and "a/b" contains a
    // separator.
    for (int i = 0; i < page.GetCount(); ++i) EXPECT_TRUE(page[i]->path.IsEmpty()) << "unusable names are left out";
  }
}

TEST_F(RootFolders, VirtualEntriesNeedNoRequestAndAFailedRootListFailsTheListing) {
  CResourceObjectList list;
  ASSERT_EQ(m_manager->PROPFIND_WithOption(u"\\", list, 0, 0, nullptr, false), 1);
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(list[0]->id, CString(u"VIRTUAL_ROOT_ID"));
  // The largest signed 64-bit value.
  EXPECT_EQ(list[0]->numericId, 0x7FFFFFFFFFFFFFFF);
  // The trailing separator is accepted, and the reused list is filled anew, since its first entry
  // is now the message folder.
  ASSERT_EQ(m_manager->PROPFIND_WithOption(u"\\Message\\", list, 0, 0, nullptr, false), 1);
  EXPECT_EQ(list[0]->id, CString(u"VIRTUAL_MESSAGE_ROOM_FOLDERS_ID"));
  ASSERT_EQ(m_manager->PROPFIND_WithOption(u"\\", list, 1, 0, nullptr, false), 1);
  ASSERT_GE(list.GetCount(), 2);
  bool collaborative = false;
  // Starts at 1 because entry 0 stands for the listed folder, not for a child.
  for (int i = 1; i < list.GetCount(); ++i)
    collaborative |= list[i]->id == CString(u"VIRTUAL_COLLABORATIVE_DRIVES_ID");
  EXPECT_TRUE(collaborative) << "always under the root";
  // Covers all three listings above: the made-up folders are answered without asking the server.
  EXPECT_EQ(Requests().size(), 0u);

  // Only the share drives fail, and only once. The shared folders are asked for before them, so
  // their part of the listing has already succeeded.
  s_server->Control("PUT", "/control/faults",
                    json{{"rules", {{{"path", "/v1/share-drives"}, {"kind", "error"}, {"status", 500},
                                     {"code", "INTERNAL_ERROR"}, {"times", 1}}}}});
  EXPECT_EQ(m_manager->PROPFIND_WithOption(u"\\Collaborative Drive", list, 1, 0, nullptr, false), 0);
  // A failed listing is not emptied, so a caller has to go by the returned 0 and not by the count.
  EXPECT_EQ(list.GetCount(), 2) << "the placeholder and the shared folder stay";
  EXPECT_EQ(GetServerLastError(), 3999u) << "the reply's code, unknown to the client";
}

}  // namespace
