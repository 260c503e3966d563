/*
 * Gathers the arguments as strings, then packs a pointer table and the texts into one malloc
 * block, so that a single free releases everything.
 */
#include "Platform/Shell/CommandLineToArgv.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Process/Process.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/Module.h"

LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* numArgs) {
  if (!numArgs) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::u16string> args;
  if (commandLine && *commandLine) {
    args = Platform::SplitCommandLine(commandLine);
  } else {
    WCHAR path[4096];
    const DWORD length = GetModuleFileNameW(nullptr, path, 4096);
    args.emplace_back(path, length);
  }
  // The pointers first, then the texts they point to.
  std::size_t units = 0;
  for (const auto& arg : args) units += arg.size() + 1;
  // One pointer more than there are arguments, for the closing null. With 8-byte pointers, "a" and
  // "bc" take 3 * 8 = 24 bytes of pointers and 2 + 3 = 5 units, 10 bytes, of text.
  const std::size_t pointers = (args.size() + 1) * sizeof(LPWSTR);
  auto* block = static_cast<unsigned char*>(std::malloc(pointers + units * sizeof(WCHAR)));
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto** argv = reinterpret_cast<LPWSTR*>(block);
  // The table comes first because pointers need the stricter alignment, which the start of the
  // block has; the texts can follow at any pointer boundary.
  auto* text = reinterpret_cast<WCHAR*>(block + pointers);
  for (std::size_t i = 0; i < args.size(); ++i) {
    argv[i] = text;
    std::memcpy(text, args[i].data(), args[i].size() * sizeof(WCHAR));
    text[args[i].size()] = 0;
    text += args[i].size() + 1;
  }
  argv[args.size()] = nullptr;
  *numArgs = static_cast<int>(args.size());
  return argv;
}
