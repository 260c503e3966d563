/*
 * Checks GetComputerNameW against the host name cut at its first dot, then against a name set for
 * the test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/ComputerName.h"
#include "Platform/Win32/Error.h"

TEST(ComputerName, TheHostsFirstLabelOrTheTestsName) {
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::string expected(host);
  expected = expected.substr(0, expected.find('.'));
  WCHAR name[512];
  DWORD size = 512;
  ASSERT_TRUE(GetComputerNameW(name, &size));
  EXPECT_EQ(std::u16string(name, size), Platform::Utf8ToUtf16(expected));

  Platform::Details::SetComputerNameForTest(u"PC 1");
  size = 4;
  EXPECT_FALSE(GetComputerNameW(name, &size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
  // On failure the size counts the terminator, four characters plus one; on success it counts the
  // characters alone.
  EXPECT_EQ(size, 5u);
  ASSERT_TRUE(GetComputerNameW(name, &size));
  EXPECT_EQ(std::u16string(name, size), u"PC 1");
  Platform::Details::SetComputerNameForTest(u"");
}
