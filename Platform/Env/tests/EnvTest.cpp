/*
 * Checks variable expansion against a table of texts and the administrator test against the real
 * effective user id. The expansion test changes the environment of the whole process, so it sets
 * or unsets the variables it depends on before the first case.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Platform/Env/Environment.h"
#include "Platform/Env/Token.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"

namespace {

std::u16string Expand(const char16_t* text) {
  // Measures first, then fills a buffer of exactly that size, so both calls must agree. The "#"
  // filling shows whether the terminator was really written.
  DWORD needed = ExpandEnvironmentStringsW(text, nullptr, 0);
  std::u16string out(needed, u'#');
  EXPECT_EQ(ExpandEnvironmentStringsW(text, out.data(), needed), needed);
  EXPECT_EQ(out.back(), u'\0');
  out.pop_back();
  return out;
}

TEST(ExpandEnvironmentStrings, ReplacesKnownNamesAndKeepsTheRest) {
  setenv("KD_SAMPLE", "value", 1);
  setenv("TMPDIR", "/var/tmp/", 1);
  unsetenv("TEMP");
  unsetenv("TMP");
  unsetenv("KD_NOT_SET");
  struct Case {
    const char16_t* in;
    std::u16string out;
  };
  const Case cases[] = {
      {u"%KD_SAMPLE%", u"value"},
      {u"a%kd_sample%b", u"avalueb"},
      {u"%TEMP%\\x", u"C:\\var\\tmp\\x"},
      {u"%tmp%", u"C:\\var\\tmp"},
      {u"%KD_NOT_SET%", u"%KD_NOT_SET%"},
      {u"100%%KD_SAMPLE%", u"100%value"},
      {u"%KD_NOT_SET%KD_SAMPLE%", u"%KD_NOT_SETvalue"},
      {u"50% off", u"50% off"},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.in), c.out) << Platform::Utf16ToUtf8(c.in);
  unsetenv("TMPDIR");
  EXPECT_EQ(Expand(u"%TEMP%"), u"C:\\tmp");

  char16_t small[3];
  // "value" and its terminator need 6.
  EXPECT_EQ(ExpandEnvironmentStringsW(u"%KD_SAMPLE%", small, 3), 6u);  // too small: only the size
}

TEST(TokenMembership, AdministratorsMeansRoot) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size));
  // Neither TRUE nor FALSE, so the comparison fails if the call leaves it unwritten.
  BOOL member = 2;
  ASSERT_TRUE(CheckTokenMembership(nullptr, sid, &member));
  EXPECT_EQ(member, geteuid() == 0 ? TRUE : FALSE);
  DWORD tiny = 4;
  EXPECT_FALSE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &tiny));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace
