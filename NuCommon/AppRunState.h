// The program's run state that every thread reads: whether the quit has
// begun (the exiting bit of the flags byte) and whether it has released the
// accounts (terminated). Both are set once by the quit on the UI thread and
// never cleared; readers take no lock.
#pragma once

#include <atomic>
#include <cstdint>

// The process-wide flags byte and its exiting bit.
inline constexpr std::uint8_t AppExitingFlag = 2;
extern std::atomic<std::uint8_t> g_appFlags;
// 0 from the main window's construction, 1 once the quit released the accounts.
extern std::atomic<int> AppIsTerminated;

inline bool IsAppExiting() { return (g_appFlags.load() & AppExitingFlag) != 0; }
inline void SetAppExiting() { g_appFlags.fetch_or(AppExitingFlag); }
