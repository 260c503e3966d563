/*
 * Yields the host name cut at its first dot, or the name a test has set, as UTF-16 under the Win32
 * convention that a short buffer is answered with the size needed.
 */
#include "Platform/Win32/ComputerName.h"

#include <unistd.h>

#include <cstring>
#include <mutex>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"

namespace Platform::Details {
namespace {
std::mutex g_lock;
std::u16string g_testName;
}  // namespace

void SetComputerNameForTest(std::u16string name) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_testName = std::move(name);
}

static std::u16string ComputerName() {
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_testName.empty()) return g_testName;
  }
  // The array is zeroed and its last byte withheld from gethostname, so the name ends in a zero
  // even if it was cut.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return {};
  std::string name(host);
  name = name.substr(0, name.find('.'));
  return Utf8ToUtf16(name);
}

}  // namespace Platform::Details

BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::u16string name = Platform::Details::ComputerName();
  if (name.empty()) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  // Room must exceed the length by one for the terminator: "box" fails with 3 characters and
  // reports 4.
  if (!buffer || *size <= name.size()) {
    *size = static_cast<DWORD>(name.size() + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  std::memcpy(buffer, name.data(), name.size() * sizeof(WCHAR));
  buffer[name.size()] = 0;
  *size = static_cast<DWORD>(name.size());
  return TRUE;
}
