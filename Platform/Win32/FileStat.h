// Internal to the file layer: statx-based file information in Win32 terms.
#pragma once

#include <string>

#include "Platform/Win32/Types.h"

namespace Platform::Detail {

struct FileInfo {
  DWORD attributes = 0;
  FILETIME creation{};
  FILETIME lastAccess{};
  FILETIME lastWrite{};
  ULONGLONG size = 0;
  bool isLink = false;
  bool isFolder = false;  // a folder, or a link to one
  unsigned mode = 0;      // of the entry itself
};

// Information about a native path without following a final symbolic link.
// `name` decides HIDDEN. Answers 0 or errno.
int StatPath(const std::string& native, FileInfo& info);
// The same for an open descriptor.
int StatFd(int fd, FileInfo& info);
// The same for an entry of an open folder.
int StatAt(int dirFd, const char* name, FileInfo& info);

// Whether a native path is a folder (following links).
bool IsFolder(const std::string& native);

}  // namespace Platform::Detail
