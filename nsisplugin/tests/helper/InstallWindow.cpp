// A stand-in for the launcher's installer window: a top-level window of
// class "#32770" titled "Tavvo Kelmo Drive Launcher" that prints "ready",
// then "<message> <wParam>" for each private message it is posted.
#include <cstdio>

#include "Platform/Window.h"

namespace {

LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_USER && message < 0xC000) {
    std::printf("%u %lld\n", message, static_cast<long long>(static_cast<INT_PTR>(wParam)));
    std::fflush(stdout);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main() {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &Proc;
  wc.lpszClassName = u"#32770";
  if (!RegisterClassExW(&wc)) return 1;
  if (!CreateWindowExW(0, u"#32770", u"Tavvo Kelmo Drive Launcher", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                       nullptr))
    return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  return 0;
}
