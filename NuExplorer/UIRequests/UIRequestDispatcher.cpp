#include "NuExplorer/UIRequests/UIRequestDispatcher.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "NuCommon/MainWindow.h"
#include "NuExplorer/ExplorerManager/ExplorerManager.h"

UIRequestDispatcher::UIRequestDispatcher(CExplorerManager& hub, CUIManager& ui) : m_hub(hub), m_ui(ui) {
  AddApplicationRows();
  AddListRows();
  AddProxyRows();
  AddSettingsRows();
  AddInfoRows();
  AddWindowRows();
  AddSyncRows();
}

void UIRequestDispatcher::AddRow(std::string action, Row row) { m_rows[std::move(action)] = std::move(row); }

void UIRequestDispatcher::HandleUIRequest(UINT32 command, OrbPipe::OverlappedSession* session,
                                          std::span<const BYTE> payload) {
  // The text ends at a NUL; what follows it is not read.
  const char* text = reinterpret_cast<const char*>(payload.data());
  const std::size_t length = text ? ::strnlen(text, payload.size()) : 0;
  try {
    const nlohmann::json message = nlohmann::json::parse(std::string_view(text ? text : "", length));
    const std::string action = message.at("action").get<std::string>();
    const auto row = m_rows.find(action);
    if (row == m_rows.end()) return;
    // Requests before the main window exists find nothing to act on.
    if (!NuUtility::GetMainWindow()) return;
    row->second(*this, Request{command, session, action, message});
  } catch (const std::exception&) {
    // Bad requests are dropped without a reply or a report; the session
    // serves the next.
  }
}

void UIRequestDispatcher::Reply(const Request& request, const nlohmann::json& detail) {
  const nlohmann::json reply{{"action", request.action}, {"detail", detail}};
  ReplyText(request, reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void UIRequestDispatcher::ReplyText(const Request& request, const std::string& text) {
  if (!request.session) return;
  m_hub.PipeServer().Send(request.session, reinterpret_cast<const BYTE*>(text.data()),
                          static_cast<UINT32>(text.size()), request.command);
}
