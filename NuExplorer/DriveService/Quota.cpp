// The account's storage quota, with headroom for a moment after the drive
// answered about a probe file under the shared roots.
#include <json/json.h>

#include <limits>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuExplorer/DriveService/DriveRequest.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "Platform/Win32/Tick.h"

namespace {

constexpr INT64 kHeadroom = INT64{1} << 36;  // 64 GiB
constexpr DWORD kHeadroomWindowMs = 5000;

// A sum past the range is pinned to the largest INT64, so two huge quota numbers never wrap round
// to a negative total.
INT64 Sum(INT64 a, INT64 b) {
  INT64 sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<INT64>::max() : sum;
}

}  // namespace

// Returns 1 with both sizes set, else 0. A refused reply zeroes both; a failed send or an
// unparsable body leaves the caller's values as they were.
int KelmoDriveServerManager::GetVolumeSize(INT64& freeBytes, INT64& totalBytes, CVolumeSizeParameter* /*parameter*/) {
  SetServerLastError(0);
  DriveRequest request;
  if (!OpenRequest(request, m_pServerMode->GetQuotaUrl())) return 0;
  if (!request.Send()) return 0;
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  if (!CheckNewApiResultPassed(result, "KelmoDriveServerManager::GetVolumeSize", __FILE__, __LINE__)) {
    freeBytes = 0;
    totalBytes = 0;
    return 0;
  }
  Json::Value reply;
  if (!CheckParseJsonPassed(result.GetBody(), static_cast<int>(result.GetBodyLength()), reply)) return 0;
  const INT64 used = GetJsonInt64Member(reply, "used");
  const INT64 unused = GetJsonInt64Member(reply, "unused");
  totalBytes = Sum(used, unused);
  freeBytes = unused;
  // Unsigned subtraction keeps the elapsed time right when the tick count wraps past zero.
  const DWORD sinceProbe = GetTickCount() - m_dwProbeTick.load(std::memory_order_relaxed);
  // With 100 GiB used and 10 unused, the total goes from 110 to 174 GiB and free to 74, so total
  // minus free still equals used.
  if (unused < kHeadroom && sinceProbe <= kHeadroomWindowMs) {
    totalBytes = Sum(totalBytes, kHeadroom);
    freeBytes = totalBytes - used;
  }
  return 1;
}
