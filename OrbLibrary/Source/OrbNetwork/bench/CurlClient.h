// libcurl's side of bench_http, in a file of its own: curl.h brings the
// system's socket declarations, which the Winsock layer stands in for.
#pragma once

#include <memory>
#include <string>

namespace BenchHttp {

struct Figures {
  long requests = 0;
  double seconds = 0;
  double cpu = 0;  // CPU seconds of this process meanwhile
  long switches = 0;  // context switches of this process meanwhile (voluntary and not)
  bool ok = true;
};

// One multi handle driving up to 16 easy handles, each started again as soon
// as it is done; the connections stay in the multi handle's cache between
// runs. TLS peers are verified against `caFile`.
class CurlClient {
 public:
  explicit CurlClient(const std::string& caFile);
  ~CurlClient();
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  // `parallel` transfers of `url` at once for `seconds`; not ok unless every
  // one answered 200 with `size` bytes.
  Figures Run(const std::string& url, size_t size, int parallel, double seconds);

  struct Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace BenchHttp
