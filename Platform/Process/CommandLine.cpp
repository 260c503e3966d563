/*
 * Rebuilds the command line from the NUL-separated arguments in /proc/self/cmdline, quoting them
 * one by one.
 */
#include "Platform/Process/CommandLine.h"

#include <fstream>
#include <iterator>
#include <string>

#include "Platform/Text/CodePage.h"

namespace Platform {

void AppendQuotedArgument(std::u16string& line, const std::u16string& arg) {
  if (!arg.empty() && arg.find_first_of(u" \t\"") == std::u16string::npos) {
    line += arg;
    return;
  }
  line += u'"';
  std::size_t slashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++slashes;
      continue;
    }
    // Backslashes matter only before a quote: there they are doubled and one more escapes the
    // quote, so a\"b is written with 1 * 2 + 1 = 3 backslashes.
    line.append(c == u'"' ? slashes * 2 + 1 : slashes, u'\\');
    slashes = 0;
    line += c;
  }
  // The closing quote comes next, so trailing backslashes are doubled; an odd one would escape it.
  line.append(slashes * 2, u'\\');
  line += u'"';
}

}  // namespace Platform

namespace {

std::u16string ReadCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string line;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    if (!line.empty()) line += u' ';
    Platform::AppendQuotedArgument(line, Platform::Utf8ToUtf16(bytes.substr(start, end - start)));
    start = end + 1;
  }
  return line;
}

}  // namespace

LPWSTR GetCommandLineW() {
  // Built on the first call; every caller gets this same buffer.
  static std::u16string line = ReadCommandLine();
  return line.data();
}
