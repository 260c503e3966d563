/*
 * Ends a partial upload that CQuilletServerManager started: the base session finishes the
 * transfer, then the service's JSON reply decides the result and yields the new file's key for the
 * manager. The manager's count of uploads in flight is lowered once for a marked session, either
 * in Finish or in the destructor. The manager is held by plain pointer and has to outlive the
 * session.
 */
#include "NuExplorer/QUILLET/QuilletUploadSession.h"

#include <json/json.h>

#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/ServerLastError.h"
#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/JsonUtil.h"
#include "OrbCommon/LegacyLog.h"

CQuilletUploadSession::CQuilletUploadSession(CString clientPath, OrbNetwork::CSessionPool* pool, const CString& url,
                                             CQuilletServerManager* manager)
    : CPartialUploadHttpSession(std::move(clientPath), pool, url), m_pManager(manager) {}

CQuilletUploadSession::~CQuilletUploadSession() { EndInFlight(); }

// The flag is cleared first, so the destructor's call after Finish does not lower the count a
// second time.
void CQuilletUploadSession::EndInFlight() {
  if (!m_bInFlight) return;
  m_bInFlight = false;
  if (m_pManager) m_pManager->EndUpload();
}

int CQuilletUploadSession::Finish() {
  const int base = CPartialUploadHttpSession::Finish();
  // The reply has been read (or the wait ended): no longer in flight.
  EndInFlight();
  if (base != 0) return base;
  Json::Value reply;
  const char* body = result.GetBody();
  const INT64 length = result.GetBodyLength();
  CStringA errors;
  // ParseJson takes an int length, so a longer body is refused rather than cut by the cast.
  if (!body || length <= 0 || length > INT32_MAX ||
      !OrbCommon::ParseJson(body, static_cast<int>(length), &reply, &errors) || !reply.isObject()) {
    OrbCommon::WriteLogText(u"Error", u"JSon Parsing fails!");
    return static_cast<int>(kServerReplyNotJson);
  }
  const Json::Value& code = reply["code"];
  // A missing or non-integral code reads as 0, which counts as accepted.
  const int value = code.isIntegral() ? code.asInt() : 0;
  if (value != 0) {
    const Json::Value& message = reply["message"];
    OrbCommon::WriteLog(u"Error", u"Response fails: %d, %s, %s in %s %d", value,
                        OrbCommon::Utf8ToWide(message.isString() ? message.asCString() : "").GetString(),
                        u"CQuilletUploadSession::Finish", u"QuilletUploadSession.cpp", __LINE__);
    if (m_pManager) m_pManager->AlertResponseFail(1, value);
    return value;
  }
  const Json::Value& key = reply["result"]["resourceKey"];
  const CString resourceKey = key.isString() ? OrbCommon::Utf8ToWide(key.asCString()) : CString();
  // A reply without a key still counts as a finished upload; only the path's key is not recorded.
  if (!resourceKey.IsEmpty() && m_pManager) m_pManager->SetIDToPath(clientPath, 0, resourceKey);
  return 0;
}
