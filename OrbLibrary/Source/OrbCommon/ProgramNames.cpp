/*
 * Translates program file names to installed names through one fixed table. The path version
 * splits off the last component and hands it to the name version, so both give the same answers.
 */
#include "OrbCommon/ProgramNames.h"

namespace OrbCommon {

namespace {

struct ProgramName {
  const char16_t* fileName;
  const char16_t* installedName;
};

constexpr ProgramName kProgramNames[] = {
    {u"KelmoDriveExplorer_x64_MT.exe", u"KelmoDriveExplorer"},
    {u"KelmoDriveLauncher_x64_MT.exe", u"KelmoDriveLauncher"},
    {u"KelmoDriveUtils_x64_MT.exe", u"KelmoDriveUtils"},
    {u"OrbReporter_x64.exe", u"OrbReporter"},
    {u"KelmoDrive_UI.exe", u"KelmoDrive_UI"},
};

}  // namespace

CString InstalledProgramName(const CString& fileName) {
  for (const ProgramName& entry : kProgramNames) {
    if (fileName.CompareNoCase(entry.fileName) == 0) return entry.installedName;
  }
  return fileName;
}

CString InstalledProgramPath(const CString& path) {
  const int slash = path.ReverseFind(u'\\');
  if (slash < 0) return InstalledProgramName(path);
  // The backslash stays with the left part: "C:\a\KelmoDrive_UI.exe" splits into "C:\a\" and the
  // name, giving "C:\a\KelmoDrive_UI".
  return path.Left(slash + 1) + InstalledProgramName(path.Mid(slash + 1));
}

}  // namespace OrbCommon
