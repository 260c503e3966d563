// Whether sync pairs stand together: side by side they do; a local or a
// server folder equal to, inside or around another's does not.
#include "NuExplorer/Sync/SyncPairListDisjoint.h"

#include <gtest/gtest.h>

namespace {

TEST(SyncPairListDisjoint, NestedOrRepeatedFoldersOnEitherSideAreRefused) {
  struct Case {
    const char* name;
    std::vector<SyncPairEntry> pairs;
    bool disjoint;
  } cases[] = {
      {"side by side", {{u"\\a", u"D:\\a", 0}, {u"\\b", u"D:\\b", 0}, {u"\\c", u"D:\\c", 0}}, true},
      {"none", {}, true},
      {"local inside another", {{u"\\a", u"D:\\a", 0}, {u"\\b", u"D:\\a\\b", 0}}, false},
      {"local around another", {{u"\\a", u"D:\\a\\b", 0}, {u"\\b", u"D:\\a", 0}}, false},
      {"server repeated", {{u"\\a", u"D:\\a", 0}, {u"\\A", u"D:\\b", 0}}, false},
      {"server inside another", {{u"\\a", u"D:\\a", 0}, {u"\\a\\x", u"D:\\b", 0}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSyncPairListDisjoint(c.pairs), c.disjoint) << c.name;
}

}  // namespace
