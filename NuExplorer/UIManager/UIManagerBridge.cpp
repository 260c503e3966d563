// The manager as the accounts' and the main window's bridge to the program.
#include <nlohmann/json.hpp>

#include "NuExplorer/UIManager/UIManager.h"
#include "Platform/Text/CodePage.h"

// Adapts calls made with CStringA and CString to the manager's std::string and JSON forms, copying
// by explicit length so that embedded zero bytes are kept.
CString CUIManager::GetLocalString(const CStringA& key) {
  return GetLocalString(std::string(key.GetString(), key.GetLength()));
}

std::vector<CString> CUIManager::GetLocalStrings(const std::vector<CStringA>& keys) {
  std::vector<std::string> bytes;
  bytes.reserve(keys.size());
  for (const CStringA& key : keys) bytes.emplace_back(key.GetString(), key.GetLength());
  return GetLocalStrings(bytes);
}

void CUIManager::SendAction(const CStringA& action, const CString& detail) {
  nlohmann::json message{{"action", std::string(action.GetString(), action.GetLength())}, {"detail", nullptr}};
  // An empty detail stays JSON null and is not sent as "", so the receiver sees null for both.
  if (!detail.IsEmpty()) message["detail"] = Platform::Utf16ToUtf8(detail.View());
  SendToUIProcess(message);
}
