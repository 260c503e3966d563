/*
 * Maps server drive types to localised root folders, cuts drive-relative paths down to their root,
 * and posts a notice to the main window when a request starts with network-error flags. The notice
 * depends on NetworkAvailable, which keeps its last answer in atomics shared by all threads, so a
 * burst of requests does not ask each time. Installing another source drops that answer.
 */
#include "NuCommon/DriveKind.h"

#include <atomic>
#include <cwctype>

#include "NuCommon/MainWindow.h"
#include "NuCommon/LocalizedRootNames.h"
#include "OrbCommon/PathText.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "Platform/Win32/Tick.h"
#include "Platform/Window/MessageQueue.h"

namespace NuUtility {
namespace {

constexpr std::int32_t kNetworkErrorBits = 0x8 | 0x20;
constexpr DWORD kAvailabilityLifetimeMs = 1000;

std::atomic<Details::NetworkAvailabilitySource> g_availabilitySource{nullptr};
// The last answer and when it was asked; racing threads at worst both ask.
std::atomic<bool> g_availabilityKnown{false};
std::atomic<int> g_available{0};
std::atomic<DWORD> g_availabilityTick{0};

int AskAvailability() {
  Details::NetworkAvailabilitySource source = g_availabilitySource.load();
  return source ? source() : NetworkLibrary::IsNetworkAvailable();
}

}  // namespace

bool NetworkAvailable() {
  const DWORD now = GetTickCount();
  // Unsigned subtraction survives the wrap of the tick count: now 5 and a stored 0xFFFFFFFB give
  // 10 ms.
  if (g_availabilityKnown.load() && now - g_availabilityTick.load() <= kAvailabilityLifetimeMs)
    return g_available.load() != 0;
  const int available = AskAvailability();
  g_available.store(available);
  g_availabilityTick.store(now);
  // Stored last, so a thread that sees it set also finds an answer and a tick.
  g_availabilityKnown.store(true);
  return available != 0;
}

DriveRootInfo ResolveDriveKind(CString driveType) {
  if (driveType == u"SHARE_DRIVE") return {LocalizedRootNames.CollaborativeDrivePath, ShareDrive};
  if (driveType == u"SHARED_FOLDER") return {LocalizedRootNames.CollaborativeDrivePath, SharedFolder};
  if (driveType == u"COLLABO_DRIVE") return {LocalizedRootNames.MessagePath, CollaboDrive};
  return {LocalizedRootNames.MyDrivePath, MyDrive};
}

bool IsMyDrivePath(CString path) { return OrbCommon::IsSameOrSubPath(path, LocalizedRootNames.MyDrivePath); }

CString GetFirstTwoLevels(CString path) {
  path.TrimRight(u'\\');
  int separators = 0;
  for (int i = 0; i < path.GetLength(); ++i) {
    if (path[i] != u'\\') continue;
    // "\A\B\C" is cut before its third backslash to "\A\B"; "\A\B" is returned whole below, and
    // "\A" gives an empty text.
    if (++separators == 3) return path.Left(i);
  }
  return separators == 2 ? path : CString();
}

CString GetRootKey(CString path) {
  std::u16string key = GetFirstTwoLevels(path).Str();
  for (char16_t& c : key) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
  return CString(key);
}

RequestErrorFlags::RequestErrorFlags(std::int32_t flags) : flags(flags) {
  // The bits are tested first, so flags without them cost no availability check.
  if (!(flags & kNetworkErrorBits) || !NetworkAvailable()) return;
  if (HWND window = GetMainWindow())
    PostMessageW(window, kNetworkErrorMessage, static_cast<WPARAM>(static_cast<LONG_PTR>(flags)), 0);
}

namespace Details {
void SetNetworkAvailabilitySource(NetworkAvailabilitySource source) {
  g_availabilitySource.store(source);
  g_availabilityKnown.store(false);
}
}  // namespace Details

}  // namespace NuUtility
