/*
 * Checks the lookups between proxy kinds and their names, and the tables indexed by number, at
 * their ends and outside them.
 */
#include <gtest/gtest.h>

#include "NuExplorer/Config/ProgramConstants.h"

namespace {

TEST(ProgramConstants, ProxyKindsByNumberAndByExactName) {
  struct Case {
    int kind;
    const char* name;
  } names[] = {{0, "HTTP/HTTPS"}, {1, "SOCKS"}, {7, "HTTP/HTTPS"}, {-1, "HTTP/HTTPS"}};
  // Numbers other than 1 in this table (7 and -1) fall back to the name of kind 0.
  for (const Case& c : names) EXPECT_EQ(GetProxyKindName(c.kind), c.name) << c.kind;
  struct Back {
    const char* name;
    int kind;
  } kinds[] = {{"SOCKS", 1}, {"HTTP/HTTPS", 0}, {"socks", 0}, {"SOCKS ", 0}, {"", 0}, {"SOCKS5", 0}};
  // The name must match exactly: "socks" or "SOCKS " with a space gives 0, the same result as
  // "HTTP/HTTPS".
  for (const Back& c : kinds) EXPECT_EQ(GetProxyKindByName(c.name), c.kind) << c.name;
}

TEST(ProgramConstants, TablesIndexedByNumberAreEmptyOutsideTheirRange) {
  EXPECT_EQ(LoginPageId(2), u"tavvokelmo");
  EXPECT_EQ(SsoLoginPageId(4), u"sso_vmx_gov");
  EXPECT_EQ(LoginLanguageCode(1), u"ko_KR");
  for (int outside : {-1, 5}) {
    EXPECT_TRUE(LoginPageId(outside).IsEmpty());
    EXPECT_TRUE(SsoLoginPageId(outside).IsEmpty());
    EXPECT_TRUE(LoginLanguageCode(outside).IsEmpty());
  }
  EXPECT_EQ(QuietNotFoundOperations().count(u"KelmoDriveServerManager::ConvertPathToID"), 1u);
  EXPECT_EQ(QuietNotFoundOperations().count(u"KelmoDriveServerManager::convertpathtoid"), 0u);
}

}  // namespace
