// The main window's private messages that this module handles.
#pragma once

#include "Platform/Window/Messages.h"

inline constexpr UINT WM_NCM_TRAY_CLICK = 3141;
inline constexpr UINT WM_NCM_RESTART_APP = 3152;
inline constexpr UINT WM_NCM_REFRESH_TRAY = 3159;
inline constexpr UINT WM_NCM_UPDATE_NOTICE_EVENT = 3726;
// wParam: a heap-allocated std::function<void()> that the handler runs on
// the UI thread and deletes.
inline constexpr UINT WM_NCM_RUN_ON_UI_THREAD = 3927;
// Messages without a sender or whose sender expects nothing: answered 1.
inline constexpr UINT kIgnoredMessage3165 = 3165;
inline constexpr UINT kIgnoredMessage3524 = 3524;
inline constexpr UINT kIgnoredMessage3926 = 3926;
