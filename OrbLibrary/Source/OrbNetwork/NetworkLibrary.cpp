/*
 * Answers availability queries, either by a fresh adapter check or from a process-wide cached
 * answer that an override can replace, and separately prepares URL paths for request lines.
 */
#include "OrbNetwork/NetworkLibrary.h"

#include <atomic>

#include "OrbCommon/StringUtil.h"
#include "OrbNetwork/NetworkAvailability.h"
#include "Platform/Win32/Tick.h"
#include "security/PercentEncoding.h"

namespace NetworkLibrary {

namespace {
std::atomic<int> g_available{1};
std::atomic<DWORD> g_lastRefresh{0};
std::atomic<int> g_override{-1};
}  // namespace

namespace Details {
void SetNetworkAvailableOverride(int available) { g_override = available; }
}  // namespace Details

int IsNetworkAvailable() { return Details::CheckNetworkAdapters(); }

int IsNetworkAvailableCached() {
  if (const int forced = g_override.load(); forced >= 0) return forced;
  DWORD now = GetTickCount();
  // Unsigned subtraction survives the wrap of the 32-bit tick: from 0xFFFFFF00 to 0x00000200 gives
  // 768 ms, so the cached answer still holds.
  if (static_cast<DWORD>(now - g_lastRefresh.load()) > 1000) {
    g_available = IsNetworkAvailable();
    // Stored after the answer, so a thread that sees the new tick does not return the older
    // answer.
    g_lastRefresh = now;
  }
  return g_available;
}

CString EncodeUrlPath(CString path) {
  int hash = path.Find(u'#');
  if (hash >= 0) path = path.Left(hash);
  if (path.IsEmpty()) return CString();
  char* utf8 = WideToUtf8(path.GetString());
  if (!utf8) return CString();
  WCHAR* encoded = PercentEncode(utf8, "!$%&'()*+,-./:;=?@[\\]^_`{|}~X");
  ::operator delete(utf8);
  CString result(encoded);
  ::operator delete(encoded);
  return result;
}

}  // namespace NetworkLibrary
