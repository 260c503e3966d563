// The main window's opener of the drive folder selection.
#include "NuCommon/LocalizedRootNames.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/Dialogs/FolderSelect/FolderSelectDlg.h"

namespace {

// The slash is put in even when `relative` brings its own, so "W:" and "\NPKI" first give two in a
// row. The loop repeats because one pass only halves a longer run: four become two, then one.
CString Joined(const CString& root, const CString& relative) {
  CString path = root + u"\\" + relative;
  while (path.Find(u"\\\\") != -1) path.Replace(u"\\\\", u"\\");
  return path;
}

}  // namespace

std::vector<CString> HiddenPathsForMode(const CString& rootPath, int mode) {
  if (mode == 2) return {Joined(rootPath, u"\\NPKI"), Joined(rootPath, LocalizedRootNames.NpkiPath)};
  if (mode == 5) return {Joined(rootPath, LocalizedRootNames.SharePath)};
  return {};
}

CString CDevAvizeMainDlg::SelectDriveFolder(CString description, CString startPath, int mode) {
  CFolderSelectDlg dialog(description, startPath, this, mode);
  // Needs the root path of the constructed dialog, and must come before DoModal.
  for (const CString& path : HiddenPathsForMode(dialog.m_RootPath, mode)) dialog.m_HiddenPaths.push_back(path);
  return dialog.DoModal() == IDOK ? dialog.m_SelectedPath : CString();
}
