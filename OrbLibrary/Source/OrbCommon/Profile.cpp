/*
 * Reads and writes single INI values through the private-profile calls. Both directions send their
 * path through PrepareIniPath first, so a read and a write given the same text reach the same
 * file.
 */
#include "OrbCommon/Profile.h"

#include "OrbCommon/ModulePath.h"
#include "OrbCommon/PathUtil.h"
#include "Platform/Ini/Profile.h"

namespace OrbCommon {
namespace {

CString PrepareIniPath(CString path) {
  path.Replace(u'/', u'\\');
  if (!path.IsEmpty() && path[0] == u'\\') path.Delete(0);
  // The drive test comes after the slash steps: "/conf/a.ini" has become "conf\a.ini" before it is
  // placed under the module's folder.
  if (OrbCommon::GetPathPart(path, 1).IsEmpty()) path = OrbCommon::GetModuleDirPath(path);
  return path;
}

}  // namespace

CString ReadIniString(CString iniPath, CString section, CString key, CString defaultValue) {
  CString path = PrepareIniPath(iniPath);
  WCHAR buffer[1024] = {};
  GetPrivateProfileStringW(section.GetString(), key.GetString(), defaultValue.GetString(), buffer, 1024,
                           path.GetString());
  return CString(buffer);
}

BOOL WriteIniString(CString iniPath, CString section, LPCWSTR key, LPCWSTR value) {
  CString path = PrepareIniPath(iniPath);
  OrbCommon::CreateDirectories(OrbCommon::GetPathPart(path, 3));
  return WritePrivateProfileStringW(section.GetString(), key, value, path.GetString());
}

}  // namespace OrbCommon
