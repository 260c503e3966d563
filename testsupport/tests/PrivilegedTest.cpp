/*
 * Checks the helpers for tests that need root: which values of KD_REQUIRE_PRIVILEGED_TESTS turn a
 * skip into a failure, and that file permission bits bind even root while a PermissionBitsApply
 * object lives.
 */
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "testsupport/Privileged.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace testsupport {
namespace {

TEST(PrivilegedTests, RequiredByAnySettingButEmptyOrZero) {
  const struct {
    const char* value;
    bool required;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"yes", true}};
  for (const auto& c : cases) {
    ScopedEnv env("KD_REQUIRE_PRIVILEGED_TESTS", c.value);
    EXPECT_EQ(PrivilegedTestsRequired(), c.required) << (c.value ? c.value : "(unset)");
  }
}

// A function of its own because the skip returns from the function it stands in, and
// EXPECT_FATAL_FAILURE needs a statement that uses no local variables.
void SkipUnprivileged() { KD_SKIP_UNPRIVILEGED("needs " << "root"); }

TEST(PrivilegedTests, WhereRequiredTheSkipFails) {
  ScopedEnv env("KD_REQUIRE_PRIVILEGED_TESTS", "1");
  EXPECT_FATAL_FAILURE(SkipUnprivileged(), "KD_REQUIRE_PRIVILEGED_TESTS requires: needs root");
}

TEST(PrivilegedTests, PermissionBitsApplyToRootTooAndOnlyWhileHeld) {
  TempDir dir;
  const std::string closed = dir.File("closed");
  ASSERT_TRUE(WriteFile(closed, "x"));
  ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
  // open, not access: access asks with the permitted capabilities.
  const auto opens = [&] {
    const int fd = ::open(closed.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    return fd >= 0 ? 0 : errno;
  };
  {
    PermissionBitsApply bits;
    ASSERT_TRUE(bits.ok());
    EXPECT_EQ(opens(), EACCES);
  }
  // With the guard gone, root opens the mode 0 file again, while another user still gets EACCES.
  EXPECT_EQ(opens() == 0, ::geteuid() == 0);
}

}  // namespace
}  // namespace testsupport
