/*
 * Talks to the notice service over HTTPS with libcurl and to the broker over MQTT with mosquitto.
 * A request copies the current parameters, builds its URL and runs on a detached thread, where the
 * answer is checked, parsed and passed to one handler. Pushed lists arrive on the thread of a Push
 * object and go through the same parser. The service address and the proxy are shared by all of
 * this under g_lock, which is held only while they are copied or replaced, not during a transfer.
 */
#include "Platform/Herald/NoticeServiceKit.h"

#include <curl/curl.h>
#include <mosquitto.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace NOTICE {
namespace {

using nlohmann::json;

// Kept as one value so that an address is not combined with the user or password of another proxy.
struct Proxy {
  std::string address;
  std::string user;
  std::string password;
};

// Lives outside the kit class because the free functions below, which run on request threads, read
// the settings too.
std::mutex g_lock;
NoticeServiceAddress g_address;  // guarded by g_lock
Proxy g_proxy;                   // guarded by g_lock

// Hands out a copy, so callers work on after the lock is released and a later change does not
// disturb them.
NoticeServiceAddress Address() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_address;
}

Proxy CurrentProxy() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_proxy;
}

// Write callback of libcurl, called once for each piece of the body, so it appends. The data has
// no terminator; its length is size * count.
size_t Collect(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// Returning fewer bytes than were offered makes libcurl stop with a write error, so a full disk
// ends the transfer and is reported by Failed like a network error.
size_t ToFile(char* data, size_t size, size_t count, void* file) {
  auto* out = static_cast<std::ofstream*>(file);
  out->write(data, static_cast<std::streamsize>(size * count));
  return *out ? size * count : 0;
}

// The status is meaningful only when result is CURLE_OK; after a failed transfer it stays 0.
struct Response {
  long status = 0;
  CURLcode result = CURLE_OK;
  std::string body;
};

// One HTTPS GET: no redirects, so the cookie goes to the named host only.
// The body goes to `file` when given.
Response Get(const std::string& url, const std::string& cookie, std::ofstream* file = nullptr) {
  // The global set-up has to come before the first handle. Requests start on several threads, and
  // call_once lets one do it while the others wait.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Response response;
  CURL* curl = curl_easy_init();
  if (!curl) {
    // The default result is success, so it has to be set here, or the caller would report a status
    // of 0 instead of the real cause.
    response.result = CURLE_FAILED_INIT;
    return response;
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // With a file, response.body stays empty and the data is not held in memory. The body of an
  // error answer lands in the file too, so the status has to be checked before the file is used.
  if (file) {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ToFile);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
  } else {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  }
  // Without this, libcurl may use signals for time-outs, which does not work in a program with
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Any other scheme is refused by the transfer itself, so a plain HTTP address ends as an error.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  // Inactivity ends the request; any progress renews it.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Less than 1 byte per second for 30 seconds ends the transfer. There is no limit on its total
  // time, so a large file on a slow line can finish.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
  // An unset or empty variable leaves libcurl's own certificate store in use.
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
  if (!cookie.empty()) curl_easy_setopt(curl, CURLOPT_COOKIE, cookie.c_str());
  // Read once for each request, so a changed proxy applies from the next request on.
  const Proxy proxy = CurrentProxy();
  // The prefix has 8 characters, which substr(8) drops. The http and socks5 forms pass unchanged.
  std::string proxyAddress = proxy.address;
  // "https://" names the traffic the proxy carries; the proxy speaks HTTP.
  if (proxyAddress.starts_with("https://")) proxyAddress = "http://" + proxyAddress.substr(8);
  if (!proxyAddress.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, proxyAddress.c_str());
    if (!proxy.user.empty()) {
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
    }
  }
  response.result = curl_easy_perform(curl);
  // There is an HTTP status only after a completed transfer.
  if (response.result == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  curl_easy_cleanup(curl);
  return response;
}

// Percent-encodes a query value, so that "a b&c" becomes "a%20b%26c" and cannot start a parameter
// of its own. The C string belongs to libcurl and is copied before it is freed; if encoding fails,
// the value is empty.
std::string Escape(const std::string& text) {
  char* escaped = curl_escape(text.c_str(), static_cast<int>(text.size()));
  std::string result = escaped ? escaped : "";
  curl_free(escaped);
  return result;
}

// The path begins with a slash, as the service address is expected to end without one. Text values
// are escaped, numbers need no escaping. The fields that identify a user are added only when
// signed in.
std::string RequestUrl(const std::string& path, const NoticeUpdateParams& params) {
  std::string url = Address().serviceUrl + path + "?serviceId=" + Escape(params.serviceId) +
                    "&environment=" + std::to_string(params.environment) +
                    "&language=" + std::to_string(params.language) + "&version=" + Escape(params.version) +
                    "&signedIn=" + (params.signedIn ? "1" : "0");
  if (params.signedIn)
    url += "&userId=" + Escape(params.userId) + "&domainId=" + Escape(params.domainId) +
           "&clientId=" + Escape(params.clientId) + "&userKey=" + Escape(params.userKey);
  return url;
}

// The request's failure as (code, message): the HTTP status, or the
// transfer's error negated.
bool Failed(const Response& response, int& code, std::string& message) {
  // The transfer is checked first, because the status says nothing after it failed. A time-out,
  // code 28 in libcurl, becomes -28, so the sign tells transfer errors from HTTP ones.
  if (response.result != CURLE_OK) {
    code = -static_cast<int>(response.result);
    message = curl_easy_strerror(response.result);
    return true;
  }
  // Only 200 counts as success. Redirects are not followed, so a 302 ends here as a failure with
  // code 302.
  if (response.status != 200) {
    code = static_cast<int>(response.status);
    message = "notice service answered " + std::to_string(response.status);
    return true;
  }
  return false;
}

// Copies one field if it is present and of the right type; otherwise the member keeps its default.
// A number sent as the text "5" is ignored for an integer member, so one odd field does not spoil
// the whole notice or raise an exception.
template <class T>
void Take(const json& object, const char* key, T& member) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return;
  if constexpr (std::is_same_v<T, std::string>) {
    if (found->is_string()) member = found->get<std::string>();
  } else {
    if (found->is_number_integer()) member = found->get<T>();
  }
}

// Missing keys leave their members at the defaults. raw keeps the whole object, including keys not
// read here, as JSON written anew, so spacing and key order may differ from what was received.
NoticeInfo NoticeOf(const json& object) {
  NoticeInfo notice;
  Take(object, "uuid", notice.uuid);
  Take(object, "noticeType", notice.noticeType);
  Take(object, "url", notice.url);
  Take(object, "title", notice.title);
  Take(object, "datetime", notice.datetime);
  Take(object, "popupMode", notice.popupMode);
  Take(object, "updateFlag", notice.updateFlag);
  Take(object, "audience", notice.audience);
  Take(object, "updateTime", notice.updateTime);
  Take(object, "version", notice.version);
  Take(object, "appUrl", notice.appUrl);
  Take(object, "appMetaUrl", notice.appMetaUrl);
  Take(object, "backupUrl", notice.backupUrl);
  Take(object, "upgraderUrl", notice.upgraderUrl);
  Take(object, "upgraderMetaUrl", notice.upgraderMetaUrl);
  Take(object, "upgraderVersion", notice.upgraderVersion);
  Take(object, "forceUpdate", notice.forceUpdate);
  notice.raw = object.dump();
  return notice;
}

// A file name of the upgrader's metadata: one plain name.
bool PlainName(const std::string& name) {
  // The name is appended to a folder and to a URL, so separators and the dot names are refused:
  // "upgrader" passes, "../upgrader" does not.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

// Error codes of DownloadUpgrader.
enum DownloadError { kMetadataFailed = 1, kFileFailed = 2, kFolderFailed = 3 };

// Fetches the metadata, makes a fresh folder and loads the listed files into it one after another,
// stopping at the first failure. The folder is passed out only when all have arrived.
int DownloadInto(const std::string& upgraderUrl, const std::string& upgraderMetaUrl, std::string& folder) {
  const Response meta = Get(upgraderMetaUrl, {});
  int code = 0;
  std::string message;
  if (Failed(meta, code, message)) {
    NoticeKitLog(NOTICE_LOG_ERROR, "notice kit: upgrader metadata: " + message);
    return kMetadataFailed;
  }
  // With false as the last argument a syntax error gives a discarded value instead of an
  // exception, and is_object() is false for it.
  const json document = json::parse(meta.body, nullptr, false);
  if (!document.is_object() || !document.contains("files") || !document["files"].is_array()) {
    NoticeKitLog(NOTICE_LOG_ERROR, "notice kit: the upgrader metadata names no files");
    return kMetadataFailed;
  }
  const char* temp = std::getenv("TMPDIR");
  std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/kelmo-upgrader-XXXXXX";
  // mkdtemp creates the folder and replaces the X characters in place, so pattern holds the real
  // path from here on.
  if (!::mkdtemp(pattern.data())) return kFolderFailed;  // mode 0700
  for (const json& entry : document["files"]) {
    // An entry that is not text becomes an empty name, which PlainName refuses.
    const std::string name = entry.is_string() ? entry.get<std::string>() : std::string();
    if (!PlainName(name)) {
      NoticeKitLog(NOTICE_LOG_ERROR, "notice kit: the upgrader metadata names a path: " + name);
      return kMetadataFailed;
    }
    const std::string target = pattern + "/" + name;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    // The upgrader's files are requested without a cookie, as the metadata was.
    const Response file = Get(upgraderUrl + "/" + name, {}, &out);
    // Closing writes out what is still buffered, so it has to come before the test of out;
    // otherwise a failure in the last block would go unnoticed.
    out.close();
    if (Failed(file, code, message) || !out) {
      NoticeKitLog(NOTICE_LOG_ERROR, "notice kit: upgrader file " + name + ": " + message);
      return kFileFailed;
    }
    // Programs stay programs; the signer check of the copy decides.
    if (!name.ends_with(".sig") && name.find('.') == std::string::npos) ::chmod(target.c_str(), 0700);
  }
  // Set last, so after an error the caller sees an empty folder name with the code.
  folder = pattern;
  return 0;
}

// One connection to the broker with mosquitto's own network thread. The callbacks get the object's
// address, so it must stay in place and outlive that thread; the kit therefore holds it through a
// unique_ptr.
class Push {
 public:
  explicit Push(NoticeListHandler onList) : m_onList(std::move(onList)) {}
  ~Push() {
    // Disconnecting lets the network thread end, loop_stop waits for it, and only then is the
    // client freed, since a callback could otherwise still be using it. The client is null if
    // Start failed before making one.
    if (m_client) {
      mosquitto_disconnect(m_client);
      mosquitto_loop_stop(m_client, true);
      mosquitto_destroy(m_client);
    }
  }

  bool Start(const NoticeServiceAddress& address, const std::string& topic) {
    // The last colon separates host and port: in "host:1883" it is at 4 and the port is read from
    // 5.
    const std::size_t colon = address.broker.rfind(':');
    if (colon == std::string::npos) return false;
    // Stored before the network thread starts, because OnConnect reads it there without a lock.
    m_topic = topic;
    mosquitto_lib_init();
    // No client id is given, so one is generated, which requires a clean session. The last
    // argument comes back as self in the callbacks.
    m_client = mosquitto_new(nullptr, true, this);
    if (!m_client) return false;
    if (address.brokerTls) {
      // With TLS asked for, the certificate file is required: Start fails rather than connect
      // without encryption.
      const char* ca = std::getenv("SSL_CERT_FILE");
      if (!ca || !*ca || mosquitto_tls_set(m_client, ca, nullptr, nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS)
        return false;
    }
    // Set before connecting, so the first connection is already seen by OnConnect.
    mosquitto_connect_callback_set(m_client, &Push::OnConnect);
    mosquitto_message_callback_set(m_client, &Push::OnMessage);
    // The pause between attempts grows from 1 to at most 60 seconds.
    mosquitto_reconnect_delay_set(m_client, 1, 60, true);
    const int port = std::atoi(address.broker.c_str() + colon + 1);
    // A failed first attempt is only logged, and the result depends on whether the network thread
    // starts. The final 60 is the keep-alive in seconds.
    if (mosquitto_connect_async(m_client, address.broker.substr(0, colon).c_str(), port, 60) != MOSQ_ERR_SUCCESS &&
        mosquitto_reconnect_async(m_client) != MOSQ_ERR_SUCCESS)
      NoticeKitLog(NOTICE_LOG_WARNING, "notice kit: the broker is not reachable yet");
    return mosquitto_loop_start(m_client) == MOSQ_ERR_SUCCESS;
  }

 private:
  // Subscribing happens here because the connection is made in the background, and because a clean
  // session makes the broker forget the subscription; each reconnect renews it. An rc other than 0
  // means the broker refused. Quality of service 1 may deliver a list more than once.
  static void OnConnect(mosquitto* client, void* self, int rc) {
    if (rc == 0) mosquitto_subscribe(client, nullptr, static_cast<Push*>(self)->m_topic.c_str(), 1);
  }
  // Runs on the network thread, so a slow handler holds up further messages. The payload has no
  // terminator and is copied by its length. An unreadable message is logged and dropped, and the
  // channel goes on.
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
    std::vector<NoticeInfo> notices;
    const std::string text(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    if (!ParseNoticeList(text, notices)) {
      NoticeKitLog(NOTICE_LOG_ERROR, "notice kit: a pushed message is no notice list");
      return;
    }
    static_cast<Push*>(self)->m_onList(notices);
  }

  const NoticeListHandler m_onList;
  std::string m_topic;
  mosquitto* m_client = nullptr;
};

// Holds only the push channel itself; the address and the proxy are the shared values above, so
// they outlast any one kit.
class NoticeServiceKit : public NoticeKit {
 public:
  void SetProxyManually(const std::string& proxy, const std::string& user, const std::string& password) override {
    // Only the scheme is checked, and before anything is stored, so a refused text leaves the
    // earlier proxy in force. An empty text is refused as well.
    if (!proxy.starts_with("http://") && !proxy.starts_with("https://") && !proxy.starts_with("socks5://"))
      throw std::invalid_argument("unsupported proxy address");
    std::lock_guard<std::mutex> guard(g_lock);
    g_proxy = {proxy, user, password};
  }

  // onError is copied twice, once for an answer that cannot be parsed and once for a failed
  // request. Only one of these paths is taken, so one handler is called.
  bool GetNoticeList(NoticeListHandler onList, NoticeErrorHandler onError) override {
    return Request("/notice/v1/list", [onList, onError](const std::string& body) {
      std::vector<NoticeInfo> notices;
      if (ParseNoticeList(body, notices))
        onList(notices);
      else
        onError(-1, "the notice list is not readable");
    }, onError);
  }

  // A readable answer without a notice still reaches onNotice, with an empty NoticeInfo; onError
  // is for answers that cannot be parsed.
  bool GetLastUpdateNotice(NoticeHandler onNotice, NoticeErrorHandler onError) override {
    return Request("/notice/v1/last", [onNotice, onError](const std::string& body) {
      NoticeInfo notice;
      if (ParseLastNotice(body, notice))
        onNotice(notice);
      else
        onError(-1, "the last update notice is not readable");
    }, onError);
  }

  // The topic is made from the service id set at this moment, so a later change needs a new start.
  // If the new channel cannot start, the old one stays in place.
  void StartNoticeMqtt(NoticeListHandler onList) override {
    const NoticeServiceAddress address = Address();
    std::unique_ptr<Push> push = std::make_unique<Push>(std::move(onList));
    if (address.broker.empty() || !push->Start(address, "notice/" + CurrentNoticeUpdateParams().serviceId)) {
      NoticeKitLog(NOTICE_LOG_ERROR, "notice kit: pushed notices cannot be received");
      return;
    }
    // One push channel: a new start replaces the old, which ends unlocked.
    std::lock_guard<std::mutex> guard(m_pushLock);
    // After the swap, push holds the old channel. The guard was declared later and so is destroyed
    // first, which means that the wait for the old network thread happens without the lock.
    m_push.swap(push);
  }

  // Any empty argument means there is nothing to fetch. Versions are compared as text for
  // inequality, not for order, so an older one also counts, and so do "1.0" and "1.0.0".
  bool IsNeedSelfUpdate(const std::string& upgraderUrl, const std::string& upgraderMetaUrl,
                        const std::string& upgraderVersion) override {
    // The kit's upgrader ships with the program: its version is the program's.
    return !upgraderUrl.empty() && !upgraderMetaUrl.empty() && !upgraderVersion.empty() &&
           upgraderVersion != CurrentNoticeUpdateParams().version;
  }

  void DownloadUpgrader(const std::string& upgraderUrl, const std::string& upgraderMetaUrl,
                        UpgraderDownloadHandler onDownloaded) override {
    // The thread outlives this call, so it takes copies; references to the arguments would dangle.
    // The handler runs on that thread.
    std::thread([upgraderUrl, upgraderMetaUrl, onDownloaded] {
      std::string folder;
      const int error = DownloadInto(upgraderUrl, upgraderMetaUrl, folder);
      onDownloaded(folder, error);
    }).detach();
  }

 private:
  // False means that nothing was started and neither handler will be called; after true, one of
  // them is called later on the request's thread.
  bool Request(const std::string& path, std::function<void(const std::string&)> onBody,
               NoticeErrorHandler onError) {
    // Taken on the caller's thread, so the URL and the cookie come from the same set of parameters
    // even if they change afterwards.
    const NoticeUpdateParams params = CurrentNoticeUpdateParams();
    if (Address().serviceUrl.empty()) {
      NoticeKitLog(NOTICE_LOG_ERROR, "notice kit: no notice service");
      return false;
    }
    const std::string url = RequestUrl(path, params);
    // Left over cookies are not sent once the user is signed out.
    const std::string cookie = params.signedIn ? params.cookie : std::string();
    // Each request answers on a thread of its own, bounded by the transfer's
    // own time-outs.
    std::thread([url, cookie, onBody, onError] {
      // The lambda does not capture the kit, so a replaced kit may be destroyed while its requests
      // are still running.
      const Response response = Get(url, cookie);
      int code = 0;
      std::string message;
      if (Failed(response, code, message))
        onError(code, message);
      else
        onBody(response.body);
    }).detach();
    return true;
  }

  std::mutex m_pushLock;
  std::unique_ptr<Push> m_push;  // guarded by m_pushLock
};

}  // namespace

// Adds to the vector without clearing it, so callers pass an empty one. Entries that are not
// objects are skipped: a list with one object and one number gives one notice and true. On false
// the vector is unchanged.
bool ParseNoticeList(const std::string& text, std::vector<NoticeInfo>& notices) {
  const json document = json::parse(text, nullptr, false);
  if (!document.is_object() || !document.contains("notices") || !document["notices"].is_array()) return false;
  for (const json& entry : document["notices"])
    if (entry.is_object()) notices.push_back(NoticeOf(entry));
  return true;
}

// The key "notice" must be present, but its value need not be an object: null gives an empty
// notice and true, which tells "no notice" from an unreadable answer.
bool ParseLastNotice(const std::string& text, NoticeInfo& notice) {
  const json document = json::parse(text, nullptr, false);
  if (!document.is_object() || !document.contains("notice")) return false;
  notice = document["notice"].is_object() ? NoticeOf(document["notice"]) : NoticeInfo{};
  return true;
}

// Makes a new kit on each call. They share the address and the proxy, but each has its own push
// channel.
std::shared_ptr<NoticeKit> BuiltInNoticeServiceKit() { return std::make_shared<NoticeServiceKit>(); }

// Applies from the next request on; a running push channel keeps its broker until StartNoticeMqtt
// is called again.
void SetNoticeServiceKitAddress(const NoticeServiceAddress& address) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_address = address;
}

}  // namespace NOTICE
