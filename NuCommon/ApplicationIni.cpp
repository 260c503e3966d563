/*
 * Builds the path of the switch file and reads single values from it through OrbCommon's INI
 * reader.
 */
#include "NuCommon/ApplicationIni.h"

#include "NuCommon/ProductNames.h"
#include "OrbCommon/Profile.h"
#include "OrbCommon/SystemFolders.h"

namespace NuUtility {

CString GetApplicationIniPath() {
  CString path;
  path.Format(u"%s\\%s", OrbCommon::GetLocalAppDataPath(kProductName).GetString(), u"Application.ini");
  return path;
}

CString ReadApplicationIni(CString section, CString key, CString defaultValue) {
  return OrbCommon::ReadIniString(GetApplicationIniPath(), section, key, defaultValue);
}

}  // namespace NuUtility

int ReadIniSwitch(CString iniPath, CString section, CString key, int defaultFlag) {
  // A key that is present with another text, such as "y" or "1", gives 0 even when defaultFlag is
  // 1.
  return OrbCommon::ReadIniString(iniPath, section, key, defaultFlag == 1 ? u"Y" : u"N") == u"Y" ? 1 : 0;
}
