// CCommandLineInfo and the parser that feeds it: each argument of a command
// line (without the program's name) goes to ParseParam once, in order. An
// argument that begins with "-" or "/" is a flag: that one character is
// removed and the rest passed with bFlag TRUE.
#pragma once

#include <string_view>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CCommandLineInfo {
 public:
  virtual ~CCommandLineInfo() = default;
  // The base takes the first argument that is no flag as the file name.
  virtual void ParseParam(const WCHAR* pszParam, BOOL bFlag, BOOL bLast);

  CString m_strFileName;
};

namespace Platform::Mfc {
// What CWinApp::ParseCommandLine does with the application's command line.
void ParseCommandLine(std::u16string_view commandLine, CCommandLineInfo& info);
}  // namespace Platform::Mfc
