/*
 * Runs blocking GET and POST requests on one libcurl easy handle. Init must succeed first; then
 * Get and Post both go through Perform, which turns the stored settings into options, runs the
 * transfer and resets the handle. The settings stay in the members for the next request, while the
 * callbacks collect the response in a member. One connection therefore serves one request at a
 * time; only the process-wide proxy is guarded by a lock.
 */
#include "loginsdk/HTTPConnection.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "loginsdk/LoginSdkTypes.h"
#include "loginsdk/TextUtil.h"

namespace HTTPClient {
namespace {

// The lock covers all four values, so a request never pairs one proxy's address with another's
// password.
struct GlobalProxy {
  std::mutex lock;
  std::string address;
  ProxyType type = ProxyType::Http;
  std::string user;
  std::string password;
};

GlobalProxy& TheProxy() {
  static GlobalProxy proxy;
  return proxy;
}

std::string Trim(const std::string& text) { return LoginSDK::TrimCharSet(text, " \t\r\n"); }

}  // namespace

void SetGlobalProxy(const std::string& address, ProxyType type, const std::string& user,
                    const std::string& password) {
  GlobalProxy& proxy = TheProxy();
  std::lock_guard<std::mutex> guard(proxy.lock);
  proxy.address = address;
  proxy.type = type;
  proxy.user = user;
  proxy.password = password;
}

void SetGlobalProxy(const NetInfo& info) {
  if (!info.bUseSocks5Proxy && !info.bUseHttpProxy) return;
  // Null pointers in the host's structure count as empty text.
  auto text = [](const char16_t* value) { return value ? LoginSDK::Utf16ToUtf8(value) : std::string(); };
  SetGlobalProxy(text(info.strHost) + ":" + text(info.strPort),
                 info.bUseSocks5Proxy ? ProxyType::Socks5 : ProxyType::Http, text(info.strUserName),
                 text(info.strPassword));
}

void GlobalInit() {
  static std::once_flag once;
  // Concurrent first callers wait here until the initialisation is complete; the cleanup runs at
  // process exit.
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_ALL);
    std::atexit([] { curl_global_cleanup(); });
  });
}

HTTPConnection::HTTPConnection() = default;

HTTPConnection::~HTTPConnection() {
  if (m_handle) curl_easy_cleanup(m_handle);
}

bool HTTPConnection::Init() {
  GlobalInit();
  if (m_handle && m_keepHandle) {
    // A reset clears the options but keeps live connections and the DNS cache, so later requests
    // can reuse them. Cleaning up the handle, as below, closes them.
    curl_easy_reset(m_handle);
    return true;
  }
  if (m_handle) curl_easy_cleanup(m_handle);
  m_handle = curl_easy_init();
  return m_handle != nullptr;
}

HTTPResponse HTTPConnection::Get(const std::string& path) { return Perform(path, nullptr); }

HTTPResponse HTTPConnection::Post(const std::string& path, const std::string& body) { return Perform(path, &body); }

// libcurl may deliver the body in many pieces, none zero-terminated. Returning a count other than
// the one received would abort the transfer.
size_t HTTPConnection::OnBody(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<HTTPConnection*>(user);
  self->m_response.body.append(data, size * count);
  return size * count;
}

// Called once per header line, including the status line and the closing blank line. A status line
// without a colon is stored under its own text with the value "present"; the blank line is
// skipped.
size_t HTTPConnection::OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* self = static_cast<HTTPConnection*>(user);
  const std::string line(data, size * count);
  auto& headers = self->m_response.headers;
  const size_t colon = line.find(':');
  std::string name, value;
  if (colon == std::string::npos) {
    name = Trim(line);
    if (name.empty()) return size * count;
    value = "present";
  } else {
    // Splitting at the first colon keeps later colons in the value.
    name = Trim(line.substr(0, colon));
    value = Trim(line.substr(colon + 1));
  }
  auto [it, inserted] = headers.emplace(name, value);
  // Two Set-Cookie lines "a=1" and "b=2" end up as "a=1;b=2". Names are compared with case, so
  // differently written names get separate entries.
  if (!inserted) it->second += ";" + value;
  return size * count;
}

HTTPResponse HTTPConnection::Perform(const std::string& path, const std::string* postBody) {
  CURL* curl = m_handle;
  if (!curl) return {};
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &HTTPConnection::OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &HTTPConnection::OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  if (postBody) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl does not copy this buffer, so the caller's body must live until the transfer ends.
    // The explicit size allows zero bytes in it.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postBody->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
  }
  m_response = HTTPResponse();
  // libcurl may leave the buffer untouched, so an old message would otherwise survive.
  m_errorBuffer[0] = '\0';

  // Base "host/api" and path "login" give "host/api/login". Without a base the path must be the
  // whole URL.
  const std::string url = m_baseUrl.empty() ? path : m_baseUrl + "/" + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, m_errorBuffer);
  // The first option checks the certificate chain, the second that the certificate names the
  // requested host.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Without a bundle of its own the connection trusts what SSL_CERT_FILE
  // names, else libcurl's default store.
  if (!m_caBundle.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, m_caBundle.c_str());
  } else if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, file);
  }
  // Stapling is not required: servers that do not staple stay reachable.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYSTATUS, 0L);
  // Keeps libcurl from using signals for timeouts, which is unsuitable in a multithreaded process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

  if (!m_cookie.empty()) curl_easy_setopt(curl, CURLOPT_COOKIE, m_cookie.c_str());

  // libcurl keeps only a pointer to this list, so it is freed after the transfer, not before.
  curl_slist* headerList = nullptr;
  for (const auto& [name, value] : m_headers) headerList = curl_slist_append(headerList, (name + ": " + value).c_str());
  if (headerList) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);

  std::string userPassword;
  if (!m_user.empty()) {
    userPassword = m_user + ":" + m_password;
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(curl, CURLOPT_USERPWD, userPassword.c_str());
  }

  // Zero leaves libcurl's own limits: 300 seconds to connect and none for the whole transfer.
  if (m_connectTimeout != 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_connectTimeout));
  if (m_timeout != 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(m_timeout));

  if (!m_proxy.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, m_proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
  }
  std::string proxyAddress, proxyCredentials;
  ProxyType proxyType = ProxyType::Http;
  {
    // The values are copied in a short scope so that the lock is not held during the transfer.
    GlobalProxy& proxy = TheProxy();
    std::lock_guard<std::mutex> guard(proxy.lock);
    proxyAddress = proxy.address;
    proxyType = proxy.type;
    if (!proxy.user.empty()) proxyCredentials = proxy.user + ":" + proxy.password;
  }
  if (!proxyAddress.empty()) {
    // Set after the connection's own proxy, so this address replaces it.
    curl_easy_setopt(curl, CURLOPT_PROXY, proxyAddress.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE,
                     static_cast<long>(proxyType == ProxyType::Socks5 ? CURLPROXY_SOCKS5 : CURLPROXY_HTTP));
    if (!proxyCredentials.empty()) curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, proxyCredentials.c_str());
  }

  const CURLcode result = curl_easy_perform(curl);
  if (result != CURLE_OK) {
    // A timeout gives code 28, for example. HTTP statuses start at 100, so the two ranges cannot
    // be confused. Any partial body is replaced by the error text.
    m_response.code = result < 100 ? static_cast<int32_t>(result) : -1;
    m_response.body = curl_easy_strerror(result);
  } else {
    // An HTTP error such as 404 is still a completed transfer and arrives here with its body.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    m_response.code = static_cast<int32_t>(status);
  }

  m_resultCode = static_cast<int32_t>(result);
  m_resultText = m_errorBuffer;
  // Copied out before the reset, so DescribeResult needs no handle. The times are in seconds from
  // the start, not per phase: lookup 0.02 and connect 0.05 mean 0.03 for connecting.
  curl_easy_getinfo(curl, CURLINFO_TOTAL_TIME, &m_totalTime);
  curl_easy_getinfo(curl, CURLINFO_NAMELOOKUP_TIME, &m_nameLookupTime);
  curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME, &m_connectTime);
  curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME, &m_appConnectTime);
  curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME, &m_preTransferTime);
  curl_easy_getinfo(curl, CURLINFO_STARTTRANSFER_TIME, &m_startTransferTime);
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_TIME, &m_redirectTime);
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &m_redirectCount);
  curl_off_t uploaded = 0;
  curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &uploaded);
  m_bytesUploaded = static_cast<double>(uploaded);

  curl_slist_free_all(headerList);
  // No option outlives the request (the buffers named above go with it).
  curl_easy_reset(curl);
  return m_response;
}

std::string HTTPConnection::DescribeResult(bool withTimings) const {
  std::ostringstream out;
  out << "code:" << m_resultCode << " buffer:" << m_resultText;
  if (withTimings) {
    out << " total_time:" << m_totalTime << " connect_time:" << m_connectTime
        << " app_connect_time:" << m_appConnectTime << " name_lookup_time:" << m_nameLookupTime
        << " pre_transfer_time:" << m_preTransferTime << " start_transfer_time:" << m_startTransferTime
        << " redirect_time:" << m_redirectTime << " redirect_count:" << m_redirectCount
        << " dl_bytes_sent:" << m_bytesUploaded;
  }
  return out.str();
}

}  // namespace HTTPClient
