// The server's clock and the path restriction of the company drive.
#include <json/json.h>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/ApiPathTable.h"
#include "NuExplorer/DriveService/DriveRequest.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbLog/OrbLog.h"

// Gives the server's time in whole seconds. Every failure, from opening the request to a missing
// member, returns 0, so a caller must treat 0 as no time.
INT64 KelmoDriveServerManager::GetServerTime(CAPIParameter* /*parameter*/) {
  OrbCommon::CScopeTimer timer(u"GET", u"KelmoDriveServerManager::GetServerTime");
  SetServerLastError(0);
  CString url;
  // The joined host text is a temporary that lives until the end of this statement, long enough
  // for Format to read its pointer.
  url.Format(GetApiPathTemplate(SERVER_TIME), (u"https://" + m_pServerMode->apiHost).GetString());
  DriveRequest request;
  if (!OpenRequest(request, AppendServiceParam(url))) return 0;
  if (!request.Send()) return 0;
  OrbNetwork::CHTTPSessionResult& result = request.Result();
  if (!CheckNewApiResultPassed(result, "KelmoDriveServerManager::GetServerTime", __FILE__, __LINE__)) return 0;
  Json::Value reply;
  if (!CheckParseJsonPassed(result.GetBody(), static_cast<int>(result.GetBodyLength()), reply)) return 0;
  const Json::Value* millis = reply.isObject() ? reply.find("currentTimeInMillis", "currentTimeInMillis" + 19) : nullptr;
  // Integers, unsigned ones up to the signed limit and integral reals.
  if (millis && millis->isInt64()) return millis->asInt64() / 1000;
  OrbLogger(u"GetServerTime").Error("failed get with ServerTime");
  return 0;
}

// Answers 0 for every path without asking the server.
int KelmoDriveServerManager::GetPathRestriction(CString /*path*/) { return 0; }
