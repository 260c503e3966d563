/*
 * Makes a throwaway certificate authority and server certificate, starts the testserver program
 * with them, and sends it HTTPS requests through libcurl. The TestServer constructor works in a
 * fixed order: certificates first, then the child process, then the ports from its ready line, out
 * of which the request URLs are built. Api and Control fill an HttpRequest and go through Send,
 * which checks the server against the given CA file and collects the answer in an HttpReply
 * through the curl callbacks. The digest, encoding and content helpers at the end keep no state.
 */
#include "testserver/harness/TestServerHarness.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace tstest {

namespace fs = std::filesystem;

namespace {

// The static instance runs libcurl's global set-up before main, so no test thread can be in a
// transfer at that time.
struct CurlInit {
  CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};
CurlInit curlInit;

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// Called by curl once for each header line, the status line and the closing blank line included;
// those normally have no colon and are passed over. Returning any count other than size * n would
// abort the transfer.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  std::string line(data, size * n);
  auto* reply = static_cast<HttpReply*>(user);
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    // Trims the value and its CR LF: for "A:  b \r\n" the value is "  b \r\n", b and e are both 2,
    // and "b" remains. A blank value gives npos and becomes empty.
    size_t b = value.find_first_not_of(" \t"), e = value.find_last_not_of(" \t\r\n");
    value = b == std::string::npos ? "" : value.substr(b, e - b + 1);
    reply->headerLines.emplace_back(name, value);
    for (char& c : name) c = char(tolower(static_cast<unsigned char>(c)));
    // A repeated name overwrites the earlier value here, while headerLines keeps both.
    reply->headers[name] = value;
  }
  return size * n;
}

struct Source {
  const std::string* body;
  size_t pos = 0;
};

// Hands curl the next piece and moves pos on; returning 0 ends the body. With room for 7000 bytes,
// a body of 15000 goes out as 7000, 7000, 1000 and then 0.
size_t OnRead(char* buf, size_t size, size_t n, void* user) {
  auto* src = static_cast<Source*>(user);
  // Small pieces, so a chunked body really travels in several chunks.
  size_t len = std::min({size * n, src->body->size() - src->pos, size_t(7000)});
  memcpy(buf, src->body->data() + src->pos, len);
  src->pos += len;
  return len;
}

// The number of a " name=N" field of the ready line.
bool ReadyField(const std::string& line, const std::string& name, int& value) {
  // The leading space keeps a name from matching the tail of a longer one. The number starts
  // name.size() + 2 characters on, past that space and the "=".
  size_t at = line.find(" " + name + "=");
  return at != std::string::npos && sscanf(line.c_str() + at + name.size() + 2, "%d", &value) == 1;
}

}  // namespace

bool RunProgram(const std::vector<std::string>& args) {
  testsupport::Child child;
  return child.Start({.argv = args}) && child.Wait(std::chrono::seconds(60)) == 0;
}

// Performs one blocking transfer on a fresh handle, so no connection or cookie carries over
// between calls. Failures are not thrown: curlCode tells of them, and a reply cut short can still
// have its status and part of its body.
HttpReply Send(const HttpRequest& req, const std::string& caFile) {
  HttpReply reply;
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const auto& h : req.headers) headers = curl_slist_append(headers, h.c_str());
  Source src{&req.body};
  curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  // NOBODY makes curl send HEAD and not wait for a body; changing only the method word would leave
  // it waiting for the length the headers announce.
  if (req.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (req.chunked) {
    headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(curl, CURLOPT_READDATA, &src);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    // hasBody lets a request carry an explicitly empty body. curl does not copy POSTFIELDS, so req
    // must outlive the transfer; the explicit size lets the body hold zero bytes.
    if (req.hasBody || !req.body.empty()) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
    }
  }
  // A header name with nothing after the colon removes curl's own "Expect: 100-continue", so
  // larger bodies go out without waiting for an interim reply.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  reply.curlCode = int(curl_easy_perform(curl));
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  reply.status = int(status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

TestServer::TestServer(const std::string& broker, const BrokerLogin& login) {
  const std::string d = dir_.Path();
  ca_ = d + "/ca.crt";
  {
    // The inner block closes the file, and so writes it out, before openssl reads it.
    std::ofstream ext(d + "/ext.cnf");
    // The drive API by address; the authentication service's hosts by name.
    ext << "subjectAltName=IP:127.0.0.1,DNS:localhost,IP:::1";
    for (const char* label : {"login", "auth", "jp1-auth", "stats", "contact", "common", "social", "*"})
      ext << ",DNS:" << label << ".kelmo.localhost";
    ext << ",DNS:www.elsewhere.localhost,DNS:*.elsewhere.localhost\n";
  }
  // A CA of our own, made now, signs the server's certificate.
  bool ok = RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", d + "/ca.key", "-out", ca_, "-days", "2", "-subj", "/CN=testserver test CA"}) &&
            RunProgram({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                 d + "/server.key", "-out", d + "/server.csr", "-subj", "/CN=localhost"}) &&
            RunProgram({"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", ca_, "-CAkey", d + "/ca.key",
                 "-CAcreateserial", "-out", d + "/server.crt", "-days", "2", "-extfile", d + "/ext.cnf"});
  // Each openssl step reads files made by the one before, so the && chain stops at the first
  // failure.
  if (!ok) throw std::runtime_error("cannot make the test certificates");
  fs::create_directories(d + "/data");

  std::vector<std::string> args = {TESTSERVER_EXE, "--data", d + "/data", "--cert", d + "/server.crt",
                                   "--key", d + "/server.key"};
  std::vector<std::string> env;
  if (!broker.empty()) {
    args.push_back("--broker");
    args.push_back(broker);
    if (!login.user.empty()) {
      args.insert(args.end(), {"--broker-user", login.user});
      // Kept off the command line.
      env.push_back("TESTSERVER_BROKER_PASSWORD=" + login.password);
    }
    if (!login.caFile.empty()) args.insert(args.end(), {"--broker-ca", login.caFile});
  }
  std::string line;
  if (server_.Start({.argv = args, .env = env}))
    line = server_.WaitForLine("testserver ready", std::chrono::seconds(15)).value_or("");
  // A failed start, a timeout and a missing port field all end in this one exception, so a
  // constructed TestServer has its four ports.
  if (line.empty() || !ReadyField(line, "api_port", apiPort_) || !ReadyField(line, "control_port", controlPort_) ||
      !ReadyField(line, "update_port", updatePort_) || !ReadyField(line, "auth_port", authPort_))
    throw std::runtime_error("testserver did not report its ports: " + server_.Describe());
}

// Members are destroyed in reverse order of declaration, so server_ goes before dir_, the folder
// holding its data and keys.
TestServer::~TestServer() = default;

HttpReply TestServer::Api(const std::string& method, const std::string& pathAndQuery, const std::string& body,
                          std::vector<std::string> extraHeaders, bool withCookie) {
  HttpRequest req;
  req.method = method;
  req.url = ApiBase() + pathAndQuery;
  req.body = body;
  if (withCookie) req.headers.push_back(std::string("Cookie: other=1; ") + kCookie);
  req.headers.push_back("User-Agent: KelmoDriveTest/1.0");
  req.headers.push_back(std::string("x-addon-client-key: ") + kClientKey);
  if (!body.empty()) req.headers.push_back("Content-Type: application/json;charset=utf-8");
  for (auto& h : extraHeaders) req.headers.push_back(h);
  return Send(req, ca_);
}

HttpReply TestServer::ControlRaw(const std::string& method, const std::string& path, const std::string& body) {
  HttpRequest req;
  req.method = method;
  req.url = "https://127.0.0.1:" + std::to_string(controlPort_) + path;
  req.body = body;
  return Send(req, ca_);
}

// EXPECT_EQ records a failure but does not stop the test, so the reply is still parsed; a body
// that is not JSON gives a discarded value, not an exception. A null body sends none, whereas an
// empty object sends "{}".
json TestServer::Control(const std::string& method, const std::string& path, const json& body) {
  HttpReply r = ControlRaw(method, path, body.is_null() ? "" : body.dump());
  EXPECT_EQ(r.status, 200) << method << " " << path << ": " << r.body;
  return r.Json();
}

std::map<std::string, std::string> TestServer::Seed(const json& seed) {
  json dump = Control("POST", "/control/seed", seed);
  std::map<std::string, std::string> ids;
  for (auto& [path, id] : dump["ids"].items()) ids[path] = id.get<std::string>();
  return ids;
}

namespace {

std::string DigestHex(const std::string& bytes, const EVP_MD* type) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, type, nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

}  // namespace

std::string Sha1Hex(const std::string& bytes) { return DigestHex(bytes, EVP_sha1()); }
std::string Md5Hex(const std::string& bytes) { return DigestHex(bytes, EVP_md5()); }
std::string Sha256Hex(const std::string& bytes) { return DigestHex(bytes, EVP_sha256()); }

std::string Base64(const std::string& bytes) {
  // Four characters for every three bytes begun: 1 or 3 bytes give 4, 4 bytes give 8. The zero
  // byte that EVP_EncodeBlock adds falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(size_t(n));
  return out;
}

std::string PatternBytes(int64_t size) {
  std::string out(size_t(size), '\0');
  // Depends on the index alone: 7, 38, 69, and at index 9, 286 & 0xFF = 30. The pattern repeats
  // after 256 bytes.
  for (int64_t i = 0; i < size; ++i) out[size_t(i)] = char((i * 31 + 7) & 0xFF);
  return out;
}

std::string RandomContent(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = char(gen() & 0xFF);
  return out;
}

// Works on bytes, so "é" in UTF-8 becomes "%C3%A9". A "/" is encoded too, as "%2F", so the
// segments of a path must be encoded one by one.
std::string PercentEncode(const std::string& text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace tstest
