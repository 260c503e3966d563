// The virtual folders and fail types as words, numbers or both.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "NuExplorer/Sync/SyncVocabularyText.h"
#include "NuExplorer/Sync/tests/SyncTestSupport.h"

namespace {

// The values are cast from int to reach numbers without a name. For 7 and -1 the name is a hyphen,
// but the combined form still shows the number, as in -(-1).
TEST(SyncVocabularyTextTest, VirtualFoldersPrintByNameNumberOrBoth) {
  struct Case {
    int value;
    const char* text;
    const char* combined;
  } cases[] = {
      {0, "Nothing", "Nothing(0)"},      {4, "ShareShared", "ShareShared(4)"}, {6, "MessageRoom", "MessageRoom(6)"},
      {7, "-", "-(7)"},                  {-1, "-", "-(-1)"},
  };
  for (const Case& c : cases) {
    const auto folder = static_cast<VirtualFolder>(c.value);
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ToString(folder), c.text);
    EXPECT_EQ(fmt::format("{}", folder), c.text);
    EXPECT_EQ(fmt::format("{:s}", folder), c.text);
    EXPECT_EQ(fmt::format("{:c}", folder), c.combined);
    EXPECT_EQ(fmt::format("{:n}", folder), std::to_string(c.value));
  }
}

// The two texts differ just for 0, 1 and 9, so swapping one function for the other would change
// what is printed. ToString gives UTF-16 here, hence U8 before the comparison with fmt's narrow
// output.
TEST(SyncVocabularyTextTest, FailTypesPrintAHyphenWhereTheFailureRecordSaysUnknown) {
  struct Case {
    int value;
    const char16_t* text;
    const char16_t* recordText;
  } cases[] = {
      {0, u"-", u"Unknown"},        {1, u"-", u"Unknown"},          {2, u"Server", u"Server"},
      {5, u"Network", u"Network"},  {8, u"NotUsed", u"NotUsed"},    {9, u"-", u"Unknown"},
  };
  for (const Case& c : cases) {
    const auto type = static_cast<SyncFailType>(c.value);
    SCOPED_TRACE(c.value);
    EXPECT_EQ(ToString(type), c.text);
    EXPECT_EQ(SyncFailTypeToText(type), c.recordText);
    EXPECT_EQ(fmt::format("{}", type), U8(c.text));
    EXPECT_EQ(fmt::format("{:c}", type), U8(c.text) + "(" + std::to_string(c.value) + ")");
    EXPECT_EQ(fmt::format("{:n}", type), std::to_string(c.value));
  }
}

// fmt::runtime leaves the check of the format to run time, where it can throw. The {:cc} case
// shows that a valid letter followed by another is refused too.
TEST(SyncVocabularyTextTest, AnyOtherFormatIsAnError) {
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:x}"), VirtualFolder::Share), fmt::format_error);
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:x}"), SyncFailType::Server), fmt::format_error);
  EXPECT_THROW((void)fmt::format(fmt::runtime("{:cc}"), VirtualFolder::Share), fmt::format_error);
  // Through the logger: one CRITICAL record instead of the line.
  LogCapture log;
  // The bad format must not throw into the code that logs. Exactly one record means that no Info
  // line was written beside the level 5 one.
  OrbLogger(u"Sync").Info(u"DoSync({:x}) Start!", VirtualFolder::Share);
  ASSERT_EQ(log.Records().size(), 1u);
  EXPECT_EQ(log.Records()[0].level, 5);
}

}  // namespace
