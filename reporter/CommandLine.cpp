/*
 * Cuts a command line at blanks; leading, trailing and doubled blanks give no empty token, and an
 * empty line gives none.
 */
#include "reporter/CommandLine.h"

std::vector<CString> SplitReporterCommandLine(const CString& line) {
  std::vector<CString> tokens;
  const int length = line.GetLength();
  for (int i = 0; i < length;) {
    if (line[i] == u' ') {
      ++i;
      continue;
    }
    int end = i;
    while (end < length && line[end] != u' ') ++end;
    tokens.push_back(line.Mid(i, end - i));
    i = end;
  }
  return tokens;
}
