// Tests that need root, another user or /dev/fuse. Without them such a test
// skips on a developer's machine; with KD_REQUIRE_PRIVILEGED_TESTS=1 (as CI
// sets it) it fails instead, so that a run where it could not run is never
// green. Use the macros in the test body or in a fixture's SetUp:
//
//   if (::geteuid() != 0) KD_SKIP_UNPRIVILEGED("needs root to give the file away");
#pragma once

namespace testsupport {

// True when KD_REQUIRE_PRIVILEGED_TESTS is set to anything but "" or "0".
bool PrivilegedTestsRequired();

// While one lives, the calling thread meets file permission bits even as
// root: it gives up the capabilities that override them (CAP_DAC_OVERRIDE,
// CAP_DAC_READ_SEARCH) and takes them back when it goes. Lets root run a
// test of what a refused read or listing does.
class PermissionBitsApply {
 public:
  PermissionBitsApply();
  ~PermissionBitsApply();
  PermissionBitsApply(const PermissionBitsApply&) = delete;
  PermissionBitsApply& operator=(const PermissionBitsApply&) = delete;
  // False when the capabilities could not be given up.
  bool ok() const { return m_ok; }

 private:
  bool m_ok = false;
  bool m_dropped = false;
  unsigned m_saved[2] = {0, 0};
};

}  // namespace testsupport

// Ends the test as skipped, or as failed where privileged tests are required.
#define KD_SKIP_UNPRIVILEGED(why)                                                                   \
  do {                                                                                              \
    if (::testsupport::PrivilegedTestsRequired())                                                   \
      GTEST_FAIL() << "cannot run as KD_REQUIRE_PRIVILEGED_TESTS requires: " << why;                \
    else                                                                                            \
      GTEST_SKIP() << why;                                                                          \
  } while (0)
