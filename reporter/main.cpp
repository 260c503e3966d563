// OrbReporter: the application object run with the program's arguments.
#include "Platform/Text/CodePage.h"
#include "reporter/OrbReporterApp.h"

namespace {
COrbReporterApp theApp;
}

int main(int argc, char** argv) {
  // The reporter reads its command line as blank-separated tokens without
  // quoting: the arguments as given, joined by blanks.
  std::u16string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += u' ';
    line += Platform::Utf8ToUtf16(argv[i]);
  }
  theApp.m_strCommandLine = CString(line.c_str());
  return AfxWinMain(argc, argv);
}
