/*
 * Asks the shell for the program behind "http" and turns to the registry only when that gives no
 * usable path.
 */
#include "NuCommon/DefaultBrowser.h"

#include "OrbCommon/Registry.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Shell/Assoc.h"

namespace NuUtility {

CString GetDefaultBrowserPath() {
  WCHAR buffer[260] = {};
  DWORD length = 260;
  const HRESULT result = AssocQueryStringW(0, ASSOCSTR_EXECUTABLE, u"http", nullptr, buffer, &length);
  // The length includes the terminating null, so 1 would mean an empty path.
  if (result == S_OK && length >= 2) return CString(buffer);
  OrbLogger(u"Util").Warn("AssocQueryStringW Error: 0x{:X}", static_cast<std::uint32_t>(result));
  const CString progId = OrbCommon::RegQueryString(
      HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice",
      u"Progid", u"");
  CString command = OrbCommon::RegQueryString(HKEY_CLASSES_ROOT, progId + u"\\shell\\open\\command", u"", u"");
  command.MakeLower();
  const int exe = command.Find(u".exe");
  // Cuts "\"c:\\x\\b.exe\" -- %1" to "\"c:\\x\\b.exe"; the quote left in front goes below.
  // Lower-casing first lets the search find ".EXE" too.
  if (exe > 0) command.Truncate(exe + 4);
  command.TrimRight();
  command.Remove(u'"');
  command.Remove(u'\'');
  return command;
}

}  // namespace NuUtility
