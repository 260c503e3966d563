// The attempt loop of RequestThread, the mapping of its outcome to a status,
// and its timing log.
#include <curl/curl.h>

#include <cstring>

#include "upgrader/StringUtil.h"
#include "upgrader/httpclient/CookieStore.h"
#include "upgrader/httpclient/CostLogLimit.h"
#include "upgrader/httpclient/FormatString.h"
#include "upgrader/httpclient/HttpConnection.h"
#include "upgrader/httpclient/HttpConnectionManager.h"
#include "upgrader/httpclient/HttpHead.h"
#include "upgrader/httpclient/LocalAddressNotice.h"
#include "upgrader/httpclient/RangeController.h"
#include "upgrader/httpclient/RequestFile.h"
#include "upgrader/httpclient/RequestThread.h"
#include "upgrader/httpclient/ResponseHandler.h"
#include "upgrader/httpclient/ResponseHeaderCallback.h"

// Runs the transfer until it succeeds, is cancelled, or WaitBeforeRetry or PrepareRetry declines
// another attempt, then hands the last curl code to CheckResult exactly once. Headers and body are
// emptied before each attempt, so a retry never mixes its reply with that of a failed one. Without
// a handle no attempt is made, and CheckResult still runs to report the end.
void RequestThread::Execute() {
  CURL* handle = m_connection ? m_connection->GetHandle() : nullptr;
  int last = 0;
  bool notFirst = false, immediate = false;
  if (handle != nullptr) {
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(m_headerLock);
        m_responseHeaders.clear();
      }
      m_body.clear();
      // A timeout before any TLS handshake time was recorded doubles the connect limit for the
      // next attempt: 3 seconds becomes 6, then 12. The 0 lets SetTimeouts pick the total again.
      if (last == CURLE_OPERATION_TIMEDOUT && immediate) SetTimeouts(handle, 0, 2 * m_request->connectTimeout);
      // Each attempt starts on the request's own URL, headers and cookie.
      if (notFirst) {
        // PerformFollowing may have left a redirect's URL and the reduced header list on the
        // handle.
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, m_headerList);
        curl_easy_setopt(handle, CURLOPT_URL, m_request->url.c_str());
      }
      StampAttempt();
      // Cleared so that CheckResult cannot append the text of an earlier attempt to the error
      // message.
      m_request->errorBuffer[0] = '\0';
      last = PerformFollowing(handle);
      immediate = false;
      // LogTiming gives 0 when no handshake time was recorded and -1 when it could not log, so
      // without a handler a timeout never counts as immediate.
      if (!m_cancelled.load()) immediate = LogTiming(handle, notFirst) == 0 && last == CURLE_OPERATION_TIMEDOUT;
      notFirst = true;
      if (last == CURLE_OK) break;
      // The cancel flag is read on both sides of the wait, because Cancel can arrive while the
      // thread waits and no new attempt may start then.
      if (m_cancelled.load() || !m_request->WaitBeforeRetry(last, immediate) || m_cancelled.load() ||
          !PrepareRetry(handle)) {
        break;
      }
    }
  }
  CheckResult(last);
}

// Turns the curl code and the HTTP code into the final status, publishes the texts, gives the
// connection back and reports the end. Everything read from the curl handle must be read before
// ReleaseConnection. Without a handle that whole part is skipped, and only cancellation, the file
// and the indicator are dealt with.
void RequestThread::CheckResult(int code) {
  CURL* handle = m_connection ? m_connection->GetHandle() : nullptr;
  RequestStatus status = m_status.load();
  if (m_request && handle != nullptr) {
    // Caches the final URL while m_handle is still set; after the release further down,
    // GetEffectiveUrl can only return this copy.
    GetEffectiveUrl();
    std::string message, responseText, errorText;
    long http = 0;
    const bool haveCode = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &http) == CURLE_OK;
    if (!haveCode) http = 0;
    bool setError = true;
    if (code == CURLE_OK) {
      long version = 0;
      if (curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version) != CURLE_OK || version < CURL_HTTP_VERSION_2_0) {
        m_connection->SetReusable(false);  // only HTTP/2 connections are pooled for reuse
      }
      // PerformFollowing has already followed the redirects, so a 3xx code seen here came without
      // a redirect target, as a 304 does, and counts as a success.
      if (haveCode && http >= 200 && http <= 399) {
        responseText = m_body;
        status = RequestStatus::Succeeded;
        setError = false;
        if (m_request->uploadFile.empty()) {
          if (!m_request->downloadFile.empty() && m_file) {
            // A request for headers only has no body to measure, so the size check is skipped and
            // the status says that nothing was transferred.
            if (m_request->headerCallback && m_request->headerCallback->IsHeadersOnly()) {
              status = RequestStatus::NotTransferred;
            } else if (std::string sizeText; !CheckDownloadSize(handle, sizeText)) {
              message = sizeText;
              setError = true;
              status = RequestStatus::Incomplete;
              m_file->resumable = false;
            }
          }
        } else {
          // A failed query counts as 0 bytes sent, which makes any non-empty file incomplete. With
          // a file of 1000 bytes and 600 uploaded, the request ends as Incomplete even though the
          // server answered with a success code.
          curl_off_t uploaded = 0;
          if (curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &uploaded) != CURLE_OK) uploaded = 0;
          const std::int64_t total = GetFileSize(m_request->uploadFile);
          if (uploaded < total) {
            status = RequestStatus::Incomplete;
            message = FormatString("File is not uploaded:Total size[%lld], uploaded size[%lld]",
                                   static_cast<long long>(total), static_cast<long long>(uploaded));
            setError = true;
          }
        }
      } else {
        if (http == 416) {
          // A resumed download can ask for bytes past the end because it already has them all.
          // IsCompleteAtResumeOffset tells that case, a success without error text, from a range
          // that really does not fit.
          status = IsCompleteAtResumeOffset() ? RequestStatus::Succeeded : RequestStatus::RangeNotSatisfiable;
        } else if (http == 404) {
          status = RequestStatus::NotFound;
        } else if (http == 423) {
          status = RequestStatus::Locked;
        } else if (http == 401) {
          status = RequestStatus::Unauthorized;
        } else {
          status = RequestStatus::Failed;
        }
        if (status == RequestStatus::Succeeded) {
          setError = false;
        } else if (m_file && !m_file->workingPath.empty()) {
          // A ranged reply's error text stayed in memory: the file, which
          // other ranges may share, is neither read back nor closed.
          const std::string content = m_request->rangeController ? m_body : m_file->ReadContent();
          // The code stands in front of the content so that it survives the cut to 511.
          message = CutUtf8(FormatString(" http_code=[%d], response: ", static_cast<int>(http)) + content, 511);
          responseText = content;
          m_file->resumable = false;
        } else {
          responseText = m_body;
          message = m_body.empty()
                        ? FormatString("Curl return ok but http request failed, http_code[%d]", static_cast<int>(http))
                        : CutUtf8(m_body + FormatString("\n http_code=[%d]", static_cast<int>(http)), 511);
        }
      }
    } else {
      message = FormatString("curl perform failed,code = [%d] retry left times = [%d] , %s, ", code,
                             m_request->retriesLeft, curl_easy_strerror(static_cast<CURLcode>(code)));
      if (haveCode) message += FormatString("\nhttp_code = [%d]", static_cast<int>(http));
      // The length is bounded by the buffer's size, so the read stays inside it even without a
      // terminator. The text may come from libcurl or from PerformFollowing, which writes its
      // refusal of a redirect here.
      const std::size_t length = strnlen(m_request->errorBuffer, sizeof m_request->errorBuffer);
      if (length > 0) {
        message += FormatString("\nCURL error buffer: %s", std::string(m_request->errorBuffer, length).c_str());
      }
      message = CutUtf8(message, 511);
      if (code == CURLE_RANGE_ERROR) {
        status = RequestStatus::RangeNotSatisfiable;
      } else if (code == CURLE_OPERATION_TIMEDOUT) {
        // A timeout is judged by what arrived: a request without a download file is TimedOut,
        // while a download is measured and becomes either Succeeded or Incomplete.
        if (m_request->downloadFile.empty()) {
          status = RequestStatus::TimedOut;
        } else if (std::string sizeText; CheckDownloadSize(handle, sizeText)) {
          status = RequestStatus::Succeeded;  // every byte arrived before the time ran out
        } else {
          status = RequestStatus::Incomplete;
          message = sizeText;
        }
      } else {
        status = RequestStatus::Failed;
      }
      responseText = m_body;
    }
    // A download that was complete when it timed out keeps the curl message as its error text
    // although its status is Succeeded.
    if (setError || code != CURLE_OK) errorText = message;
    char* address = nullptr;
    if (m_request->notifyLocalAddress && curl_easy_getinfo(handle, CURLINFO_LOCAL_IP, &address) == CURLE_OK &&
        address != nullptr) {
      NotifyLocalAddress(address, m_request->url);
    }
    address = nullptr;
    {
      // The text getters take the same lock, so a reader on another thread sees the response and
      // error texts of one outcome together. The address is copied here because libcurl owns the
      // string behind the pointer.
      std::lock_guard<std::mutex> guard(m_textLock);
      m_responseText = responseText;
      m_errorText = errorText;
      if (curl_easy_getinfo(handle, CURLINFO_PRIMARY_IP, &address) == CURLE_OK && address != nullptr) {
        m_serverAddress = address;
      }
    }
    if (status == RequestStatus::Succeeded && m_request->useCookieEngine) {
      curl_slist* cookies = nullptr;
      if (curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &cookies) == CURLE_OK && cookies != nullptr) {
        ImportCookieList(cookies);
      }
    }
    // Only a managed request that succeeded can leave its connection reusable; the HTTP version
    // check above may already have ruled that out.
    if (status != RequestStatus::Succeeded || !m_managed) m_connection->SetReusable(false);
    // Cleared before the release so that GetEffectiveUrl does not query a handle that may already
    // serve another request.
    m_handle = nullptr;
    if (m_connectionManager) m_connectionManager->ReleaseConnection(m_connection);
    m_connection.reset();
  }
  // Cancellation overrides every other outcome, even a finished transfer. The order below matters:
  // the file is finished first, then the status is published, and the indicator is told last, when
  // both are settled.
  if (m_cancelled.load()) status = RequestStatus::Cancelled;
  if (m_file) m_file->Finish(status);
  m_status.store(status);
  if (m_indicator != nullptr) {
    if (std::shared_ptr<RequestThread> self = m_finishing.lock()) m_indicator->OnRequestFinished(self);
  }
}

// Logs the cost of one attempt and returns its TLS handshake time in microseconds, or -1 without a
// handle or handler. The figures belong to the last curl_easy_perform, so after redirects they
// cover the final hop alone.
std::int64_t RequestThread::LogTiming(CURL* handle, bool notFirst) {
  if (handle == nullptr || !m_handler) return -1;
  curl_off_t total = 0, appConnect = 0;
  curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &total);
  if (curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &appConnect) != CURLE_OK) appConnect = 0;
  // Slow means a handshake of at least 500000 microseconds, none recorded, or a total above
  // 5000000. A handshake of 600000 with a total of 900000 is therefore slow.
  const bool slow = appConnect > 499999 || appConnect == 0 || total > 5000000;
  std::string text;
  auto line = [&text](const std::string& entry) { text += entry + "\n"; };
  // File transfers are logged whatever they cost. For the others ShouldLogCostWarning is asked
  // only once the request proved slow, so fast ones never reach it.
  if (m_file) {
    line("File " + m_file->targetPath + " connection cost " + std::to_string(appConnect) +
         (m_file->writeMode ? " microsecond, download cost " : " microsecond, upload cost ") + std::to_string(total) +
         " microsecond");
  } else if (slow && ShouldLogCostWarning()) {
    const HttpHead& request = *m_request;
    line("Client request id: " + request.requestId);
    if (request.applyTimeouts) {
      line("request transfer timeout limit: " + std::to_string(request.transferTimeout) + " second.");
      line("request connect timeout limit: " + std::to_string(request.connectTimeout) + " second.");
    }
    // URL, method and post data are written for the first attempt only; entries of later attempts
    // are tied to it by the request id.
    if (!notFirst) {
      line("Http request cost reach warning threshold - app connection[500000 microsecond] - total cost[5000000 "
           "microsecond]");
      line("Client request: " + (request.urlMask ? request.urlMask(request.url) : request.url));
      line("request type: " + std::to_string(static_cast<int>(request.method)));
      if (!request.postData.empty()) {
        line("request post data: " + (request.postDataMask ? request.postDataMask(request.postData) : request.postData));
      }
    }
    line("request total cost time: " + std::to_string(total) + " microsecond");
    curl_off_t figure = 0;
    // libcurl counts these times from the start of the transfer, not from the previous step: a DNS
    // time of 20000 and a connect time of 50000 mean that connecting itself took 30000.
    if (curl_easy_getinfo(handle, CURLINFO_NAMELOOKUP_TIME_T, &figure) == CURLE_OK) {
      line("request dns time: " + std::to_string(figure) + " microseconds");
    }
    if (curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &figure) == CURLE_OK) {
      line("request connect time: " + std::to_string(figure) + " microseconds");
    }
    line("request app connection time: " + std::to_string(appConnect) + " microseconds");
    if (curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &figure) == CURLE_OK) {
      line("request pretransfer time: " + std::to_string(figure) + " microseconds");
    }
    if (curl_easy_getinfo(handle, CURLINFO_STARTTRANSFER_TIME_T, &figure) == CURLE_OK) {
      line("request start transfer time: " + std::to_string(figure) + " microseconds");
    }
    if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_TIME_T, &figure) == CURLE_OK) {
      line("request redirect time: " + std::to_string(figure) + " microseconds");
    }
  }
  // The handler is called even if nothing was worth a line; the text is then empty.
  m_handler->Log(text);
  return appConnect;
}

// Lists the headers one per line, with dots in place of each cookie value so that session data
// stays out of the text. The lock is held throughout because the transfer thread may be adding
// headers.
std::string RequestThread::FormatResponseHeaders() const {
  std::lock_guard<std::mutex> guard(m_headerLock);
  std::string text;
  for (const auto& [name, value] : m_responseHeaders) {
    text += name + " : " + (StringUtil::EqualsNoCase(name, "set-cookie") ? std::string("......") : value) + "\n";
  }
  return text;
}
