// libcurl's side of bench_drive_transfer, in a file of its own: curl.h
// brings the system's socket declarations, which the Winsock layer stands
// in for.
#pragma once

#include <string>
#include <vector>

namespace BenchDrive {

struct CurlOutcome {
  bool ok = false;
  long status = 0;
  std::string error;
};

// One HTTP/1.1 transfer with the given headers, TLS verified against caFile:
// a GET whose body goes to `file`, or a PUT whose body is read from it.
CurlOutcome CurlDownload(const std::string& url, const std::vector<std::string>& headers, const std::string& caFile,
                         const std::string& file);
CurlOutcome CurlUpload(const std::string& url, const std::vector<std::string>& headers, const std::string& caFile,
                       const std::string& file);

// The same transfers through one handle kept across calls, so that its
// connection is reused as a client's would be.
class CurlClient {
 public:
  CurlClient();
  ~CurlClient();
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;
  CurlOutcome Download(const std::string& url, const std::vector<std::string>& headers, const std::string& caFile,
                       const std::string& file);
  CurlOutcome Upload(const std::string& url, const std::vector<std::string>& headers, const std::string& caFile,
                     const std::string& file);
  // A POST of `body`; the reply's body goes to `reply`.
  CurlOutcome Post(const std::string& url, const std::vector<std::string>& headers, const std::string& caFile,
                   const std::string& body, std::string& reply);
  // A GET whose reply's body goes to `reply`.
  CurlOutcome Get(const std::string& url, const std::vector<std::string>& headers, const std::string& caFile,
                  std::string& reply);

 private:
  void* m_handle;
};

}  // namespace BenchDrive
