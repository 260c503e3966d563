// The share and shortcut views of a personal-storage drive mounted over the
// test server's storage service: what `ls` of the views shows, what a
// shortcut reads as, the icons of shared folders, and how the views follow
// changes of their items.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/FileManager/DriveKind.h"
#include "NuExplorer/FileManager/Node.h"
#include "NuExplorer/QUILLET/tests/PersonalDriveMount.h"
#include "Platform/Thread/FakeClock.h"
#include "Platform/Text/CodePage.h"

namespace {

using tstest::json;

using ShareViews = PersonalDriveMount;

TEST_F(ShareViews, TheViewsListShortcutsThatReadAsALinkToTheItemInA4096ByteFile) {
  // The two flags of SharingItem are sharing with members and sharing by link, in that order.
  // Either one is enough for a shortcut in the Sharing view.
  Seed({{"shareList", json::array({SharingItem("M1", "/Docs/", "folder", true, false),
                                   SharingItem("M2", "/Docs/a.txt", "file", false, true)})},
        {"protectList", json::array({Favorite("F1", "/Docs/a.txt", "file")})}});
  Mount();
  // Mounting may send requests of its own, so the log is cleared to make the counts below cover
  // the listings alone.
  ClearRequests();
  EXPECT_EQ(List("Share/Sharing"), (std::vector<std::string>{"Docs.lnk", "a.txt.lnk"}));
  EXPECT_EQ(List("Favorite"), (std::vector<std::string>{"a.txt.lnk"}));
  EXPECT_EQ(List("Share/Sharing"), (std::vector<std::string>{"Docs.lnk", "a.txt.lnk"}));
  EXPECT_EQ(Fetches("/service/share/list"), 1u) << "the list is fetched once, at the view's first listing";
  EXPECT_EQ(Fetches("/service/file/search/protect"), 1u);

  struct stat st {};
  ASSERT_EQ(stat(At("Share/Sharing/Docs.lnk").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4096);
  const std::string link = Read("Share/Sharing/Docs.lnk");
  // Read gives a short "<errno N>" text when it fails, so the size check also catches a failed
  // read and prints its start.
  ASSERT_EQ(link.size(), 4096u) << link.substr(0, 40);
  // The length is given because the literal holds zero bytes, at which a plain C string would end.
  EXPECT_EQ(link.substr(0, 4), std::string("\x4c\0\0\0", 4)) << "a shell link's header";
  // The link stores its target as UTF-16LE, so the raw bytes are searched for the path in that
  // form, with the drive letter in front.
  const std::string target = Platform::Utf16ToUtf16LeBytes(u"W:\\My Drive\\Docs");
  const std::size_t at = link.find(target);
  ASSERT_NE(at, std::string::npos) << "the target on the disk";
  // Finds the last byte that is not zero; everything after it is padding up to 4096.
  const std::size_t end = link.find_last_not_of('\0');
  EXPECT_LT(end, 1024u) << "zeros follow the link data";
  // One read made the images of the whole view.
  std::shared_ptr<VirtualFileBuffer> image;
  // Only Docs.lnk has been read so far, so an image for a.txt.lnk can only come from that same
  // read.
  CNode* other = m_drive->m_NodeMap.Lookup(u"\\Share\\Sharing\\a.txt.lnk");
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(m_drive->m_VirtualFileDataMap.Lookup(other, image) && image);
  EXPECT_NE(Read("Favorite/a.txt.lnk").find(Platform::Utf16ToUtf16LeBytes(u"W:\\My Drive\\Docs\\a.txt")),
            std::string::npos);
}

TEST_F(ShareViews, TheItemQueryOfAShortcutFindsItInItsView) {
  Seed({{"shareList", json::array({SharingItem("M1", "/Docs/", "folder", true, false)})},
        {"protectList", json::array({Favorite("F1", "/Docs/a.txt", "file")})}});
  Mount();
  // The first listing of a view builds its shortcuts, and the queries below need their nodes to
  // exist.
  ASSERT_EQ(List("Share/Sharing").size(), 1u);
  ASSERT_EQ(List("Favorite").size(), 1u);
  // Covers an exact path, a path in another case, which must come back in the stored spelling, and
  // names that exist only in the other view, which must not be found.
  struct Case {
    const char16_t* path;
    const char16_t* found;  // null: nothing there
  } cases[] = {
      {u"\\Share\\Sharing\\Docs.lnk", u"\\Share\\Sharing\\Docs.lnk"},
      {u"\\FAVORITE\\A.TXT.LNK", u"\\Favorite\\a.txt.lnk"},
      {u"\\Favorite\\Docs.lnk", nullptr},
      {u"\\Share\\Sharing\\a.txt.lnk", nullptr},
  };
  for (const Case& c : cases) {
    CResourceObjectList list;
    // Returns 1 even when nothing is there; absence shows as an empty list, not as a failure.
    ASSERT_EQ(m_drive->m_pServerManager->PROPFIND(c.path, list, 0, nullptr), 1);
    if (!c.found) {
      EXPECT_EQ(list.GetCount(), 0) << CStringA(c.path).GetString();
      continue;
    }
    ASSERT_EQ(list.GetCount(), 1) << CStringA(c.path).GetString();
    EXPECT_EQ(list[0]->path, c.found);
    EXPECT_EQ(list[0]->size, 4096);
    EXPECT_EQ(list[0]->isFolder, 0);
    CNode* node = m_drive->m_NodeMap.Lookup(c.found);
    ASSERT_NE(node, nullptr);
    // The entry must carry the id of the node already in the map, so that a query and a listing
    // agree on which item it is.
    EXPECT_EQ(list[0]->id, node->m_ID);
  }
}

TEST_F(ShareViews, ListingThePersonalRootRefreshesTheSharingViewOnce) {
  Seed({{"shareList", json::array({SharingItem("M1", "/Docs/", "folder", true, false)})}});
  Mount();
  // Lets work queued by the mount finish first, so that none of its requests land in the log after
  // it is cleared.
  m_drive->m_VirtualFileDataMap.WaitForQueued();
  ClearRequests();
  EXPECT_FALSE(List("My Drive").empty());
  // The refresh runs as queued work behind the listing, so its fetch and icons can be checked only
  // once the queue is empty.
  m_drive->m_VirtualFileDataMap.WaitForQueued();
  EXPECT_EQ(Fetches("/service/share/list"), 1u);
  EXPECT_EQ(m_drive->GetFolderIconSetting(u"\\My Drive\\Docs"), 110) << "shared with members";
  CNode* root = m_drive->m_NodeMap.Lookup(u"\\My Drive");
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->HasFlag(NF_SHARING_DONE));
  // Later listings queue nothing more.
  m_drive->RefreshSharingNode(0);
  ClearRequests();
  EXPECT_FALSE(List("My Drive").empty());
  m_drive->m_VirtualFileDataMap.WaitForQueued();
  EXPECT_EQ(Fetches("/service/share/list"), 0u);
}

// Steps a removal through its two pauses of 100 ms each. The shared record goes after the first
// and the shortcut after the second, so there is a moment when the record is gone but its shortcut
// still exists.
TEST_F(ShareViews, AChangeWaitsItsPausesOnTheDrivesClock) {
  Seed({{"shareList", json::array({SharingItem("M1", "/Docs/", "folder", true, false)})}});
  Mount();
  ASSERT_EQ(List("Share/Sharing"), (std::vector<std::string>{"Docs.lnk"}));
  // Installed after the mount and the first listing, so only the change runs on the fake clock.
  Platform::FakeClock& clock = Platform::FakeClock::Install();
  const ULONGLONG start = clock.Now();
  // An empty new path means removal. The call blocks in its pauses until the clock is advanced, so
  // it needs a thread of its own.
  std::thread change([&] { m_drive->UpdateSharingItem(u"\\My Drive\\Docs", u"", 0); });
  SharedItemRecord record;
  // The item's own pause, then the shortcut's.
  EXPECT_TRUE(clock.WaitForDeadline(start + 100));
  EXPECT_TRUE(m_drive->m_SharingMap.Lookup(u"\\My Drive\\Docs", record));
  clock.Advance(100);
  // A wait for start + 200 shows that the first pause is over and the work after it is done, so
  // the record must be gone by now.
  EXPECT_TRUE(clock.WaitForDeadline(start + 200));
  EXPECT_FALSE(m_drive->m_SharingMap.Lookup(u"\\My Drive\\Docs", record));
  EXPECT_FALSE(ShortcutPathOf(m_drive->m_SharingShortcutMap, u"\\My Drive\\Docs").IsEmpty());
  clock.Advance(100);
  // The thread must end before the fake clock is uninstalled, because it waits on that clock.
  change.join();
  Platform::FakeClock::Uninstall();
  EXPECT_TRUE(ShortcutPathOf(m_drive->m_SharingShortcutMap, u"\\My Drive\\Docs").IsEmpty());
  EXPECT_EQ(List("Share/Sharing"), std::vector<std::string>{});
}

TEST_F(ShareViews, EqualNamesGetSuffixesAndAChangedItemMovesItsShortcut) {
  // The favourites F1 to F3 have names that differ only in case, which count as equal. The first
  // keeps plan.txt, the second becomes Plan.txt (A) and the third PLAN.txt (B), each in its own
  // spelling.
  Seed({{"items", json::array({{{"path", "/A/plan.txt"}, {"size", 1}},
                               {{"path", "/B/Plan.txt"}, {"size", 1}},
                               {{"path", "/C/PLAN.txt"}, {"size", 1}},
                               {{"path", "/D/plan.txt"}, {"size", 1}},
                               {{"path", "/E/Sub/x.txt"}, {"size", 1}}})},
        {"protectList", json::array({Favorite("F1", "/A/plan.txt", "file"), Favorite("F2", "/B/Plan.txt", "file"),
                                     Favorite("F3", "/C/PLAN.txt", "file"), Favorite("F4", "/E/Sub/x.txt", "file"),
                                     Favorite("F5", "/E/Sub", "folder")})}});
  Mount();
  EXPECT_EQ(List("Favorite"), (std::vector<std::string>{"PLAN.txt (B).lnk", "Plan.txt (A).lnk", "Sub.lnk",
                                                        "plan.txt.lnk", "x.txt.lnk"}))
      << "in key order: plain, then (A), then (B)";
  // Makes the image of x.txt.lnk, so that its removal after the move can be seen.
  ASSERT_EQ(Read("Favorite/x.txt.lnk").size(), 4096u);

  // An added name already in use takes the next free suffix.
  ASSERT_EQ(access(At("My Drive/D/plan.txt").c_str(), F_OK), 0);
  // An empty old path means an addition. Plain, (A) and (B) are taken, so the fourth plan.txt gets
  // (C).
  m_drive->UpdateFavoriteItem(u"", u"\\My Drive\\D\\plan.txt", 0);
  EXPECT_EQ(ShortcutPathOf(m_drive->m_FavoriteShortcutMap, u"\\My Drive\\D\\plan.txt"),
            u"\\Favorite\\plan.txt (C).lnk");

  // A moved favourite is named from its new place, and its old image goes.
  CNode* moved = m_drive->m_NodeMap.Lookup(u"\\Favorite\\x.txt.lnk");
  ASSERT_NE(moved, nullptr);
  std::shared_ptr<VirtualFileBuffer> image;
  ASSERT_TRUE(m_drive->m_VirtualFileDataMap.Lookup(moved, image));
  m_drive->UpdateFavoriteItem(u"\\My Drive\\E\\Sub\\x.txt", u"\\My Drive\\E\\Sub\\y.txt", 0);
  // The shortcut keeps its node, which is given the new path, so the pointer looked up before the
  // move stays usable.
  EXPECT_EQ(moved->m_ClientPath, u"\\Favorite\\y.txt.lnk");
  EXPECT_FALSE(m_drive->m_VirtualFileDataMap.Lookup(moved, image)) << "the old image is dropped";
  EXPECT_EQ(List("Favorite").back(), "y.txt.lnk");
  EXPECT_NE(Read("Favorite/y.txt.lnk").find(Platform::Utf16ToUtf16LeBytes(u"W:\\My Drive\\E\\Sub\\y.txt")),
            std::string::npos);

  // A recursive removal takes the shortcuts below with it.
  m_drive->UpdateFavoriteItem(u"\\My Drive\\E\\Sub", u"", 1);
  EXPECT_EQ(List("Favorite"),
            (std::vector<std::string>{"PLAN.txt (B).lnk", "Plan.txt (A).lnk", "plan.txt (C).lnk", "plan.txt.lnk"}));
  EXPECT_EQ(m_drive->m_FavoriteShortcutMap.GetCount(), 4u);
}

TEST_F(ShareViews, ChangesBeforeTheFirstBuildAndNamesThatAreNoFileNamesMakeNoShortcut) {
  Seed({{"shareList", json::array({SharingItem("M1", "/Docs/", "folder", true, false)})}});
  Mount();
  // Looks the folder up through the mount so the drive has a node for it; an added shared item
  // without a node would change nothing.
  ASSERT_EQ(access(At("My Drive/Docs").c_str(), F_OK), 0);
  m_drive->UpdateSharingItem(u"", u"\\My Drive\\Docs", 0);
  EXPECT_EQ(m_drive->m_SharingShortcutMap.GetCount(), 0u) << "the view was never built";
  // The first listing builds the view from the server's list, so the early change is not lost and
  // Docs appears once.
  EXPECT_EQ(List("Share/Sharing"), (std::vector<std::string>{"Docs.lnk"}));
  // A ".." part, a slash inside a name and a "." part. None may become a shortcut, so the count
  // stays at the one for Docs.
  for (const char16_t* bad : {u"\\My Drive\\Docs\\..", u"\\My Drive\\Do/cs", u"\\My Drive\\.\\Docs"}) {
    m_drive->UpdateSharingItem(u"", bad, 0);
    EXPECT_EQ(m_drive->m_SharingShortcutMap.GetCount(), 1u) << Platform::Utf16ToUtf8(bad);
  }
}

TEST_F(ShareViews, AShortcutWhoseImageFailsReadsAsAnErrorUntilItCanBeMade) {
  // A target too long for a shortcut image: ten folders of 200 characters.
  std::string deep;
  // Each folder adds 201 characters, 2010 in all. With W:\\My Drive in front and \\x.txt behind,
  // the target has 2027 characters, or 4054 bytes in UTF-16, which leaves 42 of the 4096 for the
  // rest of the link.
  for (int i = 0; i < 10; ++i) deep += "/" + std::string(200, static_cast<char>('a' + i));
  Seed({{"protectList", json::array({Favorite("F1", deep + "/x.txt", "file")})}});
  Mount();
  // The shortcut is still listed; only reading it fails, with EIO.
  ASSERT_EQ(List("Favorite"), (std::vector<std::string>{"x.txt.lnk"}));
  EXPECT_EQ(Read("Favorite/x.txt.lnk"), "<errno " + std::to_string(EIO) + ">");
  // Its target moves somewhere short: the next read makes the image.
  CString longTarget = u"\\My Drive";
  // Rebuilds the seeded path in client form. It must match character for character, or the update
  // below would not find the favourite to move.
  for (int i = 0; i < 10; ++i) longTarget += CString(u"\\") + CString(std::u16string(200, static_cast<char16_t>(u'a' + i)).c_str());
  CNode* node = m_drive->m_NodeMap.Lookup(u"\\Favorite\\x.txt.lnk");
  ASSERT_NE(node, nullptr);
  m_drive->UpdateFavoriteItem(longTarget + u"\\x.txt", u"\\My Drive\\x.txt", 0);
  // The failure is not remembered: once the target is short, reading the same name succeeds.
  EXPECT_EQ(Read("Favorite/x.txt.lnk").size(), 4096u);
}

TEST_F(ShareViews, RefreshesFetchOnceUnlessAskedAgainAndDecorateSharedFolders) {
  // The shared folder is seeded twice, as an entry of the shared list and as the item /~in/team,
  // tied together by the key S0. Its ownership "R" is what leads to the read-only icon 121.
  Seed({{"sharedList", json::array({{{"resourceKey", "S0"}, {"resourceNo", 5000}, {"resourcePath", "/team/"},
                                     {"memberShare", {{"shareNo", 70}, {"ownerId", "owner"}, {"ownership", "R"}}},
                                     {"inviteDate", 1700000000123LL}, {"childFolderCount", 0}}})},
        {"shareList", json::array({SharingItem("M1", "/Docs/", "folder", true, false),
                                   SharingItem("M2", "/Links/", "folder", false, true),
                                   SharingItem("M3", "/Both/", "folder", true, true),
                                   SharingItem("M4", "/Neither/", "folder", false, false),
                                   SharingItem("M5", "/Docs/a.txt", "file", true, false)})},
        {"items", json::array({{{"path", "/Docs"}, {"type", "folder"}},
                               {{"path", "/Docs/a.txt"}, {"size", 5}},
                               {{"path", "/Links"}, {"type", "folder"}},
                               {{"path", "/Both"}, {"type", "folder"}},
                               {{"path", "/Neither"}, {"type", "folder"}},
                               {{"path", "/~in/team"}, {"type", "folder"}, {"key", "S0"},
                                {"extra", {{"memberShare", {{"shareNo", 70}, {"ownerId", "owner"}}}}}}})}});
  Mount();
  ClearRequests();
  // With 1 the refresh is skipped when an earlier one succeeded; with 0 it always fetches. So
  // three calls make two fetches.
  m_drive->RefreshSharedFolder(1);
  m_drive->RefreshSharedFolder(1);
  EXPECT_EQ(Fetches("/service/shared/list"), 1u) << "once the fetch succeeded, (1) asks nothing";
  m_drive->RefreshSharedFolder(0);
  EXPECT_EQ(Fetches("/service/shared/list"), 2u);
  EXPECT_EQ(m_drive->GetFolderIconSetting(u"\\Share\\Shared\\team"), 121) << "read-only, shared with the user";

  m_drive->RefreshSharingNode(1);
  m_drive->RefreshSharingNode(1);
  EXPECT_EQ(Fetches("/service/share/list"), 1u) << "(1) after a successful fetch asks nothing";
  EXPECT_EQ(m_drive->GetFolderIconSetting(u"\\My Drive\\Docs"), 110) << "shared with members";
  // Sharing with members decides the icon, and an added link does not change it.
  EXPECT_EQ(m_drive->GetFolderIconSetting(u"\\My Drive\\Both"), 110);
  EXPECT_EQ(m_drive->GetFolderIconSetting(u"\\My Drive\\Links"), 0) << "a link alone shows none";
  EXPECT_EQ(m_drive->GetFolderIconSetting(u"\\My Drive\\Neither"), 0);
  EXPECT_EQ(m_drive->GetFolderIconSetting(u"\\My Drive\\Docs\\a.txt"), 0) << "files get no icons";
  // A folder now shared by link alone loses the icon at the next pass,
  // which goes through the shell.
  m_drive->SetFolderIconSetting(u"\\My Drive\\Links", 110);
  m_drive->RefreshSharingNode(0);
  // Icon changes are done in the background, so the settings can be read only after this wait.
  m_drive->WaitForFolderIconWork();
  EXPECT_EQ(m_drive->GetFolderIconSetting(u"\\My Drive\\Links"), 0);
  EXPECT_EQ(m_drive->GetFolderIconSetting(u"\\My Drive\\Docs"), 110);

  // A rename clears the icon at the old path; the next pass sets the new one.
  m_drive->UpdateSharingItem(u"\\My Drive\\Docs", u"\\My Drive\\docs", 0);
  EXPECT_EQ(m_drive->GetFolderIconSetting(u"\\My Drive\\Docs"), 110) << "a case-only rename changes nothing";
  // The 1 makes the rename take the entries below along, so Docs\\a.txt becomes Papers\\a.txt in
  // the sharing map.
  m_drive->UpdateSharingItem(u"\\My Drive\\Docs", u"\\My Drive\\Papers", 1);
  m_drive->WaitForFolderIconWork();
  EXPECT_EQ(m_drive->GetFolderIconSetting(u"\\My Drive\\Docs"), 0);
  EXPECT_EQ(m_drive->GetFolderIconSetting(u"\\My Drive\\Papers"), 0);
  SharedItemRecord record;
  EXPECT_TRUE(m_drive->m_SharingMap.Lookup(u"\\My Drive\\Papers\\a.txt", record)) << "the entries below moved";

  // A recursive removal drops everything below, then tells the extensions once.
  const std::size_t told = OverlayRefreshes();
  m_drive->UpdateSharingItem(u"\\My Drive\\Papers", u"", 1);
  EXPECT_FALSE(m_drive->m_SharingMap.Lookup(u"\\My Drive\\Papers\\a.txt", record));
  EXPECT_EQ(OverlayRefreshes(), told + 1);
  // An added item the drive has no node of changes nothing.
  m_drive->UpdateSharingItem(u"", u"\\My Drive\\Nowhere", 0);
  EXPECT_FALSE(m_drive->m_SharingMap.Lookup(u"\\My Drive\\Nowhere", record));
  EXPECT_EQ(OverlayRefreshes(), told + 1);

  ClearRequests();
  // This refresh takes no argument to force it, so the second call does nothing.
  m_drive->RefreshFavorite();
  m_drive->RefreshFavorite();
  EXPECT_EQ(Fetches("/service/file/search/protect"), 1u) << "the favourites are fetched once per drive";
  // A favourite of a path the drive has no node of gets one.
  m_drive->UpdateFavoriteItem(u"", u"\\My Drive\\Fresh", 0);
  // Unlike a shared item, a favourite is recorded even when the drive does not know its path yet.
  EXPECT_NE(m_drive->m_NodeMap.Lookup(u"\\My Drive\\Fresh"), nullptr);
  EXPECT_TRUE(m_drive->m_FavoriteMap.Lookup(u"\\My Drive\\Fresh", record));
}

TEST_F(ShareViews, OnTheCompanyDriveTheRefreshesDoNothing) {
  Seed({{"shareList", json::array({SharingItem("M1", "/Docs/", "folder", true, false)})}});
  Mount();
  // The kind is switched on a drive already mounted as a personal one, so the kind alone accounts
  // for the refreshes doing nothing.
  m_drive->m_dwDriveKind = kDriveKindKelmo;
  ClearRequests();
  const std::size_t told = OverlayRefreshes();
  m_drive->RefreshSharedFolder(0);
  m_drive->RefreshSharingNode(0);
  m_drive->RefreshFavorite();
  // The whole request log is checked, not one path, so a request of any sort would fail the test.
  EXPECT_EQ(s_server->Control("GET", "/control/storage/requests").size(), 0u);
  EXPECT_EQ(OverlayRefreshes(), told);
  // Put back so that the fixture takes the drive down as the kind it was mounted as.
  m_drive->m_dwDriveKind = kDriveKindQuillet;
}

}  // namespace
