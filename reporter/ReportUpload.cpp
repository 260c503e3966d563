// The report server's notices and the uploads into its WebDAV store.
#include <json/json.h>

#include <functional>
#include <string>

#include "OrbCommon/CStringUtil.h"
#include "OrbCommon/JsonUtil.h"
#include "OrbNetwork/HTTPSession.h"
#include "Platform/Text/CodePage.h"
#include "reporter/OrbReporterApp.h"
#include "reporter/ReportFiles.h"
#include "reporter/ReportLog.h"
#include "reporter/UrlQuery.h"

namespace {

// Keeps a request that never started apart from one that was answered. "started" begins as 1 so
// that a missing session already reads as a failed start.
struct Outcome {
  DWORD started = 1;  // 0 when the request was under way
  DWORD status = 0;   // the status of a completed response, else 0
  std::string body;
};

// One request through the application's pool and manager; the engine's
// connect and idle time-outs end a request that stalls.
Outcome Send(COrbReporterApp& app, const CString& url, OrbNetwork::CHTTPSessionResult& result,
             const std::function<void(OrbNetwork::CHTTPSession&)>& prepare) {
  Outcome outcome;
  const CStringA target = OrbCommon::WideToAnsi(url);
  auto* session = static_cast<OrbNetwork::CHTTPSession*>(app.m_sessionPool.GetAvailableSession(target));
  if (!session) return outcome;
  // The session keeps the address of the caller's result, so that object has to outlive the
  // request; the wait below sees to it. "prepare" runs after the URL is set and before the request
  // starts, since it may set the method, the credentials or the file.
  session->m_pResult = &result;
  session->SetURL(target);
  prepare(*session);
  outcome.started = app.m_networkManager.Request(session);
  if (outcome.started != 0) return outcome;
  // INFINITE becomes -1 as an int.
  outcome.status = result.Wait(static_cast<int>(INFINITE));
  // The body is copied by its length, so the outcome stays valid when the caller uses the result
  // object again.
  if (const char* body = result.GetBody(); body && result.GetBodyLength() > 0)
    outcome.body.assign(body, static_cast<std::size_t>(result.GetBodyLength()));
  return outcome;
}

// The 0 of a response that never completed and a redirect such as 302 both count as failure.
bool Succeeded(const Outcome& o) { return o.started == 0 && o.status >= 200 && o.status <= 299; }

// "result" true, or a number other than 0.
bool WantsUpload(const Json::Value& reply) {
  // The caller must pass a JSON object, as looking up a key in a number or string is an error in
  // JsonCpp. A missing "result" reads as null and gives false, and so does the text "true".
  const Json::Value& result = reply["result"];
  if (result.isBool()) return result.asBool();
  if (result.isIntegral()) return result.asLargestInt() != 0;
  if (result.isDouble()) return result.asDouble() != 0;
  return false;
}

}  // namespace

CString COrbReporterApp::StoreOrigin() const {
  CString origin;
  // The port is written out in every case. OrbRUploadFile compares addresses with this text, so
  // one that leaves the port out does not count as the store's.
  origin.Format(u"https://%s:%u", m_settings.reportServerHost.GetString(), m_settings.reportStorePort);
  return origin;
}

CString COrbReporterApp::BuildReportApiUrl(const CString& api, const CString& programFileName, const CString& offset,
                                           const CString& dumpType) const {
  CString url;
  // The arguments follow the order of the format string, not that of the parameters. The temporary
  // strings live until the call ends, so their pointers stay valid while Format reads them.
  url.Format(u"https://%s:%u/api/%s?offset=%s&osver=%s&appver=%s&type=%s&filename=%s",
             m_settings.reportServerHost.GetString(), m_settings.reportApiPort, api.GetString(),
             QueryValue(offset).GetString(), QueryValue(m_strOsVersion).GetString(),
             QueryValue(m_strAppVersion).GetString(), QueryValue(dumpType).GetString(),
             QueryValue(programFileName).GetString());
  return url;
}

CString COrbReporterApp::BuildUserApiUrl(const CString& api, const CString& userName) const {
  CString url;
  url.Format(u"https://%s:%u/api/%s?username=%s", m_settings.reportServerHost.GetString(), m_settings.reportApiPort,
             api.GetString(), QueryValue(userName).GetString());
  return url;
}

// A failed request, an unreadable reply and a plain "no" all give an empty string, which the
// callers take as nothing to upload.
CString COrbReporterApp::AskForUpload(const CString& noticeUrl) {
  OrbNetwork::CHTTPSessionResult result;
  const Outcome notice = Send(*this, noticeUrl, result, [](OrbNetwork::CHTTPSession&) {});
  if (!Succeeded(notice) || notice.body.empty()) return CString();
  Json::Value reply;
  if (!OrbCommon::ParseJson(notice.body.data(), static_cast<int>(notice.body.size()), &reply, nullptr)) return CString();
  if (!reply.isObject() || !WantsUpload(reply)) return CString();
  const Json::Value& url = reply["url"];
  if (!url.isString()) return CString();
  return OrbCommon::Utf8ToWide(CStringA(url.asString().c_str()));
}

// Runs in three steps: ask, upload, confirm. The confirmation is sent only after a successful
// upload, and its own outcome is not looked at; m_nResult is left alone throughout.
void COrbReporterApp::ReportCrashDump(const CString& programFileName, const CString& offset, const CString& dumpType) {
  const CString url = AskForUpload(BuildReportApiUrl(u"CoreDumpApi", programFileName, offset, dumpType));
  if (url.IsEmpty()) return;
  if (!UploadDumpData(*this, programFileName, url)) return;
  OrbNetwork::CHTTPSessionResult result;
  Send(*this, BuildReportApiUrl(u"UploadSuccessApi", programFileName, offset, dumpType), result,
       [](OrbNetwork::CHTTPSession&) {});
}

void COrbReporterApp::ReportUserLogs(const CString& userName, const CString& productFolder) {
  const CString url = AskForUpload(BuildUserApiUrl(u"SFOLogApi", userName));
  if (url.IsEmpty()) return;
  if (!UploadLogData(*this, url, productFolder)) {
    // Only a wanted upload that failed changes the program's result; a server that asks for
    // nothing leaves it as it was.
    m_nResult = 1;
    return;
  }
  OrbNetwork::CHTTPSessionResult result;
  Send(*this, BuildUserApiUrl(u"LogUploadSuccessApi", userName), result, [](OrbNetwork::CHTTPSession&) {});
}

bool COrbReporterApp::OrbRUploadFile(const CString& filePath, const CString& uploadUrl) {
  // The store's credentials go to the store alone.
  const CString origin = StoreOrigin() + u"/";
  if (uploadUrl.GetLength() <= origin.GetLength() || uploadUrl.Left(origin.GetLength()).CompareNoCase(origin) != 0) {
    ReportLog::Error(u"[OrbRUploadFile] Not the report store: " + uploadUrl);
    return false;
  }
  const int slash = uploadUrl.ReverseFind(u'/');
  const CString collection = slash >= 0 && slash != uploadUrl.GetLength() - 1 ? uploadUrl.Left(slash) : CString();
  OrbNetwork::CHTTPSessionResult result;
  const CString user = m_settings.reportStoreUser;
  const CString password = m_settings.reportStorePassword;
  // WebDAV refuses a PUT into a collection that does not exist, so MKCOL has to come first.
  const Outcome mkcol = Send(*this, collection, result, [&](OrbNetwork::CHTTPSession& s) {
    s.SetBasicAuthorization(user, password);
    s.SetMethod("MKCOL");
  });
  // Only a request that could not start ends the upload here. The status is not tested, because a
  // store answers MKCOL with 405 when the collection already exists; the PUT's status decides.
  if (mkcol.started != 0) {
    CString line;
    line.Format(u"[OrbRUploadFile] SetMKCOL Failed (%u)", mkcol.started);
    ReportLog::Error(line);
    return false;
  }
  const Outcome put = Send(*this, uploadUrl, result, [&](OrbNetwork::CHTTPSession& s) {
    s.SetBasicAuthorization(user, password);
    s.SetPutFile(filePath);
  });
  if (put.started != 0) {
    CString line;
    line.Format(u"[OrbRUploadFile] SetPUT Failed (%u)", put.started);
    ReportLog::Error(line);
    return false;
  }
  if (Succeeded(put)) return true;
  CString line;
  // A status of 0 in this line means that no response was completed.
  line.Format(u"[OrbRUploadFile] GetStatusCode (%u)", put.status);
  ReportLog::Error(line);
  return false;
}
