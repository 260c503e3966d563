// The class library's per-thread state. Internal to Platform/MFC.
#pragma once

#include <unordered_map>

#include "Platform/Window/Messages.h"

namespace Platform::Mfc {
// Deletes the thread's temporary DC and GDI objects (FromHandle).
void DeleteTemporaryGdi();
}  // namespace Platform::Mfc

class CDC;
class CGdiObject;
class CWnd;
class CWinThread;

namespace Platform::Mfc {

struct ThreadState {
  MSG current{};               // the message the thread's window procedure handles
  CWnd* creating = nullptr;    // the object CreateEx attaches to the next window
  CWinThread* thread = nullptr;
  MSG loopMessage{};           // the last message of a modal loop without a thread object
  int quitCode = 0;            // of the last WM_QUIT a pump took
  std::unordered_map<HWND, CWnd*> temporaries;
  std::unordered_map<HDC, CDC*> temporaryDcs;
  std::unordered_map<void*, CGdiObject*> temporaryObjects;
  ~ThreadState();
};

ThreadState& State();

// One message through the thread's pump: GetMessageW, PreTranslateMessage,
// TranslateMessage, DispatchMessageW. FALSE on WM_QUIT (its code in
// State().quitCode).
BOOL PumpMessage();

}  // namespace Platform::Mfc
