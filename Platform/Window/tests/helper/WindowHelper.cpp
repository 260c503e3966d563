// A second process for the window tests. Modes (argv[1]):
//   session  two top-level windows "A" and "B" and a message-only window "M"
//            registered for session notices; prints "R" once the session
//            watcher is in place, then one line per broadcast it receives
//            ("<window> <message> <wParam> <lParam>"), and ends after
//            WM_ENDSESSION.
//   first-window
//            makes one top-level window and prints "connected" when the
//            session watcher was on the bus by the time it was made, else
//            "not yet".
//   find <class> <title>
//            finds a top-level window of the user as the installer plug-in
//            does, posts it 1027 (150) and then 1029 (0), and prints
//            "found", "posted" or "none".
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Window.h"

namespace {

void Say(const std::string& line) {
  const std::string text = line + "\n";
  if (write(1, text.data(), text.size()) < 0) std::exit(3);
}

LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_POWERBROADCAST || message == WM_WTSSESSION_CHANGE || message == WM_QUERYENDSESSION ||
      message == WM_ENDSESSION) {
    WCHAR name[8] = {};
    GetWindowTextW(window, name, 8);
    Say(Platform::Utf16ToUtf8(name) + " " + std::to_string(message) + " " + std::to_string(wParam) + " " +
        std::to_string(static_cast<unsigned long>(lParam)));
    if (message == WM_ENDSESSION && Platform::Utf16ToUtf8(name) == "A") PostQuitMessage(0);  // the last one told
    return message == WM_QUERYENDSESSION ? TRUE : 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void RegisterHelperClass() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Proc;
  wc.lpszClassName = u"HelperWindow";
  RegisterClassExW(&wc);
}

int Session() {
  RegisterHelperClass();
  for (LPCWSTR name : {u"A", u"B"}) CreateWindowExW(0, u"HelperWindow", name, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND hidden = CreateWindowExW(0, u"HelperWindow", u"M", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  WTSRegisterSessionNotification(hidden, NOTIFY_FOR_THIS_SESSION);
  Say(Platform::WaitForSessionWatcher(20000) ? "R" : "NOBUS");
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}

int FirstWindow() {
  RegisterHelperClass();
  CreateWindowExW(0, u"HelperWindow", u"A", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  Say(Platform::WaitForSessionWatcher(0) ? "connected" : "not yet");
  return 0;
}

int Find(const char* cls, const char* title) {
  const std::u16string wantedClass = Platform::Utf8ToUtf16(cls), wantedTitle = Platform::Utf8ToUtf16(title);
  HWND window = FindWindowW(wantedClass.c_str(), wantedTitle.c_str());
  if (!window) {
    Say("none");
    return 0;
  }
  Say("found");
  const bool posted = PostMessageW(window, 1027, 150, 0) && PostMessageW(window, 1029, 0, 0);
  Say(posted ? "posted" : "refused " + std::to_string(GetLastError()));
  Say(SendMessageW(window, 1027, 1, 0) == 0 && GetLastError() == ERROR_ACCESS_DENIED ? "send refused" : "send ran");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "session") return Session();
  if (mode == "first-window") return FirstWindow();
  if (mode == "find" && argc == 4) return Find(argv[2], argv[3]);
  return 1;
}
