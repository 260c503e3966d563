// One-way messages to the user-interface program and its localised texts.
#include <json/json.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "NuExplorer/ExplorerManager/MainPipePeers.h"
#include "NuExplorer/UIManager/UIManager.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"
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

CString CUIManager::GetLocalString(const std::string& key) {
  {
    OrbCommon::CLockGuard guard(&m_cacheLock);
    const auto found = m_localStrings.find(key);
    if (found != m_localStrings.end()) return found->second;
  }
  const std::string request =
      nlohmann::json{{"action", "getLocalString"}, {"detail", {{"StringKey", key}}}}.dump(
          -1, ' ', false, nlohmann::json::error_handler_t::replace);
  const CString fallback(Platform::Utf8ToUtf16(key).c_str());

  OrbPipe::PipeClient client;
  const UINT32 connected = ConnectChecked(client);
  if (connected != 0) {
    OrbLogger(u"UIManager").Error("Failed to connect to UI process. error: {}\n{}", connected,
                                  Platform::Utf8ToUtf16(request));
    return fallback;
  }
  BYTE* reply = nullptr;
  UINT32 replyLength = 0;
  const UINT32 result = client.Transact(reinterpret_cast<const BYTE*>(request.data()),
                                        static_cast<UINT32>(request.size()), &reply, &replyLength, m_replyTimeoutMs);
  client.Close();
  std::unique_ptr<BYTE, void (*)(void*)> owned(reply, [](void* p) { ::operator delete(p); });
  if (result != 0) {
    OrbLogger(u"UIManager").Error("Failed to send to UI process. error: {}\n{}", result, Platform::Utf8ToUtf16(request));
    return fallback;
  }
  const char* text = reinterpret_cast<const char*>(reply);
  const std::size_t length = text ? ::strnlen(text, replyLength) : 0;
  const CString value(Platform::Utf8ToUtf16(std::string_view(text ? text : "", length)).c_str());
  OrbCommon::CLockGuard guard(&m_cacheLock);
  m_localStrings[key] = value;
  return value;
}
