// The per-area item rules, as a table of items and the ids they allow.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "contextmenu/ContextMenuStrategy.h"

namespace {

// A row leaves out what it doesn't change: the last three fields default to a strategy being
// expected, mail on and collaborative settings off.
struct Case {
  const char* label;
  const char16_t* path;  // drive-relative
  // The rows use 1 for the drive root, 2 for folders and 3 for files.
  INT32 kind;
  // Runs on the constructed node, so a row names only the flags that differ from the constructor's
  // defaults.
  std::function<void(ContextMenuNode&)> flags;
  // Order counts, because Items() is compared as a list: a plain image gives 36, 29, 38, which is
  // not ascending.
  std::vector<int> ids;  // none: no strategy at all
  // False means the factory returns null. The drive root still gets a strategy, just one with no
  // items.
  bool strategy = true;
  // With 0 the image in My Drive loses id 36 and keeps 29 and 38.
  INT32 mail = 1;
  INT32 collaborativeSettings = 0;
};

void None(ContextMenuNode&) {}

TEST(ContextMenuStrategyTest, AreasAndFlagsGiveTheirItems) {
  // Several rows differ from a neighbour in one input, so a failure points at one rule. Room type
  // 2 with links gives 24, 27, 32, while type 3 leaves only 32. The "\\my drive" row still expects
  // a strategy, so area names must match without regard to case.
  const Case cases[] = {
      {"drive root", u"\\", 1, None, {}},
      {"off the areas", u"\\Information\\a.png", 3, None, {}, false},
      {"my drive folder", u"\\My Drive\\Docs", 2, None, {25, 27, 32}},
      {"my drive shared root with link and request", u"\\My Drive\\Docs", 2,
       [](ContextMenuNode& n) { n.isShared = n.isShareRoot = n.hasLink = n.hasFileRequest = true; },
       {26, 28, 31, 33}},
      {"my drive shared, not its root, no link rights", u"\\my drive\\Docs\\Sub", 2,
       [](ContextMenuNode& n) { n.isShared = true; n.canShareLink = n.canMakeFileRequest = false; }, {}},
      {"my drive file", u"\\My Drive\\a.png", 3, None, {36, 29, 38}},
      {"my drive document, locked, with link", u"\\My Drive\\a.hwpx", 3,
       [](ContextMenuNode& n) { n.isLocked = n.hasLink = true; }, {36, 34, 30, 31, 39}},
      {"read-only file keeps mail and viewer only", u"\\My Drive\\a.pdf", 3,
       [](ContextMenuNode& n) { n.isReadOnly = true; }, {36, 34}},
      {"mail off", u"\\My Drive\\a.png", 3, None, {29, 38}, true, 0},
      {"excluded extension", u"\\My Drive\\a.EXE", 3, None, {29, 38}},
      {"message room at top, admin", u"\\Message\\Room", 2, [](ContextMenuNode& n) { n.isRootAdmin = true; }, {22}},
      {"message room at top, type 1", u"\\Message\\Room", 2, [](ContextMenuNode& n) { n.messageRoomType = 1; }, {22}},
      {"message room folder, admin, links on", u"\\Message\\Room\\Sub", 2,
       [](ContextMenuNode& n) { n.isRootAdmin = n.useLink = true; n.messageRoomType = 2; }, {24, 27, 32}},
      {"message room external group: no members, no link", u"\\Message\\Room\\Sub", 2,
       [](ContextMenuNode& n) { n.isRootAdmin = n.useLink = true; n.messageRoomType = 3; }, {32}},
      {"message room file without links", u"\\Message\\Room\\a.png", 3, None, {36, 38}},
      {"collaborative area without root kind", u"\\Collaborative Drive\\Team\\a.png", 3, None, {}},
      {"share drive at top, settings on", u"\\Collaborative Drive\\Team", 2,
       [](ContextMenuNode& n) { n.rootKind = 2; }, {23}, true, 1, 1},
      {"share drive at top, not admin", u"\\Collaborative Drive\\Team", 2, [](ContextMenuNode& n) { n.rootKind = 2; },
       {}},
      {"share drive folder, admin, links", u"\\Collaborative Drive\\Team\\Sub", 2,
       [](ContextMenuNode& n) { n.rootKind = 2; n.isRootAdmin = n.useLink = true; }, {24, 27, 32}},
      {"share drive no permission: no link", u"\\Collaborative Drive\\Team\\Sub", 2,
       [](ContextMenuNode& n) { n.rootKind = 2; n.useLink = n.permissionIsNone = true; }, {32}},
      {"share drive file, root allows lock", u"\\Collaborative Drive\\Team\\a.png", 3,
       [](ContextMenuNode& n) { n.rootKind = 2; n.rootAllowsLock = true; }, {36, 38}},
      {"shared folder at top", u"\\Collaborative Drive\\Folder", 2,
       [](ContextMenuNode& n) { n.rootKind = 1; n.rootAllowsLock = true; }, {}},
      {"shared folder folder, root allows lock", u"\\Collaborative Drive\\Folder\\Sub", 2,
       [](ContextMenuNode& n) { n.rootKind = 1; n.rootAllowsLock = true; }, {27, 32}},
      {"shared folder file, root refuses lock", u"\\Collaborative Drive\\Folder\\a.png", 3,
       [](ContextMenuNode& n) { n.rootKind = 1; }, {36}},
  };
  // The paths in the table are spelled with the names for 1033; another language would put most
  // rows outside the areas.
  const DriveAreaNames areas = MakeDriveAreaNames(1033);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ContextMenuStrategyContext context;
    context.sendMailEnabled = c.mail;
    context.collaborativeSettingsEnabled = c.collaborativeSettings;
    // Written without a dot and in lower case, yet it has to match "a.EXE" in the table.
    context.excludedExtensions = {u"exe"};
    // The node takes the full path with its drive, while the factory below takes the
    // drive-relative one.
    ContextMenuNode node(c.kind, CString(u"W:") + c.path);
    c.flags(node);
    std::unique_ptr<KelmoDriveContextMenuStrategy> strategy = CreateContextMenuStrategy(c.path, context, areas);
    // A mismatch ends the whole test, so later rows don't run; going on could dereference null.
    ASSERT_EQ(strategy != nullptr, c.strategy);
    if (!strategy) continue;
    ItemMask expected = 0;
    for (int id : c.ids) expected |= ItemBit(id);
    // The mask shows which ids are allowed, and the list after it shows their order. Items() isn't
    // given the node, so ComputeMask comes first.
    EXPECT_EQ(strategy->ComputeMask(node), expected);
    EXPECT_EQ(strategy->Items(), c.ids);
  }
}

// Valid ids run from 0 to 63, one per bit, and both neighbours of that range must throw instead of
// shifting out of range.
TEST(ContextMenuStrategyTest, AnIdOutsideTheMaskRaises) {
  EXPECT_THROW(ItemBit(64), std::out_of_range);
  EXPECT_THROW(ItemBit(-1), std::out_of_range);
  EXPECT_EQ(ItemBit(63), ItemMask{1} << 63);
}

}  // namespace
