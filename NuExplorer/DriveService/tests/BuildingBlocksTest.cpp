/*
 * Checks the helpers that append query parameters to an address, read integers out of parsed JSON,
 * and lower and split UTF-16 text. The tests feed in literals, mostly from a table of cases, and
 * compare the results exactly. They need no server and share no state, so they can run in any
 * order.
 */
#include <json/json.h>

#include <gtest/gtest.h>

#include "NuExplorer/DriveService/RequestBuildingBlocks.h"

namespace {

// An address that already holds a "?" gets "&" as separator. An empty value is still appended
// ("cursor="), while an empty key or an empty address leaves the address as it was.
TEST(QueryParameters, AreAppendedWithTheRightSeparatorAndEncoded) {
  struct Case {
    const char16_t* address;
    const char16_t* key;
    const char16_t* value;
    const char16_t* expected;
  } cases[] = {
      {u"https://h/v1/files", u"count", u"2000", u"https://h/v1/files?count=2000"},
      {u"https://h/v1/files?service=drive", u"count", u"2000", u"https://h/v1/files?service=drive&count=2000"},
      {u"https://h/v1/files", u"cursor", u"", u"https://h/v1/files?cursor="},
      {u"", u"count", u"1", u""},
      {u"https://h/x", u"", u"1", u"https://h/x"},
      // A server's cursor or id keeps its "+", "&", "=" and "/".
      {u"https://h/x?a=1", u"cursor", u"ab+c/d&e=f", u"https://h/x?a=1&cursor=ab%2Bc%2Fd%26e%3Df"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(CStringA(CString(c.address)).GetString());
    EXPECT_EQ(AddQueryParameter(c.address, c.key, c.value), CString(c.expected));
  }
}

// Type 1 gives "mount" and type 2 gives "sync"; 0, 3 and -1 leave the address without the
// parameter.
TEST(QueryParameters, TheClientModeFollowsTheServiceType) {
  EXPECT_EQ(AddClientModeParameter(u"https://h/x", 1), CString(u"https://h/x?clientMode=mount"));
  EXPECT_EQ(AddClientModeParameter(u"https://h/x?service=drive", 2),
            CString(u"https://h/x?service=drive&clientMode=sync"));
  for (int type : {0, 3, -1}) EXPECT_EQ(AddClientModeParameter(u"https://h/x", type), CString(u"https://h/x"));
}

TEST(JsonInt, OnlyIntegralValuesInsideTheRangeCount) {
  Json::Value object;
  Json::Reader().parse(R"({"digits":"12","big":2147483648,"low":-2147483648,"half":1.5,"seven":7.0,
                          "max":2147483647,"null":null,"n":12})",
                       object);
  struct Case {
    const char* key;
    int expected;
  } cases[] = {{"digits", -9}, {"big", -9}, {"low", -2147483648}, {"half", -9}, {"seven", 7},
               {"max", 2147483647}, {"null", -9}, {"missing", -9}, {"", -9}, {"n", 12}};
  for (const Case& c : cases) EXPECT_EQ(GetJsonInt(object, c.key, -9), c.expected) << c.key;
  // A value that is no object, text or array, also yields the fallback.
  EXPECT_EQ(GetJsonInt(Json::Value("text"), "n", 4), 4);
  EXPECT_EQ(GetJsonInt(Json::Value(Json::arrayValue), "n", 4), 4);
}

// There is no fallback argument here, so a caller can't tell a refused member from a stored 0. The
// text "12" and the boolean true are refused too, not converted.
TEST(JsonInt64, IntegersAndIntegralRealsInsideTheRangeCountElseZero) {
  Json::Value object;
  Json::Reader().parse(R"({"digits":"12","half":1.5,"twelve":12.0,"big":9223372036854775807,
                          "low":-9223372036854775808,"over":18446744073709551615,"huge":1e300,"n":5000000000,
                          "flag":true,"null":null})",
                       object);
  struct Case {
    const char* key;
    std::int64_t expected;
  } cases[] = {{"digits", 0}, {"half", 0},  {"twelve", 12},  {"big", INT64_MAX}, {"low", INT64_MIN},
               {"over", 0},   {"huge", 0},  {"n", 5000000000}, {"flag", 0},    {"null", 0},
               {"missing", 0}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(GetJsonInt64Member(object, c.key), c.expected) << c.key;
  EXPECT_EQ(GetJsonInt64Member(Json::Value(7), "n"), 0);
}

// The non-ASCII capital stays as it is. Splitting appends to the vector, so "kept" remains in
// front of the new tokens.
TEST(TextHelpers, LowerOnlyAsciiLettersAndSplitWithoutEmptyTokens) {
  EXPECT_EQ(ToLowerCopy(u"AbC-\u00c4Z"), u"abc-\u00c4z");
  std::vector<std::u16string> tokens{u"kept"};
  SplitAnyOf(u"; a=1;; b=2 ;c=3; ", u"; ", tokens);
  EXPECT_EQ(tokens, (std::vector<std::u16string>{u"kept", u"a=1", u"b=2", u"c=3"}));
  tokens.clear();
  SplitAnyOf(u";;; ", u"; ", tokens);
  EXPECT_TRUE(tokens.empty());
}

}  // namespace
