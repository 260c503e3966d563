// Before and after a write: whether the service takes a new file, and an
// item's modification time.
#include <json/json.h>

#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/QUILLET/QuilletRequest.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/IsoTime.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbCommon/UrlText.h"
#include "OrbNetwork/HTTPSession.h"

namespace {
// The last error CheckUpload sets for a name that begins with a dot.
constexpr std::uint32_t kDotName = 100008;
// 1 January 1970 as a FILETIME, which counts 100-nanosecond steps from 1601.
constexpr std::int64_t kFileTimeOf1970 = 116444736000000000LL;
}  // namespace

// Returns 1 when the service would take the file, otherwise 0. The location, the name and the
// parent's key are tested first, so a hopeless upload costs no checkupload request. UploadUrl runs
// this ahead of the uploads.
int CQuilletServerManager::CheckUpload(CString parentPath, CString fileName, INT64 fileSize,
                                       CCheckUploadParameter* parameter) {
  ReleaseAPIParameter(parameter);
  OrbCommon::WriteLog(u"Write", u"%s", u"CQuilletServerManager::CheckUpload");
  SetServerLastError(0);
  GetRootFolderKind(parentPath);
  const LocalizedRootNameSet& roots = LocalizedRootNames;
  // My Drive and \NPKI take files directly, while the shared root itself does not: there the
  // parent has to be a folder below it.
  if (!OrbCommon::IsSameOrSubPath(parentPath, roots.MyDrivePath) && !OrbCommon::IsSubPath(parentPath, roots.SharedPath) &&
      !OrbCommon::IsSameOrSubPath(parentPath, u"\\NPKI")) {
    OrbCommon::WriteLog(u"Warn", u"The parent path is a non-uploadable location. ParentPath: %s, %s in %s %d",
                        parentPath.GetString(), u"CQuilletServerManager::CheckUpload", u"QuilletUploadCheck.cpp",
                        __LINE__);
    SetServerLastError(kServerNoUploadableRoot);
    return 0;
  }
  // Left(1) of an empty name is empty, so an empty name gets past this test.
  if (fileName.Left(1) == u".") {
    OrbCommon::WriteLog(u"Warn", u"File starting with a dot can't be uploaded. Name: %s, %s in %s %d",
                        fileName.GetString(), u"CQuilletServerManager::CheckUpload", u"QuilletUploadCheck.cpp",
                        __LINE__);
    SetServerLastError(kDotName);
    return 0;
  }
  const CString parentKey = PathToID(parentPath);
  if (parentKey.IsEmpty()) {
    OrbCommon::WriteLog(u"Error", u"ParentID is empty! ParentPath: %s, %s in %s %d", parentPath.GetString(),
                        u"CQuilletServerManager::CheckUpload", u"QuilletUploadCheck.cpp", __LINE__);
    SetServerLastError(kServerNotAllowed);
    return 0;
  }
  CString url;
  // The encoded strings are temporaries that last until the Format call ends, so their pointers
  // stay valid while it reads them.
  url.Format(u"%s/file/checkupload.api?toParentKey=%s&resourceSize=%I64d&resourceName=%s&writeMode=overwrite",
             m_strApiHost.GetString(), OrbCommon::QueryValueEncode(parentKey).GetString(),
             static_cast<long long>(fileSize), OrbCommon::UrlEncode(fileName).GetString());
  QuilletRequest request(*this, url);
  if (!request.Session()) return 0;
  request.Session()->AddHeader(u"Content-Type", u"application/json;charset=utf-8");
  if (!Exchange(request, "CQuilletServerManager::CheckUpload")) return 0;
  Json::Value reply;
  if (!ParseReply(request, reply)) return 0;
  return ReplyCode(reply, "CQuilletServerManager::CheckUpload", true) == 0 ? 1 : 0;
}

// Sets the time of an existing item, so the roots themselves are refused, unlike in CheckUpload.
// Below the shared root the path has to pass the stricter IsDeepSubPath.
int CQuilletServerManager::SetModifyTime(CString path, FILETIME modified, CAPIParameter* parameter) {
  ReleaseAPIParameter(parameter);
  OrbCommon::CScopeTimer timer(u"Information", u"CQuilletServerManager::SetModifyTime");
  SetServerLastError(0);
  GetRootFolderKind(path);
  const LocalizedRootNameSet& roots = LocalizedRootNames;
  if (!OrbCommon::IsSubPath(path, roots.MyDrivePath) && !OrbCommon::IsDeepSubPath(path, roots.SharedPath)) {
    SetServerLastError(kServerNotAllowed);
    return 0;
  }
  CString key;
  if (!ItemKey(path, u"CQuilletServerManager::SetModifyTime", key)) return 0;
  // The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
  // The date then comes from whole seconds since 1970: 116444736010000000 less kFileTimeOf1970 is
  // 10000000, or 1 second, which is 09:00:01 in UTC+9. Fractions of a second are lost.
  const std::int64_t fileTime =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(modified.dwHighDateTime) << 32) | modified.dwLowDateTime);
  // The service keeps the wall-clock time of UTC+9 with its offset.
  const CString date = OrbCommon::UnixTimeToIsoString((fileTime - kFileTimeOf1970) / 10000000, OrbCommon::kIsoPlus09Colon);
  QuilletRequest request(*this, m_strServiceHost + u"/service/file/update?resourceKey=" +
                                    OrbCommon::QueryValueEncode(key) + u"&updateDate=" + OrbCommon::UrlEncode(date));
  if (!request.Session()) return 0;
  request.Session()->AddHeader(u"Content-Type", u"application/json;charset=utf-8");
  if (!Exchange(request, "CQuilletServerManager::SetModifyTime")) return 0;
  Json::Value reply;
  if (!ParseReply(request, reply)) return 0;
  return ReplyCode(reply, "CQuilletServerManager::SetModifyTime", true) == 0 ? 1 : 0;
}
