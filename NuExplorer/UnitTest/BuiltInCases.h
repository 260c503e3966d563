// The built-in developer test cases that the general test dialog runs. Each
// runs on a pool thread and answers its result text.
#pragma once

#include <string>

namespace UnitTest {

// Thread and cache probes.
std::u16string AsyncCallCase();
std::u16string FireAndForgetCase();
std::u16string LruCacheCase();

// Library and text probes.
std::u16string ChronoDateCase();
std::u16string SqliteThreadingModeCase();
std::u16string AppVersionCase();
std::u16string ToStringCase();
std::u16string TesselLogCase();
std::u16string TempCase();

// File digests and time texts.
std::u16string HashCase();
std::u16string LocalTimeStringCase();
std::u16string FolderTimesCase();
std::u16string TimeDisplayCase();
std::u16string FileTimeFormatCase();

// Dialogs shown from the case's own thread.
std::u16string HelloWorldCase();
std::u16string LoadingCircleCase();
// The device dialog six times, over 0 to 5 logins.
std::u16string DeviceDialogCase();

// Through the main window.
std::u16string PopupMessageBoxCase();
std::u16string BalloonCase();

// Failures for the crash handler.
std::u16string CrashOnMainThreadCase();
std::u16string CrashOnStdThreadCase();
std::u16string StackOverflowOnMainThreadCase();
std::u16string StackOverflowOnStdThreadCase();

// Files, folders and the file manager's views.
std::u16string LargeHashCase();
std::u16string DeploymentCase();
std::u16string ShellSortOrderCase();
std::u16string ExplorerItemsCase();
std::u16string ExplorerNextItemsCase();
std::u16string AroundItemListCase();
// Thumbnails of the auto-upload test folder's files.
std::u16string ThumbnailCacheCase();

// The file dialogs under a chosen interface language.
std::u16string OpenFileNameCase();
std::u16string FrameworkFileDialogCase();
std::u16string ItemFileDialogCase();

// Connectivity as the system reports it.
std::u16string NetworkListManagerCase();
std::u16string NetworkConnectivityCase();
// Logs the connectivity changes until its thread gets a quit message.
std::u16string NetworkListManagerEventsCase();

// The call statistics.
std::u16string ResetStatisticsCase();
std::u16string PrintStatisticsCase();

}  // namespace UnitTest
