// Message dialogs the user-interface program shows for the main program, and
// the callables its answer runs.
#include <nlohmann/json.hpp>

#include "NuCommon/MainWindow.h"
#include "NuExplorer/UIManager/UIManager.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window/MessageQueue.h"

namespace {

// The main window's message that runs a heap std::function<int()> on its
// thread and frees it.
constexpr UINT kRunOnUIThreadMessage = 3927;

}  // namespace

void CUIManager::ShowMessageDlg(const CString& title, const CString& content, bool modal, int style, int type,
                                std::function<void()> onOk, std::function<void()> onCancel, HWND owner) {
  // Each button gets its own id from one running counter: if it stands at 4, OK becomes "5" and
  // Cancel "6". The answer brings back these ids.
  const std::string okId = std::to_string(++m_nextDialogId);
  const std::string cancelId = std::to_string(++m_nextDialogId);
  {
    // Both callbacks are stored before the message leaves, so even an immediate answer finds them.
    // The lock is released before sending.
    OrbCommon::CLockGuard guard(&m_dialogCallbackLock);
    m_dialogCallbacks[okId] = std::move(onOk);
    m_dialogCallbacks[cancelId] = std::move(onCancel);
  }
  const nlohmann::json message{
      {"action", "showMessageDlg"},
      {"detail",
       {{"Title", Platform::Utf16ToUtf8(title.View())},
        {"Content", Platform::Utf16ToUtf8(content.View())},
        {"Style", style},
        {"Type", type},
        {"IsModal", modal},
        {"OkCommandId", okId},
        {"CancelCommandId", cancelId},
        {"OwnerHwnd", std::to_string(reinterpret_cast<std::uintptr_t>(owner))}}}};
  // By default dump throws on invalid UTF-8; the replace handler substitutes such bytes, so an odd
  // title or content still gives a message.
  SendToUIProcessImpl(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void CUIManager::ExecuteMessageDlgCallback(const std::string& callbackId, const std::string& unusedCallbackId) {
  std::function<void()> chosen;
  {
    // Both entries of the dialog are removed under the lock, whichever button was chosen, so a
    // callback runs at most once. A repeated answer finds nothing and leaves chosen empty.
    OrbCommon::CLockGuard guard(&m_dialogCallbackLock);
    if (auto found = m_dialogCallbacks.find(callbackId); found != m_dialogCallbacks.end()) {
      chosen = std::move(found->second);
      m_dialogCallbacks.erase(found);
    }
    m_dialogCallbacks.erase(unusedCallbackId);
  }
  // Posting hands ownership of this heap object to the main window, which frees it after the run.
  // It is deleted here only if there is no window or the post fails. The callback itself runs on
  // the window's thread, outside the lock.
  auto* call = new std::function<int()>([chosen = std::move(chosen)] {
    if (chosen) chosen();
    return 1;
  });
  HWND main = NuUtility::GetMainWindow();
  if (!main || !PostMessageW(main, kRunOnUIThreadMessage, reinterpret_cast<WPARAM>(call), 0)) {
    OrbLogger(u"UI").Warn("Message dialog answer {} dropped: no main window", Platform::Utf8ToUtf16(callbackId));
    delete call;
  }
}
