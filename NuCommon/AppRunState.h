// Whether the quit has released the accounts: set once by the quit on the
// UI thread and never cleared; the timer, the error popups and the drive
// read it without a lock. (That the quit has begun is
// MainWindow::IsExiting, beside the accounts.)
#pragma once

#include <atomic>

// 0 from the main window's construction, 1 once the quit released the accounts.
extern std::atomic<int> AppIsTerminated;
