// The checks that stand between outside ids and folder or host names.
#include <gtest/gtest.h>

#include <string>

#include "NuCommon/HostLabel.h"
#include "NuCommon/PlainName.h"

using namespace NuUtility;

TEST(NameChecks, PlainNamesNameOneFolder) {
  struct Case {
    std::u16string name;
    bool plain;
  } cases[] = {
      {u"ann@corp.example", true}, {u"...", true},   {u".hidden", true}, {u"a..b", true},  {u"", false},
      {u".", false},               {u"..", false},    {u"..\\x", false}, {u"a/b", false},  {u"C:x", false},
      {std::u16string(u"a\0b", 3), false},
  };
  // Dots are refused just when the whole name is "." or "..", so "..." and "a..b" pass. The last
  // row gives its length explicitly, because otherwise the string would end at the embedded null
  // and the plain name "a" would be tested.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    EXPECT_EQ(IsPlainName(std::u16string_view(c.name)), c.plain);
    // The names are all ASCII, so narrowing them loses nothing and both overloads must agree.
    const std::string narrow(c.name.begin(), c.name.end());
    EXPECT_EQ(IsPlainName(std::string_view(narrow)), c.plain);
  }
}

TEST(NameChecks, HostLabelsAreOneDnsLabel) {
  struct Case {
    std::u16string label;
    bool ok;
  } cases[] = {
      {u"kr1", true},         {u"a", true},         {u"jp-1", true},   {std::u16string(63, u'a'), true},
      {u"", false},           {std::u16string(64, u'a'), false},       {u"-kr1", false}, {u"kr1-", false},
      {u"kr1.evil.example", false}, {u"a/b", false}, {u"kr1:1", false}, {u"k r", false}, {u"kr\u00e91", false},
      {std::u16string(u"kr\0", 3), false},
  };
  // A label may have 63 characters but not 64, and a hyphen may stand inside it but not at either
  // end. A dot is refused because it would add a second label and so change the domain.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label.begin(), c.label.end()));
    EXPECT_EQ(IsHostLabel(c.label), c.ok);
  }
}
