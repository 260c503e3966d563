/*
 * Judges a file by its directory entry and opens it only when it is a non-empty placeholder whose
 * data has to be fetched. Each exit goes through Answer, which sets the optional error along with
 * the result.
 */
#include "NuCommon/FileReadable.h"

#include "Platform/Win32/File.h"
#include "Platform/Win32/FileSystem.h"

namespace NuUtility {
namespace {

constexpr DWORD kRecallOnDataAccess = 0x400000;

int Answer(std::uint32_t* error, std::uint32_t code, int result) {
  if (error) *error = code;
  return result;
}

}  // namespace

int IsFileReadable(CString path, std::uint32_t* error) {
  WIN32_FIND_DATAW found{};
  HANDLE find = FindFirstFileW(path, &found);
  if (find == INVALID_HANDLE_VALUE) return Answer(error, GetLastError(), 0);
  FindClose(find);
  // Both halves of the size count: a file of exactly 4 GiB has a low half of 0.
  if ((found.nFileSizeHigh == 0 && found.nFileSizeLow == 0) || !(found.dwFileAttributes & kRecallOnDataAccess))
    return Answer(error, 0, 1);
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Answer(error, GetLastError(), 0);
  char byte = 0;
  DWORD read = 0;
  const BOOL ok = ReadFile(file, &byte, 1, &read, nullptr);
  // Taken before CloseHandle, which may change the thread's last error.
  const DWORD code = ok ? 0 : GetLastError();
  CloseHandle(file);
  return ok ? Answer(error, 0, 1) : Answer(error, code, 0);
}

}  // namespace NuUtility
