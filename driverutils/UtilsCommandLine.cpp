/*
 * Reads the install and uninstall switches and works out where the driver package lies. ParseParam
 * gets one parameter at a time and keeps a given path only when it stays below the program's
 * folder; GetCabFilePath later joins that path, or the default, to the folder.
 */
#include "driverutils/UtilsCommandLine.h"

#include <string>

#include "Platform/Win32/Module.h"

namespace {

// Whether a path given after the colon stays below the program's folder.
bool StaysBelow(const std::u16string& path) {
  if (path.empty() || path[0] == u'\\' || path[0] == u'/' || path.find(u':') != std::u16string::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find_first_of(u"\\/", start);
    // Whole elements are compared: "a\..\b" is refused, "a..b" is not.
    if (path.compare(start, end == std::u16string::npos ? std::u16string::npos : end - start, u"..") == 0) return false;
    if (end == std::u16string::npos) return true;
    start = end + 1;
  }
}

bool TakeSwitch(const std::u16string& text, const char16_t* name, CString& cabPath) {
  if (text.rfind(name, 0) != 0) return false;
  const std::size_t colon = text.find(u':');
  if (colon != std::u16string::npos) {
    // A refused path leaves the default in place, and the switch still counts.
    const std::u16string path = text.substr(colon + 1);
    if (StaysBelow(path)) cabPath = path.c_str();
  }
  return true;
}

}  // namespace

void QuilletUtilsCommandLine::ParseParam(const WCHAR* pszParam, BOOL bFlag, BOOL bLast) {
  if (bFlag && pszParam) {
    const std::u16string text(pszParam);
    if (TakeSwitch(text, u"-cbfs-install", m_strCabPath))
      m_bInstall = true;
    else if (TakeSwitch(text, u"-cbfs-uninstall", m_strCabPath))
      m_bUninstall = true;
  }
  CCommandLineInfo::ParseParam(pszParam, bFlag, bLast);
}

CString GetCabFilePath(const QuilletUtilsCommandLine& commandLine) {
  WCHAR path[260] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, 260);
  // A full buffer means the path was cut off, so 259 characters are kept and the terminator stays
  // inside the array.
  CString folder(std::u16string(path, length < 260 ? length : 259).c_str());
  const int slash = folder.ReverseFind(u'\\');
  if (slash >= 0) folder = folder.Left(slash + 1);
  return folder + commandLine.m_strCabPath;
}
