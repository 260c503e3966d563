/*
 * Runs blocking HTTP transfers through libcurl and reports how each ended as a CurlOutcome. A
 * transfer goes through Download, Upload or Exchange, which wraps a handle in Easy, sets the
 * options for its own body source and sink, then leaves the shared options and the call itself to
 * Perform. The free functions pass a null handle and so get a new one per call, while CurlClient
 * passes the one it holds, whose connections outlive the call.
 */
#include "CurlTransfer.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>

namespace BenchDrive {

namespace {

// Holds a handle for one transfer, together with the header list, which libcurl does not copy and
// which must therefore live until the transfer ends. A null `kept` makes a new handle that the
// destructor cleans up; a given one is only borrowed.
struct Easy {
  explicit Easy(CURL* kept = nullptr) : handle(kept ? kept : curl_easy_init()), owned(!kept) {
    // The reset drops the options of the previous call, whose header list and FILE are gone by
    // now, but keeps live connections for reuse.
    if (kept) curl_easy_reset(kept);
  }
  ~Easy() {
    curl_slist_free_all(headers);
    if (owned) curl_easy_cleanup(handle);
  }
  CURL* handle;
  bool owned;
  curl_slist* headers = nullptr;
};

// Adds the options common to all transfers and runs the request to its end. Callers set their body
// options first; headers already in the list, such as Upload's "Expect:", stay in front of the
// ones appended here.
CurlOutcome Perform(Easy& easy, const std::string& url, const std::vector<std::string>& headers,
                    const std::string& caFile) {
  for (const std::string& header : headers) easy.headers = curl_slist_append(easy.headers, header.c_str());
  curl_easy_setopt(easy.handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.handle, CURLOPT_HTTPHEADER, easy.headers);
  curl_easy_setopt(easy.handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy.handle, CURLOPT_CAINFO, caFile.c_str());
  // Checks the certificate chain against caFile, and the next option checks that the certificate
  // names the host. libcurl reads these from varargs as long, hence the L suffixes.
  curl_easy_setopt(easy.handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy.handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // Names below localhost are loopback, as the client resolves them.
  curl_easy_setopt(easy.handle, CURLOPT_NOSIGNAL, 1L);
  CurlOutcome outcome;
  const CURLcode code = curl_easy_perform(easy.handle);
  curl_easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &outcome.status);
  // A completed exchange with a status outside 200 to 299 is not ok either: a 404 gives ok false,
  // status 404 and an empty error, since the error text is filled from libcurl's own failures
  // only.
  outcome.ok = code == CURLE_OK && outcome.status >= 200 && outcome.status <= 299;
  if (code != CURLE_OK) outcome.error = curl_easy_strerror(code);
  return outcome;
}

CurlOutcome Download(CURL* kept, const std::string& url, const std::vector<std::string>& headers,
                     const std::string& caFile, const std::string& file) {
  // Declared before Easy so that the file closes after the handle is done with it. Opening with
  // "wb" empties an existing file before the request is made.
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(file.c_str(), "wb"), &std::fclose);
  if (!out) return {false, 0, "cannot create " + file};
  Easy easy(kept);
  curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, out.get());
  // fwrite fits as the callback because libcurl passes an item size of 1, so the item count it
  // returns is the byte count libcurl compares.
  curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, &std::fwrite);
  return Perform(easy, url, headers, caFile);
}

CurlOutcome Upload(CURL* kept, const std::string& url, const std::vector<std::string>& headers,
                   const std::string& caFile, const std::string& file) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(file.c_str(), "rb"), &std::fclose);
  if (!in) return {false, 0, "cannot open " + file};
  // The size is taken by seeking to the end; the seek back is needed so that fread starts at the
  // first byte.
  std::fseek(in.get(), 0, SEEK_END);
  const long size = std::ftell(in.get());
  std::fseek(in.get(), 0, SEEK_SET);
  Easy easy(kept);
  // The client sends its body straight after the head: no "Expect:
  // 100-continue" round trip, which libcurl adds to a PUT by default.
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  curl_easy_setopt(easy.handle, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(easy.handle, CURLOPT_READDATA, in.get());
  curl_easy_setopt(easy.handle, CURLOPT_READFUNCTION, &std::fread);
  // Announces the body's length, without which an HTTP/1.1 upload would go out chunked. The cast
  // matters because varargs do not convert to curl_off_t.
  curl_easy_setopt(easy.handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  std::string discard;
  // Swallows the reply's body, which libcurl would otherwise write to stdout. The plus sign turns
  // the lambda into the plain function pointer that varargs need.
  curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION,
                   +[](char*, size_t size, size_t count, void*) -> size_t { return size * count; });
  return Perform(easy, url, headers, caFile);
}

// Performs the request with its reply's body collected in `reply`; a POST
// of `body` when one is given, else a GET.
CurlOutcome Exchange(CURL* kept, const std::string& url, const std::vector<std::string>& headers,
                     const std::string& caFile, const std::string* body, std::string& reply) {
  Easy easy(kept);
  if (body) {
    // libcurl keeps this pointer without copying, so `body` must stay unchanged until Perform
    // returns. The explicit size lets it contain zero bytes.
    curl_easy_setopt(easy.handle, CURLOPT_POSTFIELDS, body->c_str());
    curl_easy_setopt(easy.handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  reply.clear();
  curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) -> size_t {
    // Called once per piece received, so the pieces are appended; returning fewer bytes than were
    // given would abort the transfer.
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
  });
  return Perform(easy, url, headers, caFile);
}

}  // namespace

CurlOutcome CurlDownload(const std::string& url, const std::vector<std::string>& headers, const std::string& caFile,
                         const std::string& file) {
  return Download(nullptr, url, headers, caFile, file);
}
CurlOutcome CurlUpload(const std::string& url, const std::vector<std::string>& headers, const std::string& caFile,
                       const std::string& file) {
  return Upload(nullptr, url, headers, caFile, file);
}

// The handle serves one transfer at a time, so a CurlClient must not be used from two threads at
// once.
CurlClient::CurlClient() : m_handle(curl_easy_init()) {}
CurlClient::~CurlClient() { curl_easy_cleanup(static_cast<CURL*>(m_handle)); }
CurlOutcome CurlClient::Download(const std::string& url, const std::vector<std::string>& headers,
                                 const std::string& caFile, const std::string& file) {
  // The qualification is needed because the member's name hides the free function.
  return BenchDrive::Download(static_cast<CURL*>(m_handle), url, headers, caFile, file);
}
CurlOutcome CurlClient::Upload(const std::string& url, const std::vector<std::string>& headers,
                               const std::string& caFile, const std::string& file) {
  return BenchDrive::Upload(static_cast<CURL*>(m_handle), url, headers, caFile, file);
}

CurlOutcome CurlClient::Post(const std::string& url, const std::vector<std::string>& headers,
                             const std::string& caFile, const std::string& body, std::string& reply) {
  return Exchange(static_cast<CURL*>(m_handle), url, headers, caFile, &body, reply);
}
CurlOutcome CurlClient::Get(const std::string& url, const std::vector<std::string>& headers,
                            const std::string& caFile, std::string& reply) {
  return Exchange(static_cast<CURL*>(m_handle), url, headers, caFile, nullptr, reply);
}

}  // namespace BenchDrive
