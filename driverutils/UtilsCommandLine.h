// The driver utility's command line: "--cbfs-install" or "--cbfs-uninstall",
// each optionally followed by ":" and the package's path below the
// program's folder.
#pragma once

#include "Platform/MFC/CommandLineInfo.h"

class QuilletUtilsCommandLine : public CCommandLineInfo {
 public:
  void ParseParam(const WCHAR* pszParam, BOOL bFlag, BOOL bLast) override;

  bool m_bInstall = false;
  bool m_bUninstall = false;
  // Below the program's folder. A text that would leave it (an absolute
  // path, a drive, a ".." element) is not taken.
  CString m_strCabPath = u"CBFSConnect\\cbfs.cab";
};

// The program's folder with its final backslash, then the package's path.
CString GetCabFilePath(const QuilletUtilsCommandLine& commandLine);
