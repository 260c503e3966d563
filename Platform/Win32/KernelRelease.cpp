/*
 * Reads the release field of uname, or answers an empty string.
 */
#include "Platform/Win32/KernelRelease.h"

#include <sys/utsname.h>

namespace Platform {

std::string KernelRelease() {
  struct utsname names {};
  if (::uname(&names) != 0) return "";
  return names.release;
}

}  // namespace Platform
