// The descriptor of one request of the upgrader's HTTP client. The client
// never sends the caller's object: every send makes a shared copy, which the
// worker and the response handler read. Copies share the range controller
// and the response-header callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class RangeController;
class ResponseHeaderCallback;

enum class HttpMethod : std::int32_t {
  Get = 0,  // HEAD when the header callback asks for the headers only
  Post = 1,
  Delete = 3,
  Put = 4,  // any other value is sent as GET
};

class HttpHead {
 public:
  // A descriptor with the defaults below and a fresh request id.
  explicit HttpHead(HttpMethod method = HttpMethod::Get);

  // url, " ", postData, " ", headers, computed once: later changes to them
  // do not change it.
  std::string GetRequestKey();

  // After a failed attempt with the libcurl result code: when retries are
  // enabled, the code is transient (18, 23, 26, 28, 52, 55, 56, 81) and a
  // retry is left, waits 1 s, 3 s or 5 s for 3, 2 or 1 retries left (none
  // for more, and only a yield with skipDelay), spends the retry and answers
  // true. Otherwise false at once.
  bool WaitBeforeRetry(std::int32_t transferCode, bool skipDelay);

  // Body builders.
  // Appends form text and makes the request a POST; "payload=" followed by
  // text has that text URL-encoded.
  void AppendPostData(const std::string& text);
  // Appends bytes unchanged; the method stays.
  void AppendRawPostData(const void* data, std::size_t size);
  // One multipart/form-data part; fileName null: no filename attribute.
  // Names are written unchanged.
  void AddMultipartPart(const std::string& name, const void* data, std::size_t size, const char* fileName);
  // The closing delimiter, and the body's header lines in bodyHeaders.
  void FinishMultipart();

  std::string postData;
  std::int64_t startTime = 0;    // seconds since 1970 when preparing began
  std::int64_t attemptTime = 0;  // seconds since 1970 of the latest attempt
  HttpMethod method;
  std::string url;
  std::string hostKey;      // scheme, "://", host[:port] in lower case, set by the pool
  std::string bodyHeaders;  // header lines of the body, each ending in CR LF
  std::string headers;      // the caller's extra header lines, LF or CR LF separated
  bool useCookieJar = false;
  bool useCookieEngine = false;
  bool notifyLocalAddress = false;
  std::string downloadFile;  // UTF-8 path; empty: the body stays in memory
  std::string uploadFile;    // UTF-8 path
  bool useHttp2 = false;
  bool applyTimeouts = true;
  std::int32_t transferTimeout = 0;  // seconds; 0 or less: 15
  std::int32_t connectTimeout = 0;   // seconds; 0 or less: 3
  bool deliverViaWindow = true;
  bool urgent = false;
  bool background = false;
  bool retryEnabled = true;
  bool stopOnData = false;
  bool resume = false;
  std::string requestId;  // time-based UUID, 36 characters
  char errorBuffer[256] = {};
  std::shared_ptr<RangeController> rangeController;
  std::function<std::string(const std::string&)> postDataMask;  // what to log instead of postData
  std::function<std::string(const std::string&)> urlMask;       // what to log instead of url
  std::int32_t retriesLeft = 3;
  std::shared_ptr<ResponseHeaderCallback> headerCallback;
  std::string tempFileName;  // empty: the download path + ".tmp"
  std::string requestKey;    // cache of GetRequestKey
};
