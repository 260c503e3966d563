/*
 * Logs in to the push broker and passes its messages on. Init settles host and port and builds the
 * client; Connect takes two values from the cookie text, and ConnectA uses them as credentials,
 * then blocks on an event until a callback on the client's thread reports the outcome. The atomic
 * m_bConnected and m_nLastError carry that outcome between the threads. Subscribing needs a live
 * connection, and incoming messages are parsed before the observer gets them.
 */
#include "NuExplorer/Notify/NotifyMqttSession.h"

#include <fmt/format.h>

#include <chrono>
#include <regex>
#include <thread>

#include "NuCommon/KelmoDriveServerMode.h"
#include "NuCommon/SessionCookieNames.h"
#include "NuExplorer/KelmoDrive/KelmoDriveDataProvider.h"
#include "NuExplorer/Notify/OrbMqttMessage.h"
#include "NuExplorer/Settings/ProxyUrl.h"
#include "NuExplorer/Settings/SettingsFacade.h"
#include "OrbCommon/LegacyLog.h"
#include "OrbLog/OrbLog.h"
#include "OrbNetwork/NetworkLibrary.h"
#include "Platform/Sync/Event.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Handle.h"

namespace {

constexpr char16_t kRelocationCookieName[] = u"KELMO_RE_LOC";
constexpr char kClientIdWord[] = "zadevUvaZezir";
constexpr char kBrandWord[] = "kelmo";

template <class... Args>
void Legacy(const char16_t* tag, const char16_t* format, const Args&... args) {
  // The flag is tested only here, so conversions such as Wide in the arguments run even when
  // logging is off.
  if (OrbCommon::g_logOutputFlags) OrbCommon::WriteLog(CString(tag), CString(format), args...);
}

std::u16string Wide(std::string_view text) { return Platform::Utf8ToUtf16(text); }
std::string Utf8(std::u16string_view text) { return Platform::Utf16ToUtf8(text); }

bool IsLoopbackName(std::string_view host) {
  std::string lower(host);
  // Only A to Z get the 0x20 bit: 'L' (0x4C) becomes 'l' (0x6C), while digits, dots and hyphens
  // stay as they are.
  for (char& c : lower) c = static_cast<char>(c | (c >= 'A' && c <= 'Z' ? 0x20 : 0));
  // ".localhost" alone is 10 characters long, so the length test demands something before it:
  // "a.localhost" has 11 and passes.
  return lower == "localhost" || (lower.size() > 10 && lower.ends_with(".localhost"));
}

}  // namespace

namespace NotifyMqttSessionDetails {

// Walks the text piece by piece and writes the two outputs only on success. In "a=1;
// KELMO_RE_LOC=kr; x" the pieces are "a=1", "KELMO_RE_LOC=kr" and "x"; the last has no equals sign
// and is skipped, and without a session cookie the result is false.
bool TakeSessionCookies(const std::u16string& cookies, std::u16string& session, std::u16string& relocation) {
  bool anyPair = false, haveSession = false, haveRelocation = false;
  std::u16string foundSession, foundRelocation;
  std::size_t at = 0;
  while (at < cookies.size()) {
    at = cookies.find_first_not_of(u"; ", at);
    if (at == std::u16string::npos) break;
    std::size_t end = cookies.find_first_of(u"; ", at);
    if (end == std::u16string::npos) end = cookies.size();
    const std::u16string piece = cookies.substr(at, end - at);
    // The end is a separator or the end of the text, so each round moves forward.
    at = end;
    const std::size_t equals = piece.find(u'=');
    if (equals == std::u16string::npos) continue;
    anyPair = true;
    const std::u16string name = piece.substr(0, equals);
    if (name == NuUtility::kSessionCookieName && !haveSession) {
      haveSession = true;
      // Cut at the first equals sign, so a value may hold more of them: "n=a=b" gives "a=b". An
      // empty value still counts as found.
      foundSession = piece.substr(equals + 1);
    } else if (name == kRelocationCookieName && !haveRelocation) {
      haveRelocation = true;
      foundRelocation = piece.substr(equals + 1);
    }
  }
  if (!anyPair || !haveSession || !haveRelocation) return false;
  session = std::move(foundSession);
  relocation = std::move(foundRelocation);
  return true;
}

// Expects the host with its port already split off, since a colon fits neither pattern.
bool IsBrokerHostAccepted(const std::string& host) {
  // Matched whole, the pattern's closing look-ahead "(?=(\b|\D))" stands at
  // the end of the text, where it always holds; libstdc++ fails it there, so
  // it is left out.
  static const std::regex ipv4(
      R"((?=(\b|\D))(((\d{1,2})|(1\d{1,2})|(2[0-4]\d)|(25[0-5]))\.){3}((\d{1,2})|(1\d{1,2})|(2[0-4]\d)|(25[0-5])))");
  // "push.example.com" matches as "push" plus "example.com", and "push.example.co.kr" also fits;
  // "example.com" has nothing left for the first part and fails. The closing labels must be lower
  // case.
  static const std::regex name(R"(([0-9A-Za-z\-_\.]+)\.([0-9a-z-]+\.[a-z]{2,3}(\.[a-z]{2})?))");
  // The test and demo services live below ".localhost" (loopback by RFC 6761).
  return std::regex_match(host, ipv4) || std::regex_match(host, name) || IsLoopbackName(host);
}

// Returns string literals, so there is nothing to free. Codes without an entry, such as 4, give
// "undefined reason".
const char* ErrorReason(int code) {
  switch (code) {
    case 0: return "success";
    case 1: return "Out of memory";
    case 2: return "A network protocol error occurred when communicating with the broker";
    case 3: return "Invalid function arguments provided";
    case 5: return "The connection was refused";
    case 6: return "Message not found (internal error)";
    case 7: return "Connection Lost";
    case 8: return "A TLS error occurred";
    case 9: return "Payload too large";
    case 11: return "Authorisation failed";
    case 15: return "Lookup error";
    case 16: return "Proxy error";
    case 18: return "connect timeout";
    case 19: return "SSL read or write error";
    case 101: return "Connection Refused, unacceptable";
    case 102: return "Connection Refused, identifier rejected";
    case 103: return "Connection Refused, Server unavailable";
    case 104: return "Connection Refused, bad user name or password";
    case 105: return "Connection Refused, not authorized";
    default: return "undefined reason";
  }
}

}  // namespace NotifyMqttSessionDetails

using namespace NotifyMqttSessionDetails;

// Auto-reset and unset at first: the wait in ConnectA that sees the signal also clears it.
CMqttSession::CMqttSession() : m_hConnectEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CMqttSession::~CMqttSession() {
  m_pClient.reset();  // stops the client's event loop: no callback comes after
  // Closed after the client has gone, because the client's callbacks set this event.
  if (m_hConnectEvent) CloseHandle(m_hConnectEvent);
}

void CMqttSession::Init(const std::u16string& host) {
  // Stored without the prefix, so that a second Init with this value adds the prefix once and not
  // twice.
  m_initHost = host;
  const CString prefix = NuUtility::KelmoDriveServerMode::GetInstance().modePrefixes.hostPrefix;
  CreateClient(Utf8(std::u16string(prefix.GetString(), prefix.GetLength()) + host));
}

void CMqttSession::CreateClient(const std::string& host) {
  // A [HOSTS] value may name the port after the host.
  m_strHost = host;
  m_nPort = kDefaultPort;
  const std::size_t colon = host.rfind(':');
  // Takes a port only from a tail of one to five digits, which also keeps stoul from overflowing.
  // "push.example.com:8883" gives port 8883. With ":99999" the range test fails, the text stays
  // whole with port 443, and ConnectA then refuses it for its colon.
  if (colon != std::string::npos && colon + 1 < host.size() &&
      host.find_first_not_of("0123456789", colon + 1) == std::string::npos && host.size() - colon <= 6) {
    const unsigned long port = std::stoul(host.substr(colon + 1));
    if (port >= 1 && port <= 65535) {
      m_strHost = host.substr(0, colon);
      m_nPort = static_cast<std::uint16_t>(port);
    }
  }
  const std::string address = GetDefaultRouteAddress();
  m_strClientKey = GetClientKey();
  m_strClientId = fmt::format("{}-{}:{}", kClientIdWord, m_strClientKey, address);
  // The old client is destroyed first; the assignment alone would build the new one while the old
  // still lived. An MQTT broker drops a session when another client connects under the same id.
  m_pClient.reset();
  m_pClient = std::make_unique<MqttLink>(m_strClientId.c_str(), true, 60, nullptr, nullptr, false, true);
  // The session cookie is the password: never in the clear.
  m_pClient->SetTls(true);
  // From here on the client reports to this object's On... methods.
  m_pClient->SetMonitor(this);
  InitProxy();
}

// Sets the proxy on a newly made client, before it connects. With no settings manager, neither
// proxy flag on, or an empty proxy host or port, the client is left without one.
void CMqttSession::InitProxy() {
  if (!m_pClient) return;
  SettingsFacade& settings = OrbSettingsMgr::GetGlobalSettings();
  OrbSettingsMgr::KelmoDriveSettingManager* manager = settings.manager.get();
  if (!manager || !manager->SupportsDriveOptions() || !(manager->m_nUseSystemProxy || manager->m_nUseProxy)) return;
  const NetworkProxy proxy = manager->GetProxyInfo().ToNetworkProxy();
  if (proxy.host.IsEmpty() || proxy.port.IsEmpty()) return;
  const int port = static_cast<int>(std::strtol(proxy.port.GetString(), nullptr, 10));
  // Kind 1 is set as a SOCKS proxy and every other kind as an HTTP proxy. A refusal is only
  // logged; the client is kept.
  const bool accepted =
      proxy.kind == 1
          ? m_pClient->SetSockProxy(proxy.host.GetString(), port, proxy.userName.GetString(), proxy.password.GetString())
          : m_pClient->SetHttpProxy(proxy.host.GetString(), port, proxy.userName.GetString(), proxy.password.GetString());
  if (!accepted) {
    // The password is emptied in a copy because the address built from it goes into the log.
    NetworkProxy shown = proxy;
    shown.password.Empty();
    OrbLogger(u"Proxy").Error("Failed to set proxy for MQTT client, proxy string: {}",
                              std::string(BuildProxyUrl(shown).GetString()));
  }
}

bool CMqttSession::Connect(const std::u16string& accountId, const std::u16string& cookies) {
  std::u16string session, relocation;
  // Ends before the client is touched, so an existing connection stays up when a cookie is
  // missing.
  if (!TakeSessionCookies(cookies, session, relocation)) return false;
  const bool result = ConnectA(Utf8(accountId), Utf8(session), Utf8(relocation));
  if (!result) Legacy(u"NOTIFY", u"Mqtt connect failed, account id: %s", accountId.c_str());
  return result;
}

bool CMqttSession::ConnectA(const std::string& id, const std::string& password, const std::string& relocation) {
  // Comes before Disconnect, so a refused host leaves the current connection alone.
  if (!IsBrokerHostAccepted(m_strHost)) {
    Legacy(u"Error", u"[MQTT_LOG] host regex_match failed, host is %s.", Wide(m_strHost).c_str());
    return false;
  }
  if (m_bConnected) Disconnect();
  if (!m_pClient) Init(m_initHost);
  // Relocation "kr1" and id "anna" give the user name "kelmo.kr1.anna".
  const std::string user = fmt::format("{}.{}.{}", kBrandWord, relocation, id);
  m_pClient->SetUserAndPassword(user.c_str(), password.c_str());
  // Cleared right before the attempt, so the value returned below tells of this attempt and not an
  // earlier one.
  m_bConnected = false;
  m_pClient->Connect(m_strHost.c_str(), m_nPort);
  // Blocks the caller for up to 10 seconds. It must not run on the client's event-loop thread,
  // because the callbacks that set the event arrive there.
  const DWORD wait = WaitForSingleObject(m_hConnectEvent, kConnectWaitMs);
  if (wait == WAIT_TIMEOUT)
    OrbLogger(u"MQTT").Error("Failed to connect MQTT after waiting {} seconds", kConnectWaitMs / 1000);
  else if (wait == WAIT_ABANDONED)
    OrbLogger(u"MQTT").Error("WaitForSingleObject return WAIT_ABANDONED status");
  else if (wait == WAIT_FAILED)
    OrbLogger(u"MQTT").Error("WaitForSingleObject failed with error: {}", GetLastError());
  // The flag decides, not the wait: OnConnectFailed sets the event too, and then the wait succeeds
  // while the flag is false.
  return m_bConnected;
}

void CMqttSession::OnConnected() {
  // Stored before the event is set, so the thread woken in ConnectA reads the new value. The
  // observer comes last and cannot hold up that thread.
  m_bConnected = true;
  m_nLastError = 0;
  SetEvent(m_hConnectEvent);
  if (m_pObserver) m_pObserver->OnMqttConnected();
}

void CMqttSession::OnConnectFailed(int code) {
  m_bConnected = false;
  m_nLastError = code;
  SetEvent(m_hConnectEvent);
  if (code != 0) {
    // Codes 101 to 105 are the broker's refusals and are logged under "Error"; other failures go
    // under "NOTIFY", and code 0 is not logged.
    const bool refused = code >= 101 && code <= 105;
    Legacy(refused ? u"Error" : u"NOTIFY", u"Connect MQTT failed after retry,client id: %s code:%d reason:%s",
           Wide(m_strClientKey).c_str(), code, Wide(ErrorReason(code)).c_str());
  }
  // May look for up to 3 seconds whether the client is down. The event is already set by then, so
  // ConnectA does not wait for it.
  Disconnect();
  if (m_pObserver) m_pObserver->OnMqttConnectFailed(code);
}

// Does not call Disconnect, unlike a failed connect, because that would end the client's own
// attempts to reconnect.
void CMqttSession::OnConnectionLost(int code) {
  m_bConnected = false;
  Legacy(u"NOTIFY", u"MQTT connection lost, client id: %s code:%d reason:%s", Wide(m_strClientKey).c_str(), code,
         Wide(ErrorReason(code)).c_str());
  if (m_pObserver) m_pObserver->OnMqttConnectionLost(code);
}

void CMqttSession::OnMessage(const std::string& topic, const std::string& payload) {
  // Messages on topics the client does not list as subscribed are dropped before parsing.
  if (!m_pClient || !m_pClient->IsTopicSubscribed(topic)) {
    Legacy(u"NOTIFY", u"[MQTT_LOG]Topic is not Subscribed.");
    return;
  }
  Legacy(u"NOTIFY", u"%s", Wide(payload).c_str());
  std::shared_ptr<OrbMqttBaseMsg> message;
  if (!ParseMqttMessage(topic, payload, message)) {
    Legacy(u"NOTIFY", u"[MQTT_LOG]ParseMqttMessage failed.");
    return;
  }
  if (m_pObserver) m_pObserver->OnMqttMessage(message);
}

bool CMqttSession::Subscribe(const std::u16string& topic) {
  Legacy(u"NOTIFY", u"Subscribe [%s]", topic.c_str());
  if (topic.empty()) {
    Legacy(u"NOTIFY", u"[MQTT_LOG] Subscribe find empty topic string.");
    return false;
  }
  if (!m_bConnected || !m_pClient) {
    Legacy(u"NOTIFY", u"[MQTT_LOG] Mqtt is not connect.");
    return false;
  }
  return m_pClient->SubscribeMessage(Utf8(topic), 1, nullptr, nullptr);
}

// Tries every topic even after a failure. With "a", "" and "b", where "b" is refused, "a" stays
// subscribed and the result is false; the empty one is skipped and does not affect the result.
bool CMqttSession::SubscribeEx(const std::vector<std::u16string>& topics) {
  if (topics.empty() || !m_bConnected || !m_pClient) {
    Legacy(u"NOTIFY", u"[MQTT_LOG] Mqtt is not connect or topic is null.");
    return false;
  }
  bool result = true;
  for (const std::u16string& topic : topics) {
    if (topic.empty()) {
      Legacy(u"NOTIFY", u"[MQTT_LOG] multi subscribe find empty topic.");
      continue;
    }
    Legacy(u"NOTIFY", u"Subscribe_ex [%s]", topic.c_str());
    if (!m_pClient->SubscribeMessage(Utf8(topic), 1, nullptr, nullptr)) {
      Legacy(u"NOTIFY", u"[MQTT_LOG]SubscribeMessage failed");
      result = false;
    }
  }
  return result;
}

bool CMqttSession::UnsubscribeEx(const std::vector<std::u16string>& topics) {
  // Needs a client but not a live connection, unlike SubscribeEx; the client itself decides what
  // to do while offline.
  if (topics.empty() || !m_pClient) {
    Legacy(u"NOTIFY", u"[MQTT_LOG] Mqtt is not connect or topic is null.");
    return false;
  }
  bool result = true;
  for (const std::u16string& topic : topics) {
    if (topic.empty()) continue;
    Legacy(u"NOTIFY", u"Unsubscribe_ex [%s]", topic.c_str());
    if (!m_pClient->UnsubscribeMessage(Utf8(topic))) {
      Legacy(u"NOTIFY", u"[MQTT_LOG] UnsubscribeMessage failed, Topics is %s.", topic.c_str());
      result = false;
    }
  }
  return result;
}

// Gives true in every case, also without a client or when the wait runs out, so the result does
// not prove that the link is down.
bool CMqttSession::Disconnect() {
  if (!m_pClient) return true;
  m_pClient->Disconnect();
  // Cleared before the wait, so Subscribe and SubscribeEx already refuse new topics during it.
  m_bConnected = false;
  // The client tells of no completed disconnect: look again for a bounded time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDisconnectWaitMs);
  while (m_pClient->IsConnected()) {
    // At 100 ms a round this makes about 30 looks within the 3 seconds; a missing network ends the
    // wait early.
    if (!NetworkLibrary::IsNetworkAvailableCached() || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

std::u16string CMqttSession::GetErrorReason() {
  // Before any attempt the code is 0, so the text is then "success".
  m_strErrorReason = ErrorReason(m_nLastError);
  return Wide(m_strErrorReason);
}
