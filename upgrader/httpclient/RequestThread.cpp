/*
 * Prepares one HTTP request, runs its single transfers and receives libcurl's callbacks. Create
 * registers the object under its id; run calls Prepare, which sets up the file, the connection and
 * the curl options, and then Execute, whose attempts go through PerformFollowing. The callbacks
 * get only the id, look the object up in the registry and abort when it is gone or cancelled.
 * Cancel can come from another thread, so it works through a flag that the callbacks and the loops
 * check, while headers, texts and the header hook each have their own lock.
 */
#include "upgrader/httpclient/RequestThread.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/CrtStat.h"
#include "upgrader/StringUtil.h"
#include "upgrader/httpclient/CookieStore.h"
#include "upgrader/httpclient/HttpClock.h"
#include "upgrader/httpclient/HttpConnection.h"
#include "upgrader/httpclient/HttpConnectionManager.h"
#include "upgrader/httpclient/HttpHead.h"
#include "upgrader/httpclient/HttpSettings.h"
#include "upgrader/httpclient/RequestFile.h"
#include "upgrader/httpclient/RequestRegistry.h"
#include "upgrader/httpclient/ResponseHandler.h"
#include "upgrader/httpclient/ResponseHeaderCallback.h"
#include "upgrader/httpclient/ResponseHeaderLine.h"
#include "upgrader/httpclient/ServerClock.h"
#include "upgrader/httpclient/TrustedHost.h"
#include "upgrader/httpclient/UrlEncoding.h"
#include "upgrader/httpclient/UrlScopeKey.h"

namespace {

// libcurl ends a transfer when a data callback returns a count other than the one it was given,
// and no real chunk has this length.
constexpr std::size_t kAbort = static_cast<std::size_t>(-1);
constexpr int kFixedOcn = 17;

// The id itself travels as the pointer value and must never be dereferenced. It has to fit into a
// pointer, and 0 stands for no id, since the registry counts from 1.
void* IdData(std::uint64_t id) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(id)); }
std::uint64_t DataId(void* data) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data)); }

}  // namespace

// Registration happens here and not in the constructor because the registry takes a shared_ptr,
// which exists only once make_shared has returned. The status is set first, so whoever finds the
// object by its id sees it as Created.
std::shared_ptr<RequestThread> RequestThread::Create(std::shared_ptr<HttpConnectionManager> manager,
                                                     std::shared_ptr<HttpHead> request,
                                                     std::shared_ptr<IResponseHandler> handler,
                                                     IRequestProgressIndicator* indicator, int progressMode,
                                                     bool managed) {
  auto worker = std::make_shared<RequestThread>(std::move(manager), std::move(request), std::move(handler), indicator,
                                                progressMode, managed);
  worker->SetStatus(RequestStatus::Created);
  RequestRegistry::Add(worker);
  return worker;
}

// The id is fixed for the object's lifetime. If the registry does not exist yet it is 0, and the
// callbacks then abort every transfer of this request.
RequestThread::RequestThread(std::shared_ptr<HttpConnectionManager> manager, std::shared_ptr<HttpHead> request,
                             std::shared_ptr<IResponseHandler> handler, IRequestProgressIndicator* indicator,
                             int progressMode, bool managed)
    : m_connectionManager(std::move(manager)),
      m_managed(managed),
      m_indicator(indicator),
      m_request(std::move(request)),
      m_progressMode(progressMode),
      m_handler(std::move(handler)),
      m_id(RequestRegistry::NextId()) {}

// libcurl uses header lists without copying them, so both must outlive every transfer and are
// freed only here.
RequestThread::~RequestThread() {
  if (m_headerList != nullptr) curl_slist_free_all(m_headerList);
  if (m_foreignHeaderList != nullptr) curl_slist_free_all(m_foreignHeaderList);
  RequestRegistry::Remove(m_id);
}

// The end reaches the indicator by one of two ways: through CheckResult after Execute, or directly
// below when Prepare failed and no transfer took place.
void RequestThread::run() {
  if (Prepare()) {
    Execute();
    return;
  }
  // The more precise status given to ReportPrepareFailure goes to the handler only. A file
  // failure, for example, reaches OnError as FilePrepareFailed, while m_status reads
  // PrepareFailed.
  m_status.store(m_cancelled.load() ? RequestStatus::Cancelled : RequestStatus::PrepareFailed);
  if (m_indicator != nullptr) {
    if (std::shared_ptr<RequestThread> self = m_finishing.lock()) m_indicator->OnRequestFinished(self);
  }
}

bool RequestThread::IsUrgent() const { return m_request && m_request->urgent; }
bool RequestThread::IsBackground() const { return m_request && m_request->background; }

// Stores the text and passes the failure to the handler. The lock is released before the handler
// is called, so the handler can call GetErrorText without a deadlock.
void RequestThread::ReportPrepareFailure(RequestStatus status, const std::string& text) {
  {
    std::lock_guard<std::mutex> guard(m_textLock);
    m_errorText = text;
  }
  if (!m_handler) return;
  if (status == RequestStatus::FilePrepareFailed) m_handler->Log(text);
  // This is the request's one end report: the completion that follows
  // delivers no OnResponse on top of it.
  m_endReported = true;
  m_handler->OnError(status, text);
}

// Gets everything ready for Execute and returns false if any step fails. The file comes before the
// connection, so a file that cannot be prepared does not take a connection. If both file names are
// set, the download wins.
bool RequestThread::Prepare() {
  // Cancel wakes a waiting header hook only while the status is Running, so this has to be set
  // before any transfer starts.
  m_status.store(RequestStatus::Running);
  // A weak reference, so the object does not keep itself alive; if all owners are gone at the end,
  // the indicator is not called.
  m_finishing = weak_from_this();
  if (!m_request) {
    ReportPrepareFailure(RequestStatus::ConnectionFailed, "Cannot get connection or failed to create curl handler.");
    return false;
  }
  HttpHead& request = *m_request;
  // Changed in the request itself, so that retries and the origin check of redirects use the same
  // URL: "?q=a b" becomes "?q=a+b".
  StringUtil::ReplaceAllInPlace(request.url, " ", "+");
  request.startTime = HttpClock::UnixSeconds();
  // A header hook without a download file keeps the body in memory.
  if (!request.downloadFile.empty()) {
    if (!PrepareDownloadFile()) return false;
  } else if (!request.uploadFile.empty()) {
    if (!PrepareUploadFile()) return false;
  }
  if (m_connectionManager) m_connection = m_connectionManager->GetConnection(m_request, UseExclusiveConnection());
  if (m_connection && m_connection->GetHandle() != nullptr) {
    m_handle = m_connection->GetHandle();
    // A file that is not in write mode is the source of an upload.
    const bool upload = m_file && !m_file->writeMode;
    // Overall time limits are applied here only to requests without a file, since a large file may
    // rightly take long. The low-speed rule in ApplyOptions still ends a file transfer that
    // stalls.
    return ApplyOptions(m_connection->GetHandle(), m_request, upload, true, m_progressMode,
                        !m_file && request.applyTimeouts);
  }
  ReportPrepareFailure(RequestStatus::ConnectionFailed, "Cannot get connection or failed to create curl handler.");
  return false;
}

// Builds a list that the caller must free. Without ownHeaders it holds just the User-Agent and, if
// hostKey is set, the Host, and the request stays untouched. With ownHeaders the function also
// changes the request, because it gathers the extra headers in request->headers.
curl_slist* RequestThread::BuildHeaderList(const std::shared_ptr<HttpHead>& request, bool ownHeaders,
                                           const std::string& hostKey) {
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& entry) {
    // On failure curl_slist_append returns null and leaves the old list intact. Keeping the old
    // pointer loses one header instead of the whole list.
    if (curl_slist* grown = curl_slist_append(list, entry.c_str())) list = grown;
  };
  if (!hostKey.empty()) add("Host: " + UrlScopeKey(hostKey, false, 0));
  add("User-Agent: " + GetHttpSettings().userAgent);
  if (!ownHeaders) return list;
  add("X-Request-Id: " + request->requestId);
  add("x-ocn: " + std::to_string(kFixedOcn));
  // A header without a value removes the one libcurl would add, so an upload does not wait for a
  // "100 Continue" reply.
  if (!request->uploadFile.empty()) add("Expect:");
  if (request->bodyHeaders.empty()) {
    add("Accept-Encoding: gzip");
    add("Content-Type: application/x-www-form-urlencoded");
    add("charsets: utf-8");
    add("Device-Language: " + GetHttpSettings().deviceLanguage);
  } else {
    // Body headers replace the defaults above. They move into request->headers so that the loop
    // below splits them too, and are cleared so that they cannot be appended twice.
    request->headers += request->bodyHeaders;
    request->bodyHeaders.clear();
  }
  if (request->headerCallback) {
    const std::string extra = request->headerCallback->GetExtraHeaders();
    if (!extra.empty()) request->headers += extra;
  }
  std::size_t start = 0;
  const std::string& headers = request->headers;
  // Each line becomes one entry, and empty lines are dropped. In "A: 1\r\nB: 2" the first break is
  // at 5, which gives "A: 1" and a new start at 6; the rest has no break, so end becomes the size,
  // 10, and start 11 ends the loop. Leaving end at npos would wrap start back to 0.
  while (start < headers.size()) {
    std::size_t end = headers.find('\n', start);
    if (end == std::string::npos) end = headers.size();
    std::string piece = headers.substr(start, end - start);
    piece = StringUtil::ReplaceAll(StringUtil::ReplaceAll(piece, "\r", ""), "\n", "");
    if (!piece.empty()) add(piece);
    start = end + 1;
  }
  return list;
}

// Puts the whole request on the handle. It returns false without a handle or request; otherwise
// the answer of SelectRange decides whether Prepare succeeds. The handle keeps pointers to the
// header lists, the error buffer and the post data, so these must stay in place until the transfer
// ends.
bool RequestThread::ApplyOptions(CURL* handle, const std::shared_ptr<HttpHead>& request, bool withRead,
                                 bool withWrite, int progressMode, bool applyTimeouts) {
  if (handle == nullptr || !request) return false;
  const HttpSettings& settings = GetHttpSettings();
  // A host outside the configured suffixes gets neither the request's own headers nor its cookies.
  const bool external = IsExternalHost(request);
  m_ownHeaders = !external;
  m_headerList = BuildHeaderList(request, m_ownHeaders, request->hostKey);
  // Hops to another origin carry only the User-Agent (libcurl writes Host).
  m_foreignHeaderList = BuildHeaderList(request, false, std::string());
  void* id = IdData(m_id);

  curl_easy_setopt(handle, CURLOPT_URL, request->url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, m_headerList);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, request->errorBuffer);
  if (applyTimeouts) SetTimeouts(handle, 0, 0);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, 120L);
  // The option, unlike a bare header, makes libcurl unpack the reply, so the write callbacks
  // receive plain data.
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
  // Both branches set all three options, so the outcome does not depend on what the handle held
  // before.
  if (request->useHttp2) {
    curl_easy_setopt(handle, CURLOPT_SSL_ENABLE_ALPN, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_ENABLE_NPN, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2_0));
  } else {
    curl_easy_setopt(handle, CURLOPT_SSL_ENABLE_ALPN, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_ENABLE_NPN, 0L);
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  }
  // Less than 1 byte per second for 120 seconds ends the transfer with the timeout code. For file
  // transfers, which start without a total limit, this is what catches a stall.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 120L);
  if (request->useCookieEngine) curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
  // The cookies come from one source: the header built by BuildCookieHeader or, with useCookieJar,
  // libcurl's own jar file.
  if (!external && !request->useCookieJar) {
    std::string cookie;
    if (BuildCookieHeader(cookie)) curl_easy_setopt(handle, CURLOPT_COOKIE, cookie.c_str());  // libcurl copies it
  } else if (!external && request->useCookieJar) {
    curl_easy_setopt(handle, CURLOPT_COOKIEJAR, settings.cookieFile.c_str());
  }
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);  // PerformFollowing follows
  if (!settings.proxy.empty()) {
    curl_easy_setopt(handle, CURLOPT_PROXY, settings.proxy.c_str());
    if (!settings.proxyUser.empty()) {
      // libcurl URL-decodes both parts and splits them at the colon, so each is encoded first and
      // the separator stays plain.
      const std::string credentials = UrlEncode(settings.proxyUser) + ":" + UrlEncode(settings.proxyPassword);
      curl_easy_setopt(handle, CURLOPT_PROXYUSERPWD, credentials.c_str());
    }
  }
  if (request->method == HttpMethod::Post) {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
  } else if (request->method == HttpMethod::Put) {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
  } else if (request->method == HttpMethod::Delete) {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
  }
  // For PUT the body goes out through the POST fields, and the custom method set above changes
  // only the verb. The size is given explicitly because the data may contain zero bytes.
  if (request->method == HttpMethod::Post || request->method == HttpMethod::Put) {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->postData.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request->postData.data());
  }
  if (withWrite) {
    const bool toFile = m_file && m_file->writeMode;
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, toFile ? &RequestThread::OnWriteFile : &RequestThread::OnWriteMemory);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, id);
  }
  if (withRead) {
    // In upload mode libcurl pulls the body from OnReadFile instead of the post data. The size set
    // below lets it announce the length in advance.
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(handle, CURLOPT_POST, 0L);
    curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);  // POST 0 made the method GET again
    curl_easy_setopt(handle, CURLOPT_READFUNCTION, &RequestThread::OnReadFile);
    curl_easy_setopt(handle, CURLOPT_READDATA, id);
    curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(GetFileSize(request->uploadFile)));
  }
  if (request->headerCallback && request->headerCallback->IsHeadersOnly()) curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &RequestThread::OnHeaderLine);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, id);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // An unset or empty variable leaves libcurl's default certificate store in place.
  if (const char* caFile = std::getenv("SSL_CERT_FILE"); caFile != nullptr && *caFile != '\0') {
    curl_easy_setopt(handle, CURLOPT_CAINFO, caFile);
  }
  // Keeps libcurl from using signals for its timeouts, which does not work reliably in a process
  // with several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // Installed on every transfer: it also ends a cancelled one.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &RequestThread::OnTransferInfo);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, id);
  (void)progressMode;
  return SelectRange(handle, request);
}

// Sets both limits in seconds; a value of 0 or less means "take it from the request". The values
// chosen are written back, because LogTiming prints them and Execute doubles the connect limit
// from there.
void RequestThread::SetTimeouts(CURL* handle, std::int32_t total, std::int32_t connect) {
  HttpHead& request = *m_request;
  if (total <= 0) {
    // The hook's override comes before the request's own limit, and 15 applies when neither is
    // set.
    total = request.transferTimeout > 0 ? request.transferTimeout : 15;
    if (request.headerCallback && request.headerCallback->timeoutOverride > 0) {
      total = request.headerCallback->timeoutOverride;
    }
    request.transferTimeout = total;
  }
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, static_cast<long>(total));
  if (connect <= 0) connect = request.connectTimeout > 0 ? request.connectTimeout : 3;
  // A connect limit that reaches the total would never fire first, so 0 is set and the total
  // governs. With a total of 15, 12 is kept but 24 becomes 0; the next doubling again yields 0,
  // and the limit restarts at 3.
  const std::int32_t set = connect < total ? connect : 0;
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(set));
  request.connectTimeout = set;
}

void RequestThread::Cancel() {
  // Raised before the status check, so a request that has not started yet still sees it later and
  // ends as Cancelled.
  m_cancelled = true;
  // The transfer ends at its next callback (the transfer-info callback runs
  // at least once a second); a header hook waiting for its decision stops.
  if (!m_request || m_status.load() != RequestStatus::Running) return;
  std::shared_ptr<ResponseHeaderCallback> callback;
  {
    // The lock covers only the copy. The copy keeps the hook alive, and CancelWait runs without
    // the lock held.
    std::lock_guard<std::mutex> guard(m_callbackLock);
    callback = m_request->headerCallback;
  }
  if (callback) callback->CancelWait();
}

// Performs the request and follows redirects itself, so that every target can be checked before
// anything is sent to it. It returns the code of the last transfer or the reason for stopping; a
// 3xx reply without a target is returned as the response.
int RequestThread::PerformFollowing(CURL* handle) {
  const HttpMethod method = m_request->method;
  int hops = 0;
  bool foreign = false;
  for (;;) {
    const int code = curl_easy_perform(handle);
    if (code != CURLE_OK || m_cancelled.load()) return code;
    long http = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &http);
    char* location = nullptr;
    if (http < 300 || http > 399 || curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
        location == nullptr) {
      return code;
    }
    // Copied because the string belongs to the handle and does not survive its next use.
    const std::string target(location);
    if (UrlScheme(target) != "https") {
      // The transfer itself went well, so libcurl left no text; CheckResult adds this one to the
      // error message.
      std::snprintf(m_request->errorBuffer, sizeof m_request->errorBuffer, "redirect to %s refused: not https",
                    UrlScheme(target).c_str());
      return CURLE_UNSUPPORTED_PROTOCOL;
    }
    // Ten redirects are followed, and the eleventh ends the request.
    if (++hops > 10) return CURLE_TOO_MANY_REDIRECTS;
    // A 303 always turns into GET, a 301 or 302 only for a POST; other codes keep method and body.
    // A PUT answered with 303 becomes GET, but with 302 it stays PUT. The custom verb must be
    // cleared, or it would override the GET.
    if (http == 303 || ((http == 301 || http == 302) && method == HttpMethod::Post)) {
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, static_cast<char*>(nullptr));
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    // Compared with the request's own URL, not with the previous hop. Once the chain has left that
    // origin, the reduced headers stay for the rest of the attempt, even if a later hop leads
    // back.
    if (!foreign && !IsSameOrigin(target, m_request->url)) {
      foreign = true;
      curl_easy_setopt(handle, CURLOPT_HTTPHEADER, m_foreignHeaderList);
      curl_easy_setopt(handle, CURLOPT_COOKIE, static_cast<char*>(nullptr));
      curl_easy_setopt(handle, CURLOPT_COOKIEJAR, static_cast<char*>(nullptr));
    }
    curl_easy_setopt(handle, CURLOPT_URL, target.c_str());
    m_body.clear();  // the redirect's own body is not the response
  }
}

// The first URL obtained is kept, so the answer stays available after CheckResult has given the
// handle away. Before that, without a handle, the result is empty.
std::string RequestThread::GetEffectiveUrl() {
  CURL* handle = m_handle.load();
  if (m_effectiveUrl.empty() && handle != nullptr) {
    char* url = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) m_effectiveUrl = url;
  }
  return m_effectiveUrl;
}

// The lookup uses the lower-case form of the name. If the header is absent, value keeps what the
// caller put in.
void RequestThread::GetResponseHeader(const std::string& name, std::string& value) const {
  std::lock_guard<std::mutex> guard(m_headerLock);
  auto it = m_responseHeaders.find(StringUtil::ToLower(name));
  if (it != m_responseHeaders.end()) value = it->second;
}

// Called by OnHeaderLine during the transfer. The lock is dropped before the server clock is
// updated, so that code never runs under it.
void RequestThread::StoreResponseHeader(const std::string& name, const std::string& value) {
  {
    std::lock_guard<std::mutex> guard(m_headerLock);
    m_responseHeaders.emplace(name, value);
  }
  if (StringUtil::EndsWith(name, "date")) SetServerDate(value);
}

bool RequestThread::AppendBody(const char* data, std::size_t length) {
  // Refusing here makes OnWriteMemory abort in an orderly way; an exception thrown by the string
  // would have to pass through libcurl's C code.
  if (m_body.size() + length >= m_body.max_size()) return false;
  m_body.append(data, length);
  return true;
}

void RequestThread::ReportProgress(int percent) {
  // Stored before the call, so the indicator finds the new value when it looks at the request.
  m_lastPercentage = percent;
  if (m_indicator == nullptr) return;
  if (std::shared_ptr<RequestThread> self = weak_from_this().lock()) m_indicator->OnRequestProgress(self);
}

// Only requests with a download file or a header hook are compared with the configured suffixes;
// every other one counts as not external.
bool RequestThread::IsExternalHost(const std::shared_ptr<HttpHead>& request) const {
  if (!request || (request->downloadFile.empty() && !request->headerCallback)) return false;
  return !IsTrustedHost(request->url, GetHttpSettings().trustedHostSuffixes);
}

// Only a managed HTTP/2 request may share a connection, which matches CheckResult, where older
// protocol versions are not kept for reuse.
bool RequestThread::UseExclusiveConnection() const { return !(m_request && m_request->useHttp2 && m_managed); }

// Returns 0 for an empty path, a missing file and anything that is not a regular file, so callers
// cannot tell these from an empty file. The wide-character call takes names outside the system
// code page, and the 64-bit form reports sizes above 2 GB.
std::int64_t RequestThread::GetFileSize(const std::string& path) {
  struct _stat64 st {};
  if (path.empty() || _wstat64(Platform::Utf8ToUtf16(path).c_str(), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    return 0;
  }
  return st.st_size;
}

void RequestThread::StampAttempt() {
  // Read once, so that the worker, the request and the handler's head carry the same second.
  const std::int64_t now = HttpClock::UnixSeconds();
  m_attemptTime = now;
  if (m_request) m_request->attemptTime = now;
  if (m_handler && m_handler->head) m_handler->head->attemptTime = now;
}

// This getter and the two after it return copies made under the lock, since CheckResult may
// replace the texts on the transfer thread at that moment.
std::string RequestThread::GetResponseText() const {
  std::lock_guard<std::mutex> guard(m_textLock);
  return m_responseText;
}

std::string RequestThread::GetErrorText() const {
  std::lock_guard<std::mutex> guard(m_textLock);
  return m_errorText;
}

std::string RequestThread::GetServerAddress() const {
  std::lock_guard<std::mutex> guard(m_textLock);
  return m_serverAddress;
}

std::size_t RequestThread::OnWriteMemory(char* data, std::size_t size, std::size_t count, void* id) {
  if (DataId(id) == 0) return kAbort;
  // The shared pointer also keeps the object alive until the callback returns, even if its last
  // owner lets go meanwhile.
  std::shared_ptr<RequestThread> worker = RequestRegistry::Find(DataId(id));
  // With stopOnData the first piece of body is enough to end the transfer.
  if (!worker || worker->m_cancelled.load() || !worker->m_request || worker->m_request->stopOnData) return kAbort;
  return worker->AppendBody(data, size * count) ? size * count : kAbort;
}

// Ends a cancelled transfer by returning a non-zero value, and otherwise updates speed and
// percentage. Mode 1 follows the download and mode 2 the upload; in any other mode only the cancel
// check matters.
int RequestThread::OnTransferInfo(void* id, std::int64_t downloadTotal, std::int64_t downloadNow,
                                  std::int64_t uploadTotal, std::int64_t uploadNow) {
  if (DataId(id) == 0) return -1;
  std::shared_ptr<RequestThread> worker = RequestRegistry::Find(DataId(id));
  if (!worker || worker->m_cancelled.load()) return 1;  // aborts the transfer
  CURL* handle = worker->m_handle.load();
  if (worker->m_progressMode == 1) {
    int percent = 0;
    if (downloadTotal > 0) {
      // The part already on disk counts on both sides. With 400 bytes kept, 600 to come and 100
      // received, the result is 500 * 100 / 1000 = 50.
      percent = static_cast<int>((downloadNow + worker->m_resumeOffset) * 100 / (downloadTotal + worker->m_resumeOffset));
    }
    // Shows that data is flowing while the share still rounds to 0 or the total is unknown.
    if (percent == 0 && downloadNow > 0) percent = 1;
    double speed = 0;
    if (handle != nullptr && curl_easy_getinfo(handle, CURLINFO_SPEED_DOWNLOAD, &speed) == CURLE_OK) worker->m_speed = speed;
    // Only a rise is reported, so the many calls within one percent stay silent and a smaller
    // value never reaches the indicator.
    if (worker->m_lastPercentage.load() < percent) worker->ReportProgress(percent);
  } else if (worker->m_progressMode == 2 && uploadTotal > 0) {
    int percent = static_cast<int>(uploadNow * 100 / uploadTotal);
    if (percent == 0 && uploadNow > 0) percent = 1;
    double speed = 0;
    if (handle != nullptr && curl_easy_getinfo(handle, CURLINFO_SPEED_UPLOAD, &speed) == CURLE_OK) worker->m_speed = speed;
    if (worker->m_lastPercentage.load() < percent) worker->ReportProgress(percent);
  }
  return 0;
}

// Receives one header line per call. Each reply in a redirect chain sends its own block, so a
// header hook can run several times in one request. Lines that do not split into name and value
// are skipped but still count as consumed.
std::size_t RequestThread::OnHeaderLine(char* data, std::size_t size, std::size_t count, void* id) {
  const std::size_t n = size * count;
  if (DataId(id) == 0) return kAbort;
  std::shared_ptr<RequestThread> worker = RequestRegistry::Find(DataId(id));
  if (!worker || worker->m_cancelled.load() || !worker->m_request) return kAbort;
  const std::string line(data, n);
  std::shared_ptr<ResponseHeaderCallback> callback = worker->m_request->headerCallback;
  // The empty line ends a header block. The hook first gets the worker, then its waiters are
  // served, and only after OnHeadersReceived is its decision read.
  if (line == "\r\n") {
    if (!callback) return n;
    callback->SetRequestThread(worker);
    callback->DispatchToWaiters();
    callback->OnHeadersReceived();
    if (callback->IsAborted()) {
      // The full length is still returned here; the flag that Cancel raises stops the transfer at
      // the next callback.
      worker->Cancel();
    } else {
      callback->OnTransferContinues(worker);
    }
    return n;
  }
  std::string name, value;
  if (SplitResponseHeaderLine(line, name, value)) worker->StoreResponseHeader(name, value);
  return n;
}
