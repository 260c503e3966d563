/*
 * Turns the command line into launch settings by dropping the program path, cutting the rest at
 * each "$" and applying the pieces from left to right. For launcher.exe install$appurl X the
 * pieces are "install", which sets the mode, and "appurl X", which sets appUrl. A later piece
 * overwrites an earlier one for the same setting.
 */
#include "launcher/LaunchSettings.h"

#include "Platform/Process/CommandLine.h"

namespace {
LaunchSettings g_settings;
}

const LaunchSettings& GetLaunchSettings() { return g_settings; }

void ParseLauncherArguments() { ParseLauncherArguments(CString(GetCommandLineW()), g_settings); }

void ParseLauncherArguments(const CString& commandLine, LaunchSettings& settings) {
  if (commandLine.IsEmpty()) return;
  const int blank = commandLine.Find(u' ');
  CString arguments = blank >= 0 ? commandLine.Mid(blank) : commandLine;
  arguments.Trim();
  int start = 0;
  while (start <= arguments.GetLength()) {
    int end = arguments.Find(u'$', start);
    if (end < 0) end = arguments.GetLength();
    // Empty pieces, as between two "$" signs in a row, are skipped.
    if (end > start) ApplyLauncherArgument(arguments.Mid(start, end - start), settings);
    start = end + 1;
  }
}

void ApplyLauncherArgument(const CString& piece, LaunchSettings& settings) {
  CString text = piece;
  text.Trim();
  if (text.IsEmpty()) return;
  const int blank = text.Find(u' ');
  // A piece without a blank can only be a mode word, and an unknown word leaves the settings
  // unchanged.
  if (blank < 0) {
    if (text.CompareNoCase(u"install") == 0)
      settings.mode = LauncherMode::Install;
    else if (text.CompareNoCase(u"update") == 0)
      settings.mode = LauncherMode::Update;
    else if (text.CompareNoCase(u"uninstall") == 0)
      settings.mode = LauncherMode::Uninstall;
    return;
  }
  const CString key = text.Left(blank);
  const CString value = text.Mid(blank + 1);
  if (key.CompareNoCase(u"appurl") == 0)
    settings.appUrl = value;
  else if (key.CompareNoCase(u"appMetaUrl") == 0)
    settings.appMetaUrl = value;
  else if (key.CompareNoCase(u"backupUrl") == 0)
    settings.backupUrl = value;
}
