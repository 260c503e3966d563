// Which of the six overlays an item's attributes give.
#include <gtest/gtest.h>

#include <functional>

#include "overlayicon/OverlayRules.h"

namespace {

using Kind = OverlayKind;

// The table pins how the attributes combine. READ and NONE mark folders but not files, and the
// permission text must match exactly: "none" and "NONEX" don't restrict. A restricted folder loses
// its link overlay, while a lock and a link show together. Share overlays need the share root
// flag; the shared folder area flag then decides between received and given.
TEST(OverlayRulesTest, EachOverlayByItsAttributes) {
  struct Case {
    const char* label;
    std::function<void(ShellItemAttribute&)> set;
    std::vector<Kind> shown;
  } cases[] = {
      {"plain item", [](ShellItemAttribute&) {}, {}},
      {"locked file with a link", [](ShellItemAttribute& r) { r.m_bLocked = r.m_bHasLink = 1; },
       {Kind::kLock, Kind::kUrlShare}},
      {"READ file", [](ShellItemAttribute& r) { r.m_bReadOnly = 1; r.m_strPermissionType = u"READ"; }, {}},
      {"READ folder", [](ShellItemAttribute& r) { r.m_bReadOnly = r.m_bFolder = 1; r.m_strPermissionType = u"READ"; },
       {Kind::kReadonly}},
      {"NONE folder with a link", [](ShellItemAttribute& r) { r.m_bFolder = r.m_bHasLink = 1; r.m_strPermissionType = u"NONE"; },
       {Kind::kAccessRestriction}},
      {"NONE file", [](ShellItemAttribute& r) { r.m_strPermissionType = u"NONE"; }, {}},
      {"none in lower case", [](ShellItemAttribute& r) { r.m_bFolder = r.m_bHasLink = 1; r.m_strPermissionType = u"none"; },
       {Kind::kUrlShare}},
      {"NONE and more", [](ShellItemAttribute& r) { r.m_bFolder = r.m_bHasLink = 1; r.m_strPermissionType = u"NONEX"; },
       {Kind::kUrlShare}},
      {"received share root", [](ShellItemAttribute& r) { r.m_bShared = r.m_bSharedFolderArea = r.m_bShareRoot = 1; },
       {Kind::kMemberReceived}},
      {"given share root", [](ShellItemAttribute& r) { r.m_bShared = r.m_bShareRoot = 1; }, {Kind::kMemberShared}},
      {"shared, not the root", [](ShellItemAttribute& r) { r.m_bShared = r.m_bSharedFolderArea = 1; }, {}},
      {"any non-zero counts", [](ShellItemAttribute& r) { r.m_bLocked = -7; }, {Kind::kLock}},
  };
  // Each case is checked against all of these, so an overlay too many fails just like a missing
  // one. For the locked file with a link, two must apply and the other four must not.
  const Kind all[] = {Kind::kLock,         Kind::kReadonly, Kind::kMemberReceived,
                      Kind::kMemberShared, Kind::kUrlShare, Kind::kAccessRestriction};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new record for each case, so flags set by one row can't reach the next.
    ShellItemAttribute record;
    c.set(record);
    for (Kind kind : all) {
      const bool expected = std::find(c.shown.begin(), c.shown.end(), kind) != c.shown.end();
      EXPECT_EQ(OverlayApplies(kind, true, record), expected) << static_cast<int>(kind);
      EXPECT_FALSE(OverlayApplies(kind, false, record));  // not answered: nothing
    }
  }
}

}  // namespace
