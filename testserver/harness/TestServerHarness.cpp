#include "testserver/harness/TestServerHarness.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tstest {

namespace fs = std::filesystem;

namespace {

struct CurlInit {
  CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};
CurlInit curlInit;

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  std::string line(data, size * n);
  auto* reply = static_cast<HttpReply*>(user);
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    size_t b = value.find_first_not_of(" \t"), e = value.find_last_not_of(" \t\r\n");
    value = b == std::string::npos ? "" : value.substr(b, e - b + 1);
    reply->headerLines.emplace_back(name, value);
    for (char& c : name) c = char(tolower(static_cast<unsigned char>(c)));
    reply->headers[name] = value;
  }
  return size * n;
}

struct Source {
  const std::string* body;
  size_t pos = 0;
};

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
  size_t at = line.find(" " + name + "=");
  return at != std::string::npos && sscanf(line.c_str() + at + name.size() + 2, "%d", &value) == 1;
}

void Stop(int& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace

bool RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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
    if (req.hasBody || !req.body.empty()) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body.size()));
    }
  }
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

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "testserver-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

TestServer::TestServer(const std::string& broker) {
  const std::string d = dir_.Path();
  ca_ = d + "/ca.crt";
  {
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
  if (!ok) throw std::runtime_error("cannot make the test certificates");
  fs::create_directories(d + "/data");

  std::vector<std::string> args = {TESTSERVER_EXE, "--data", d + "/data", "--cert", d + "/server.crt",
                                   "--key", d + "/server.key"};
  if (!broker.empty()) {
    args.push_back("--broker");
    args.push_back(broker);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start testserver");
  }
  pid_ = pid;
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, 200) > 0) {
      char buf[256];
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, size_t(n));
    }
  }
  close(out[0]);
  if (line.rfind("testserver ready", 0) != 0 || !ReadyField(line, "api_port", apiPort_) ||
      !ReadyField(line, "control_port", controlPort_) || !ReadyField(line, "update_port", updatePort_) ||
      !ReadyField(line, "auth_port", authPort_)) {
    Stop(pid_);
    throw std::runtime_error("testserver did not report its ports: " + line);
  }
}

TestServer::~TestServer() { Stop(pid_); }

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

int FreeLoopbackPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(s);
  return port;
}

Broker::Broker() {
  port_ = FreeLoopbackPort();
  std::string conf = dir_.Path() + "/mosquitto.conf";
  {
    std::ofstream c(conf);
    c << "listener " << port_ << " 127.0.0.1\nallow_anonymous true\npersistence false\n";
  }
  std::vector<std::string> args = {"mosquitto", "-c", conf};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // Debian installs the broker in /usr/sbin, which a plain PATH may lack.
  std::string exe = fs::exists("/usr/sbin/mosquitto") ? "/usr/sbin/mosquitto" : "mosquitto";
  argv[0] = exe.data();
  if (posix_spawnp(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  // Wait until it accepts connections.
  for (int i = 0; pid_ > 0 && i < 100; ++i) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (up) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Stop(pid_);
}

Broker::~Broker() { Stop(pid_); }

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
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  out.resize(size_t(n));
  return out;
}

std::string PatternBytes(int64_t size) {
  std::string out(size_t(size), '\0');
  for (int64_t i = 0; i < size; ++i) out[size_t(i)] = char((i * 31 + 7) & 0xFF);
  return out;
}

std::string RandomContent(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = char(gen() & 0xFF);
  return out;
}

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
