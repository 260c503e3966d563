// GET requests by libcurl with the client's cookie and client key on one
// kept handle: the bare client the benchmarks measure the product against.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tstest {

class TestServer;

class CurlPages {
 public:
  // Throws std::runtime_error when libcurl cannot start.
  CurlPages(const TestServer& server, std::vector<std::string> urls);
  ~CurlPages();
  CurlPages(const CurlPages&) = delete;
  CurlPages& operator=(const CurlPages&) = delete;

  // Every page in turn; the bytes of the bodies in all. Throws
  // std::runtime_error on a failed request or a status other than 200.
  std::size_t Fetch();

 private:
  std::vector<std::string> m_urls;
  void* m_curl = nullptr;
  void* m_headers = nullptr;
  std::string m_body;
};

}  // namespace tstest
