#include "Platform/MFC/CommandLineInfo.h"

#include <string>
#include <vector>

#include "Platform/Process/Process.h"

void CCommandLineInfo::ParseParam(const WCHAR* pszParam, BOOL bFlag, BOOL) {
  if (!bFlag && m_strFileName.IsEmpty()) m_strFileName = pszParam;
}

namespace Platform::Mfc {

void ParseCommandLine(std::u16string_view commandLine, CCommandLineInfo& info) {
  // The arguments alone: a program name is put in front for the split's rules.
  std::vector<std::u16string> args = Platform::SplitCommandLine(u"p " + std::u16string(commandLine));
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::u16string& arg = args[i];
    const bool flag = !arg.empty() && (arg[0] == u'-' || arg[0] == u'/');
    const std::u16string param = flag ? arg.substr(1) : arg;
    info.ParseParam(param.c_str(), flag, i + 1 == args.size());
  }
}

}  // namespace Platform::Mfc
