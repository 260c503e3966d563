// The login component's synchronous HTTP client over one libcurl easy
// handle: options, headers and cookie of the requests made on it, and the
// response of the last request. A process-wide proxy applies to every
// connection.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct NetInfo;

namespace HTTPClient {

struct HTTPResponse {
  // The HTTP status when the transfer completed; otherwise libcurl's result
  // code when it is below 100, else -1. 0: no request was made.
  int32_t code = 0;
  // The body as received; after a failed transfer, libcurl's text for the code.
  std::string body;
  // One entry per header name; repeated names are joined with ";".
  std::map<std::string, std::string> headers;
};

enum class ProxyType { Http, Socks5 };

// Replaces the process-wide proxy ("host:port"); an empty address means none.
void SetGlobalProxy(const std::string& address, ProxyType type, const std::string& user,
                    const std::string& password);
// The host's network information: SOCKS5 when bUseSocks5Proxy is set, else
// HTTP when bUseHttpProxy is set, else the proxy stays as it was. The
// address is strHost ":" strPort.
void SetGlobalProxy(const NetInfo& info);
// libcurl's global initialisation, once per process.
void GlobalInit();

class HTTPConnection {
 public:
  HTTPConnection();
  ~HTTPConnection();
  HTTPConnection(const HTTPConnection&) = delete;
  HTTPConnection& operator=(const HTTPConnection&) = delete;

  // With keep-handle on, resets an existing handle; otherwise makes a new one.
  // Answers whether a handle exists now.
  bool Init();

  void SetBaseUrl(const std::string& url) { m_baseUrl = url; }
  void SetTimeout(int32_t seconds) { m_timeout = seconds; }
  void SetConnectTimeout(int32_t seconds) { m_connectTimeout = seconds; }
  void SetCookie(const std::string& cookie) { m_cookie = cookie; }
  void SetCaBundle(const std::string& path) { m_caBundle = path; }
  void SetKeepHandle(bool keep) { m_keepHandle = keep; }
  // Tunnelled through HTTP CONNECT; the process-wide proxy overrides it.
  void SetProxy(const std::string& proxy) { m_proxy = proxy; }
  void SetBasicAuth(const std::string& user, const std::string& password) {
    m_user = user;
    m_password = password;
  }
  // Sets or replaces the header of that name.
  void AddHeader(const std::string& name, const std::string& value) { m_headers[name] = value; }

  HTTPResponse Get(const std::string& path);
  // The body may hold any bytes; callers set Content-Type as a header.
  HTTPResponse Post(const std::string& path, const std::string& body);

  // "code:<n> buffer:<text>", with timings " total_time:..." and so on.
  std::string DescribeResult(bool withTimings) const;
  int32_t LastResultCode() const { return m_resultCode; }

 private:
  HTTPResponse Perform(const std::string& path, const std::string* postBody);
  static size_t OnBody(char* data, size_t size, size_t count, void* user);
  static size_t OnHeader(char* data, size_t size, size_t count, void* user);

  void* m_handle = nullptr;
  std::string m_baseUrl;
  std::map<std::string, std::string> m_headers;
  int32_t m_timeout = 0;
  int32_t m_connectTimeout = 10;
  std::string m_caBundle;
  double m_totalTime = 0, m_nameLookupTime = 0, m_connectTime = 0, m_appConnectTime = 0, m_preTransferTime = 0,
         m_startTransferTime = 0, m_redirectTime = 0;
  long m_redirectCount = 0;
  double m_bytesUploaded = 0;
  int32_t m_resultCode = 0;
  std::string m_resultText;
  std::string m_proxy;
  std::string m_user;
  std::string m_password;
  char m_errorBuffer[256] = {};
  std::string m_cookie;
  bool m_keepHandle = false;
  HTTPResponse m_response;
};

}  // namespace HTTPClient
