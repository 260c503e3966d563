// The user-interface program's requests on the main pipe: each frame is one
// JSON object {"action", "detail"}, run by the row of its action on the pipe
// worker that read it. Bad input (not one JSON object, no string "action",
// a detail of the wrong type, an unknown action) does nothing and sends
// nothing; the session goes on.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <span>
#include <string>
#include <unordered_map>

#include "Platform/Win32/Types.h"

class CExplorerManager;
class CUIManager;

namespace OrbPipe {
class OverlappedSession;
}

// The tray-home window's commands and control that requests reach.
inline constexpr UINT kTrayHomeSettings = 216;
inline constexpr UINT kTrayHomeSyncSettings = 217;
inline constexpr UINT kTrayHomeVersionInformation = 222;
inline constexpr UINT kTrayHomeSignOut = 225;
inline constexpr UINT kTrayHomeSignIn = 226;
inline constexpr int kTrayHomeWebButton = 1288;

class UIRequestDispatcher {
 public:
  struct Request {
    UINT32 command;
    OrbPipe::OverlappedSession* session;
    const std::string& action;
    const nlohmann::json& message;  // the whole request object
  };
  // Throws what nlohmann-json throws for a detail of the wrong type.
  using Row = std::function<void(UIRequestDispatcher& dispatcher, const Request& request)>;

  UIRequestDispatcher(CExplorerManager& hub, CUIManager& ui);

  // One frame of the user-interface program's session.
  void HandleUIRequest(UINT32 command, OrbPipe::OverlappedSession* session, std::span<const BYTE> payload);

  // The rows of further actions; a row added for a name replaces its row.
  void AddRow(std::string action, Row row);

  // {"action": the request's action, "detail": detail} on the request's
  // session with its command value.
  void Reply(const Request& request, const nlohmann::json& detail);
  void ReplyText(const Request& request, const std::string& text);

  // "doSendlog" on the pool: the logs sent, then the result to the program.
  static void SendLocalLogsJob(CUIManager& ui);

  CExplorerManager& Hub() { return m_hub; }
  CUIManager& UI() { return m_ui; }

 private:
  void AddApplicationRows();
  void AddListRows();
  void AddProxyRows();
  void AddSettingsRows();
  void AddInfoRows();
  void AddWindowRows();
  void AddSyncRows();


  CExplorerManager& m_hub;
  CUIManager& m_ui;
  std::unordered_map<std::string, Row> m_rows;  // written only while the dispatcher is set up
};
