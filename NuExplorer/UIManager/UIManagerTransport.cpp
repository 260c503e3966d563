// One-way messages to the user-interface program and its localised texts.
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "NuExplorer/ExplorerManager/MainPipePeers.h"
#include "NuExplorer/UIManager/UIManager.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Win32/Error.h"
#include "pipe/PipeClient.h"
#include "pipe/PipeFrame.h"

namespace {

constexpr DWORD kBusyWaitMs = 1000;
// Members whose values stay out of the log.
constexpr const char* kSecretMembers[] = {"Cookie", "SystemProxyPassword"};

void BlankSecrets(nlohmann::json& value) {
  if (value.is_object()) {
    for (auto& [key, member] : value.items()) {
      bool secret = false;
      for (const char* name : kSecretMembers) secret = secret || key == name;
      if (secret)
        member = "";
      else
        BlankSecrets(member);
    }
  } else if (value.is_array()) {
    for (auto& element : value) BlankSecrets(element);
  }
}

// The message as it may be logged: credential values emptied.
std::u16string LoggedText(const std::string& messageText) {
  nlohmann::json parsed = nlohmann::json::parse(messageText, nullptr, false);
  if (parsed.is_discarded()) return Platform::Utf8ToUtf16(messageText);
  BlankSecrets(parsed);
  return Platform::Utf8ToUtf16(parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

template <class Client>
UINT32 CUIManager::ConnectChecked(Client& client) const {
  const UINT32 error = client.Connect(m_pipeName, kUIProgramClientName, kBusyWaitMs, nullptr);
  if (error != 0) return error;
  // Messages carry the session cookie and proxy passwords: they go only to
  // this user's program of the program folder.
  if (!MainPipePeers(m_programFolder).IsUIProgramServer(client.m_channel)) {
    OrbLogger(u"UIManager").Warn("{} is not served by the user-interface program", m_pipeName);
    client.Close();
    return ERROR_ACCESS_DENIED;
  }
  return 0;
}

bool CUIManager::SendToUIProcess(const nlohmann::json& message) {
  return SendToUIProcessImpl(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool CUIManager::SendJsonCppToUIProcess(const Json::Value& message) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return SendToUIProcessImpl(Json::writeString(builder, message));
}

bool CUIManager::SendToUIProcessImpl(const std::string& messageText) {
  OrbPipe::PipeClient client;
  const UINT32 connected = ConnectChecked(client);
  if (connected != 0) {
    OrbLogger(u"UIManager").Error("Failed to connect to UI process. error: {}\n{}", connected, LoggedText(messageText));
    return false;
  }
  const UINT32 sent = client.m_channel.Send(reinterpret_cast<const BYTE*>(messageText.data()),
                                            static_cast<UINT32>(messageText.size()), OrbPipe::kFrameKindData, 0);
  client.Close();
  if (sent != 0) {
    OrbLogger(u"UIManager").Error("Failed to send to UI process. error: {}\n{}", sent, LoggedText(messageText));
    return false;
  }
  return true;
}

std::shared_ptr<OrbPipe::PipeClient> CUIManager::TextClient(bool* reused, UINT32* error) {
  {
    std::lock_guard<std::mutex> guard(m_textClientLock);
    // A reader that ended: the program closed the connection or went.
    if (m_textClient && !m_textClient->m_channel.WaitForReaderEnd(0)) {
      *reused = true;
      return m_textClient;
    }
  }
  *reused = false;
  auto client = std::make_shared<OrbPipe::PipeClient>();
  *error = ConnectChecked(*client);
  if (*error != 0) return nullptr;
  std::shared_ptr<OrbPipe::PipeClient> previous;
  {
    std::lock_guard<std::mutex> guard(m_textClientLock);
    // One that another thread made meanwhile ends with its last user.
    previous = std::exchange(m_textClient, client);
  }
  return client;
}

void CUIManager::CloseTextClient() {
  std::shared_ptr<OrbPipe::PipeClient> closed;
  {
    std::lock_guard<std::mutex> guard(m_textClientLock);
    closed = std::move(m_textClient);
  }
  // Closed here, its reader joined, unless an exchange still holds it: then
  // with that exchange's end.
  closed.reset();
}

void CUIManager::DropTextClient(const std::shared_ptr<OrbPipe::PipeClient>& client) {
  std::shared_ptr<OrbPipe::PipeClient> dropped;
  std::lock_guard<std::mutex> guard(m_textClientLock);
  if (m_textClient == client) dropped = std::move(m_textClient);
}

CString CUIManager::GetLocalString(const std::string& key) { return GetLocalStrings(std::vector<std::string>{key})[0]; }

std::vector<CString> CUIManager::GetLocalStrings(const std::vector<std::string>& keys) {
  // One request per key not cached (a key asked twice is asked once).
  struct Ask {
    std::string key;
    std::string request;
    std::vector<std::size_t> at;
    HANDLE event = nullptr;
  };
  std::vector<CString> texts(keys.size());
  std::vector<Ask> asks;
  {
    OrbCommon::CLockGuard guard(&m_cacheLock);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto found = m_localStrings.find(keys[i]);
      if (found != m_localStrings.end()) {
        texts[i] = found->second;
        continue;
      }
      auto same = std::find_if(asks.begin(), asks.end(), [&](const Ask& ask) { return ask.key == keys[i]; });
      if (same == asks.end()) same = asks.insert(asks.end(), Ask{keys[i], std::string(), {}});
      same->at.push_back(i);
    }
  }
  for (Ask& ask : asks) {
    ask.request = nlohmann::json{{"action", "getLocalString"}, {"detail", {{"StringKey", ask.key}}}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    const CString fallback(Platform::Utf8ToUtf16(ask.key).c_str());
    for (std::size_t i : ask.at) texts[i] = fallback;
  }
  const auto failed = [](const Ask& ask, UINT32 error) {
    OrbLogger(u"UIManager").Error("Failed to send to UI process. error: {}\n{}", error, Platform::Utf8ToUtf16(ask.request));
  };

  std::vector<Ask*> open;
  for (Ask& ask : asks) open.push_back(&ask);
  bool staleRetried = false;
  while (!open.empty()) {
    bool reused = false;
    UINT32 connected = 0;
    const std::shared_ptr<OrbPipe::PipeClient> client = TextClient(&reused, &connected);
    if (!client) {
      for (const Ask* ask : open)
        OrbLogger(u"UIManager").Error("Failed to connect to UI process. error: {}\n{}", connected,
                                      Platform::Utf8ToUtf16(ask->request));
      break;
    }
    // All written first, then the replies awaited: one round trip for all.
    std::vector<Ask*> sent, lost;
    UINT32 lostError = ERROR_BROKEN_PIPE;
    for (Ask* ask : open) {
      const UINT32 result = client->SendRequest(reinterpret_cast<const BYTE*>(ask->request.data()),
                                                static_cast<UINT32>(ask->request.size()), &ask->event);
      if (result == 0) {
        sent.push_back(ask);
      } else {
        lostError = result;
        lost.push_back(ask);
      }
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_replyTimeoutMs);
    const HANDLE ended = client->m_channel.ReaderEndEvent();
    int answered = 0;
    for (Ask* ask : sent) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const HANDLE waits[2] = {ask->event, ended};
      const DWORD waited = WaitForMultipleObjects(ended ? 2 : 1, waits, FALSE,
                                                  static_cast<DWORD>(std::max<std::int64_t>(0, left.count())));
      BYTE* reply = nullptr;
      UINT32 replyLength = 0;
      // A reply that came just before the connection ended is still taken.
      const UINT32 taken = waited == WAIT_OBJECT_0 || waited == WAIT_OBJECT_0 + 1
                               ? client->TakeReply(ask->event, &reply, &replyLength)
                               : waited;
      if (taken == 0) {
        std::unique_ptr<BYTE, void (*)(void*)> owned(reply, [](void* p) { ::operator delete(p); });
        const char* text = reinterpret_cast<const char*>(reply);
        const std::size_t length = text ? ::strnlen(text, replyLength) : 0;
        const CString value(Platform::Utf8ToUtf16(std::string_view(text ? text : "", length)).c_str());
        {
          OrbCommon::CLockGuard guard(&m_cacheLock);
          m_localStrings[ask->key] = value;
        }
        for (std::size_t i : ask->at) texts[i] = value;
        ++answered;
        continue;
      }
      // Given up: a late reply is dropped.
      client->Abandon(ask->event);
      if (waited == WAIT_OBJECT_0 + 1)
        lost.push_back(ask);
      else
        failed(*ask, taken);
    }
    open.clear();
    if (lost.empty()) break;
    // The program closed the connection under these requests: they are
    // asked again on a new one while connections answer (a program may
    // serve one request per connection), and once when the kept connection
    // had ended before it was taken.
    DropTextClient(client);
    const bool again = answered > 0 || (reused && !staleRetried);
    staleRetried = staleRetried || reused;
    if (!again) {
      for (const Ask* ask : lost) failed(*ask, lostError);
      break;
    }
    std::sort(lost.begin(), lost.end());  // in the keys' order again
    open = std::move(lost);
  }
  return texts;
}
