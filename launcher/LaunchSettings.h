// The launcher's command line: the mode it runs in and the three update
// addresses, written once before any mode runs and only read afterwards.
#pragma once

#include "Platform/MFC/CString.h"

enum class LauncherMode { None = 0, Install = 1, Update = 2, Uninstall = 3 };

struct LaunchSettings {
  LauncherMode mode = LauncherMode::None;
  CString appUrl;      // the application package
  CString appMetaUrl;  // the metadata
  CString backupUrl;   // the backup metadata
};

// The process's settings.
const LaunchSettings& GetLaunchSettings();

// Fills the settings from the process's command line (program path
// included).
void ParseLauncherArguments();
// The same from a given command line, into the given settings.
void ParseLauncherArguments(const CString& commandLine, LaunchSettings& settings);
// One "$" piece of the command line: a mode word or a key and its value.
void ApplyLauncherArgument(const CString& piece, LaunchSettings& settings);
