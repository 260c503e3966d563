/*
 * Checks the stored bytes of the shell message records, and the packets and path comparison of
 * CExplorerInformation. Filled records are stored and compared with bytes built by hand from
 * Int32, Int64, Wide and Narrow pieces joined by Cat. Other tables store a record, load it and
 * store it again, or feed malformed bytes and expect CArchiveException. Stored and Loaded take a
 * lambda that calls the record's own Serialize, so a case is little more than a record and its
 * bytes.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ArchiveBytes.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ContextMenuMessages.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ExplorerInformation.h"
#include "NuExplorer/ExplorerManager/ShellMessages/PathInfoList.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ShellItemAttribute.h"
#include "NuExplorer/ExplorerManager/ShellMessages/ThumbnailMessages.h"
#include "NuExplorer/ExplorerManager/ShellMessages/TrashMessages.h"
#include "Platform/Text/CodePage.h"

namespace {

using namespace shell_test;

// What an archive writes ahead of the first object of a class: the new-class tag 0xFFFF, schema 0
// and the name length, each a little-endian word, then the name without a terminator. 0x10 is 16,
// the length of CContextMenuNode, so renaming the class means changing the length here too.
Bytes ContextMenuNodeClassRecord() {
  Bytes b = {0xFF, 0xFF, 0x00, 0x00, 0x10, 0x00};
  const std::string name = "CContextMenuNode";
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

TEST(ShellMessageBytes, RecordsHaveTheirFieldOrderAndWidths) {
  CContextMenuResult result;
  result.m_nCommandId = 7;
  result.m_strFolder = u"W:\\a";
  // Two items of one class are needed because the second is stored differently: the class record
  // appears once, and the second item has the tag 0x8001 (bytes 01 80), a back reference to class
  // number 1.
  result.m_ItemList.AddTail(new CContextMenuNode(2, u"W:\\a\\d"));
  result.m_ItemList.AddTail(new CContextMenuNode(3, u"W:\\a\\f.txt"));

  ShellItemAttribute numbered;
  // The pointers follow the expected byte order and each field gets its own position as its value,
  // so two swapped fields would change the bytes.
  INT32* ints[] = {&numbered.m_bFolder, &numbered.m_bShared, &numbered.m_bSharedFolderArea, &numbered.m_bShareRoot,
                   &numbered.m_bHasPermission, &numbered.m_bHasLink, &numbered.m_nNodeValue4, &numbered.m_nNodeValue5,
                   &numbered.m_bLocked, &numbered.m_bMalware, &numbered.m_nNodeValue8, &numbered.m_bReadOnly};
  for (int i = 0; i < 12; ++i) *ints[i] = i + 1;
  numbered.m_strFileType = u"13";
  numbered.m_strNodeText3 = u"14";
  // These follow the two strings: i = 0 puts 15 in m_bAdministrator and i = 7 puts 22 in
  // m_bCanMakeFileRequest.
  INT32* later[] = {&numbered.m_bAdministrator, &numbered.m_nResourceLocation, &numbered.m_bUseLink,
                    &numbered.m_nCollaborativeType, &numbered.m_bWritable, &numbered.m_bCanShareLink,
                    &numbered.m_bHasFileRequest, &numbered.m_bCanMakeFileRequest};
  for (int i = 0; i < 8; ++i) *later[i] = 15 + i;
  numbered.m_strPermissionType = u"23";
  Bytes numberedBytes;
  for (int i = 1; i <= 12; ++i) numberedBytes = Cat(numberedBytes, Int32(i));
  numberedBytes = Cat(Cat(numberedBytes, Wide(u"13")), Wide(u"14"));
  for (int i = 15; i <= 22; ++i) numberedBytes = Cat(numberedBytes, Int32(i));
  numberedBytes = Cat(numberedBytes, Wide(u"23"));

  Bytes defaults;
  for (int i = 1; i <= 12; ++i) defaults = Cat(defaults, Int32(0));
  defaults = Cat(Cat(defaults, Wide(u"")), Wide(u""));
  // Positions 15 to 22. The two ones stand at 20, m_bCanShareLink, and 22, m_bCanMakeFileRequest.
  for (INT32 v : {0, 0, 0, 0, 0, 1, 0, 1}) defaults = Cat(defaults, Int32(v));
  defaults = Cat(defaults, Wide(u""));

  // The values differ from field to field, so the expected bytes prove the order as well as the
  // widths.
  CQuilletTrash trash;
  trash.m_nType = 3;
  trash.m_strResourceKey = u"K";
  trash.m_strName = u"n";
  trash.m_llResourceNo = 4;
  trash.m_strOriginalPath = u"\\o";
  trash.m_llSize = 5;
  trash.m_llLastUpdateTime = 6;
  trash.m_llDeletionTime = 7;

  ThumbnailProviderAroundItemList around;
  around.m_Paths = {u"W:\\a.jpg"};
  CTrashThumbnail noImage;
  ThumbnailProviderDriveInfo drives;
  drives.m_Drives = {{u"W:", "SES=1"}};

  struct Case {
    const char* what;
    std::function<void(CArchive&)> store;
    Bytes bytes;
  };
  // Most lambdas refer to the records above, which must therefore outlive the loop below. The
  // count of a context-menu result is one word, 02 00, whereas the thumbnail lists start with a
  // 64-bit count.
  const std::vector<Case> cases = {
      {"two items of a context-menu result", [&](CArchive& ar) { result.Serialize(ar); },
       Cat(Cat(Cat(Cat(Cat(Cat(Cat(Cat(Int32(7), Wide(u"W:\\a")), {0x02, 0x00}), ContextMenuNodeClassRecord()),
                               Int32(2)),
                           Wide(u"W:\\a\\d")),
                       {0x01, 0x80}),
                   Int32(3)),
           Wide(u"W:\\a\\f.txt"))},
      {"attribute fields 1 to 23", [&](CArchive& ar) { numbered.Serialize(ar); }, numberedBytes},
      {"attribute defaults: 20 and 22 are 1", [](CArchive& ar) { ShellItemAttribute().Serialize(ar); }, defaults},
      {"consumer-storage trash item",
       [&](CArchive& ar) { trash.Serialize(ar); },
       Cat(Cat(Cat(Cat(Cat(Cat(Cat(Int32(3), Wide(u"K")), Wide(u"n")), Int64(4)), Wide(u"\\o")), Int64(5)), Int64(6)),
           Int64(7))},
      {"Count64 is raw", [&](CArchive& ar) { around.Serialize(ar); }, Cat(Int64(1), Wide(u"W:\\a.jpg"))},
      {"drive info: wide root, narrow cookie", [&](CArchive& ar) { drives.Serialize(ar); },
       Cat(Cat(Int64(1), Wide(u"W:")), Narrow("SES=1"))},
      {"empty thumbnail: its length only", [&](CArchive& ar) { noImage.Serialize(ar); }, Int64(0)},
      {"header", [](CArchive& ar) { ThumbnailProviderHeader(PacketType::ItemInfoReply, -1).Serialize(ar); },
       Cat(Int32(6), Int32(-1))},
  };
  for (const Case& c : cases) EXPECT_EQ(Stored(c.store), c.bytes) << c.what;
  // The class name is compared letter for letter, since a runtime class name can become part of
  // the stored bytes, as in ContextMenuNodeClassRecord.
  EXPECT_STREQ(ThumbnailProviderArountItemListReq().GetRuntimeClass()->m_lpszClassName,
               "ThumbnailProviderArountItemListReq");
}

// Each record stored and loaded again is equal to itself.
TEST(ShellMessageBytes, EveryRecordLoadsBackEqual) {
  struct Case {
    const char* what;
    std::function<Bytes()> store;                 // a filled record
    std::function<Bytes(const Bytes&)> reload;    // loaded and stored again
  };
  // Turns a maker of filled records into a case. Each call of make builds a new record, and both
  // lambdas keep their own copy of make, so the cases share no state. The label is the type name
  // of the pointer that make returns.
  auto roundTrip = [](auto make) {
    return Case{typeid(decltype(make())).name(), [make] { auto r = make(); return Stored([&](CArchive& ar) { r->Serialize(ar); }); },
                [make](const Bytes& bytes) {
                  auto r = make();
                  using Record = std::remove_reference_t<decltype(*r)>;
                  // Starts from the defaults, so a value that differs from its default can come
                  // back only if Serialize read it from the bytes.
                  Record loaded;
                  EXPECT_EQ(Loaded(bytes, [&](CArchive& ar) { loaded.Serialize(ar); }), 0u);
                  return Stored([&](CArchive& ar) { loaded.Serialize(ar); });
                }};
  };
  std::vector<Case> cases;
  cases.push_back(roundTrip([] {
    auto r = std::make_shared<CTrashInfo>();
    // 2^40 does not fit in 32 bits, so a narrower field on either side would lose it.
    r->m_llTrashSize = 1LL << 40;
    r->m_nRetentionCycle = 30;
    return r;
  }));
  cases.push_back(roundTrip([] {
    auto r = std::make_shared<CTrashThumbnail>();
    // The zero before the last byte would expose a copy that stops at a terminator.
    r->m_Image = {1, 2, 3, 0, 255};
    return r;
  }));
  cases.push_back(roundTrip([] {
    auto r = std::make_shared<CGoogleDriveTrashProperty>();
    r->m_Values.AddTail(u"a");
    r->m_Values.AddTail(u"\u00e9");
    return r;
  }));
  cases.push_back(roundTrip([] {
    auto r = std::make_shared<CQuilletTrash>();
    r->m_nType = 2;
    r->m_strName = u"\uD55C\uAE00";
    r->m_llDeletionTime = 1700000000;
    return r;
  }));
  cases.push_back(roundTrip([] {
    auto r = std::make_shared<CGoogleDriveTrash>();
    r->m_strValue = u"v";
    r->m_llValue = -3;
    r->m_Values.AddTail(u"p");
    return r;
  }));
  cases.push_back(roundTrip([] {
    auto r = std::make_shared<CDroppedItem>();
    r->m_strPath = u"W:\\x";
    return r;
  }));
  cases.push_back(roundTrip([] {
    auto r = std::make_shared<ThumbnailProviderItemInfoList>();
    ThumbnailProviderItemInfo item;
    item.m_llResourceNo = 9;
    item.m_strFullPath = u"Q:\\p\\i.png";
    // The two flags are opposite, so reading them in the wrong order would show.
    item.m_bFolder = 1;
    item.m_bHasThumbnail = 0;
    item.m_strPhotoToken = u"t";
    // The second, default item checks empty fields and that reading goes on exactly where the
    // first item ended.
    r->m_Items = {item, ThumbnailProviderItemInfo()};
    return r;
  }));
  cases.push_back(roundTrip([] {
    auto r = std::make_shared<KelmoDriveThumbnailProviderItemInfo>();
    r->m_strPath = u"W:\\i.png";
    r->m_strUrl = u"https://x/y?z";
    r->m_bHasThumbnail = 0;
    return r;
  }));
  cases.push_back(roundTrip([] {
    auto r = std::make_shared<ThumbnailProviderArountItemListReq>();
    r->m_strPath = u"W:\\i.png";
    r->m_nCount = 32;
    return r;
  }));
  cases.push_back(roundTrip([] {
    auto r = std::make_shared<CPathInfoList>();
    r->m_Entries = {{u"Q:\\s", 1}, {u"Q:\\t", 0}};
    return r;
  }));
  cases.push_back(roundTrip([] {
    auto r = std::make_shared<CContextMenuResult>();
    r->m_nCommandId = 12;
    r->m_ItemList.AddTail(new CContextMenuNode(1, u"W:\\"));
    return r;
  }));
  for (const Case& c : cases) {
    const Bytes bytes = c.store();
    // Equality is judged on the stored bytes, so the records need no comparison operator.
    EXPECT_EQ(c.reload(bytes), bytes) << c.what;
  }
}

TEST(ShellMessageBytes, ForeignTruncatedAndOverlongMessagesFailWithTheArchivesException) {
  // Announces one item with a well-formed class record: tag 0xFFFF, schema 0 and length 0x0A, 10,
  // for CTrashInfo. Twelve zero bytes follow, so the message does not end right after the class
  // name.
  const Bytes foreignClass = Cat(Cat(Cat(Int32(1), Wide(u"")), {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x0A, 0x00}),
                                 Bytes{'C', 'T', 'r', 'a', 's', 'h', 'I', 'n', 'f', 'o', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // Count 1, then tag 0, which is how an archive stores a null object pointer.
  const Bytes nullItem = Cat(Cat(Int32(1), Wide(u"")), {0x01, 0x00, 0x00, 0x00});
  struct Case {
    const char* what;
    Bytes bytes;
    std::function<void(CArchive&)> load;
  };
  // Shared by the first three cases, so an item left behind by one failed load would be seen by
  // the check that follows it.
  CContextMenuResult result;
  // The bad counts and lengths are negative or larger than the bytes can hold. The short attribute
  // record has 50 bytes, while its twenty INT32 fields alone need 80.
  const std::vector<Case> cases = {
      {"a registered class that is no item", foreignClass, [&](CArchive& ar) { result.Serialize(ar); }},
      {"a null item", nullItem, [&](CArchive& ar) { result.Serialize(ar); }},
      {"an item cut short", Cat(Cat(Cat(Int32(1), Wide(u"")), {0x01, 0x00}), ContextMenuNodeClassRecord()),
       [&](CArchive& ar) { result.Serialize(ar); }},
      {"thumbnail longer than the message", Cat(Int64(1LL << 40), {1, 2, 3}),
       [](CArchive& ar) { CTrashThumbnail().Serialize(ar); }},
      {"thumbnail of negative length", Int64(-1), [](CArchive& ar) { CTrashThumbnail().Serialize(ar); }},
      {"Count64 of 2^63 paths", Cat(Int64(1LL << 62), Wide(u"x")),
       [](CArchive& ar) { ThumbnailProviderAroundItemList().Serialize(ar); }},
      {"Count64 of items", Cat(Int64(5), Bytes(40, 0)), [](CArchive& ar) { ThumbnailProviderItemInfoList().Serialize(ar); }},
      {"Count64 of drives", Int64(-1), [](CArchive& ar) { ThumbnailProviderDriveInfo().Serialize(ar); }},
      {"path list of negative count", Int32(-5), [](CArchive& ar) { CPathInfoList().Serialize(ar); }},
      {"attribute record cut short", Bytes(50, 0), [](CArchive& ar) { ShellItemAttribute().Serialize(ar); }},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(Loaded(c.bytes, c.load), CArchiveException) << c.what;
    EXPECT_TRUE(result.m_ItemList.IsEmpty()) << c.what << ": a failed load leaves no item behind";
  }
}

TEST(ExplorerInformation, PacketsCarryTheSnapshotClearKeepsTheCompanyDrive) {
  CExplorerInformation info;
  info.m_bMailService = 1;
  info.m_RestrictedExtensions.AddTail(u"exe");
  info.m_KelmoDriveRoots.AddTail(u"W:");
  info.m_QuilletRoots.AddTail(u"Q:");
  info.m_OpenFiles.AddTail(u"W:\\a.txt");
  info.m_SharedFolders.m_Entries = {{u"Q:\\s", 1}};
  // The expected packet below still has exe and W:, but no longer Q:, the open file or the shared
  // folder.
  info.Clear();
  UINT length = 0;
  // The block belongs to the caller, who releases it with std::free; its size comes back through
  // length.
  BYTE* packet = info.MakePacket(u"OVERLAYICON_SET", &length);
  ASSERT_NE(packet, nullptr);
  const Bytes bytes(packet, packet + length);
  std::free(packet);
  // The count is a word written with a zero high byte, which holds for fewer than 256 items.
  auto list = [](std::vector<std::u16string> items) {
    Bytes b = {static_cast<BYTE>(items.size()), 0x00};
    for (const auto& item : items) b = Cat(b, Wide(item));
    return b;
  };
  Bytes expected = Cat(Cat(Int32(108), Wide(u"OVERLAYICON_SET")), Int32(-1));
  expected = Cat(Cat(Cat(expected, Int32(1)), Int32(0)), Int32(0));
  expected = Cat(expected, list({u"exe"}));
  for (int i = 0; i < 4; ++i) expected = Cat(expected, list({}));
  // The closing INT32 is the count of the emptied shared folder list, which is four bytes wide,
  // unlike the word in front of the string lists.
  expected = Cat(Cat(Cat(expected, list({u"W:"})), list({})), Int32(0));
  EXPECT_EQ(bytes, expected);

  packet = info.MakePacket(u"CONTEXTMENU_RESET", &length);
  EXPECT_EQ(Bytes(packet, packet + length), Cat(Int32(109), Wide(u"CONTEXTMENU_RESET"))) << "no payload";
  std::free(packet);
  packet = info.MakePacket(u"OTHER", &length);
  EXPECT_EQ(Bytes(packet, packet + length), Wide(u"OTHER")) << "no magic";
  std::free(packet);
}

// The relation is 2 for the shared folder itself, 3 for a path inside it, 1 for a folder above it
// and 0 otherwise. Teammate gives 0 although its text begins with Team, so a match has to end at a
// separator.
TEST(ExplorerInformation, PathRelationToTheSharedFolders) {
  CExplorerInformation info;
  info.m_SharedFolders.m_Entries = {{u"Q:\\Share\\Team", 1}};
  struct Case {
    const char16_t* changed;
    int relation;
  } cases[] = {
      {u"\\share\\team", 2},       {u"\\Share\\Team", 2},  // equal whatever the case
      {u"\\Share\\Team\\a.txt", 3}, {u"\\Share", 1},
      {u"\\Share\\Teammate", 0},    {u"\\Other", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(info.GetPathRelation(u"Q:", c.changed), c.relation) << Platform::Utf16ToUtf8(std::u16string(c.changed));
}

}  // namespace
