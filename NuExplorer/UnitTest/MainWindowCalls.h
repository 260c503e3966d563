// What the built-in cases ask of the main window. The main window sets the
// calls once it exists; without it the cases that need it say so.
#pragma once

#include <functional>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace UnitTest {

struct MainWindowCalls {
  // The window that takes posted requests (3148).
  HWND window = nullptr;
  std::function<void(const CString&)> showInfoBalloon;
  // Runs the callable on the window's thread (only with the developer
  // switch); true when the window ran it.
  std::function<bool(std::function<void()>)> test;
};

void SetMainWindowCalls(MainWindowCalls calls);
MainWindowCalls GetMainWindowCalls();

}  // namespace UnitTest
