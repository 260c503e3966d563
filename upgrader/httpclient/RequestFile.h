// The file end of a transfer. A download writes into a working file beside
// its target and moves the finished file into place; an upload reads its
// source file. Paths are UTF-8 and converted for every file call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "upgrader/httpclient/RequestStatus.h"

class RequestFile {
 public:
  RequestFile(bool writeMode, std::string tempFileName, bool resumable);
  ~RequestFile();
  RequestFile(const RequestFile&) = delete;
  RequestFile& operator=(const RequestFile&) = delete;

  void SetTargetPath(const std::string& path) { targetPath = path; }
  std::string GetTargetPath() const { return targetPath; }
  std::string GetWorkingPath() const { return workingPath; }
  FILE* GetFile() const { return file; }

  // Opens the source (upload) or the working file (download): appended to
  // when resumable, else made anew. An open file is only flushed.
  bool Open();
  // Bytes in the working file; 0 when it is missing or unreadable.
  virtual std::int64_t GetWorkingFileSize();
  // Closes the file; a succeeded download moves into place (or the status
  // becomes FileMoveFailed), a failed one keeps its working file only while
  // resumable and not RangeNotSatisfiable. Nothing at all while deferFinish.
  virtual void Finish(RequestStatus& status);
  // A download's open working file, closed and read back; else empty.
  std::string ReadContent();
  // The working path + ".log", made anew on first use.
  FILE* CreateLogFile();
  void CloseLogFile();

  std::string targetPath;
  std::string workingPath;
  bool writeMode;
  FILE* file = nullptr;
  bool isOpen = false;
  bool resumable;
  FILE* logFile = nullptr;
  bool deferFinish = false;
  std::string tempFileName;  // empty: the target path + ".tmp"
  std::int64_t rangeStart = 0;
  std::int64_t rangeEnd = 0;
};
