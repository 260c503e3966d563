/*
 * Reads an environment switch and lowers, then restores, the calling thread's effective
 * capabilities through raw system calls.
 */
#include "testsupport/Privileged.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace testsupport {

namespace {

constexpr unsigned kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// The calling thread's capability sets (capget/capset act on one thread).
bool GetCaps(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, data) == 0;
}

bool SetCaps(__user_cap_data_struct (&data)[2]) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

bool PrivilegedTestsRequired() {
  const char* value = std::getenv("KD_REQUIRE_PRIVILEGED_TESTS");
  return value && *value && std::strcmp(value, "0") != 0;
}

PermissionBitsApply::PermissionBitsApply() {
  __user_cap_data_struct data[2]{};
  if (!GetCaps(data)) return;
  m_saved[0] = data[0].effective;
  m_saved[1] = data[1].effective;
  // m_dropped stays false here, so the destructor changes nothing.
  if ((data[0].effective & kOverrides) == 0) {
    m_ok = true;  // nothing to give up
    return;
  }
  // Only the effective set loses the bits; they stay in the permitted set, which is what lets the
  // destructor raise them again.
  data[0].effective &= ~kOverrides;
  m_ok = m_dropped = SetCaps(data);
}

// Must run on the thread that ran the constructor, since the saved words are written to the
// calling thread.
PermissionBitsApply::~PermissionBitsApply() {
  if (!m_dropped) return;
  __user_cap_data_struct data[2]{};
  if (!GetCaps(data)) return;
  data[0].effective = m_saved[0];
  data[1].effective = m_saved[1];
  SetCaps(data);
}

}  // namespace testsupport
