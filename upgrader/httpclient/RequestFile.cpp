/*
 * Opens, measures and closes the file of one transfer and decides what becomes of a download's
 * working file. Open picks workingPath and the stream, and Finish closes the stream and then
 * moves, keeps or deletes the file by the final status. GetWorkingFileSize asks by path, so it
 * does not count bytes still buffered in the stream.
 */
#include "upgrader/httpclient/RequestFile.h"

#include <cerrno>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/CrtFile.h"
#include "Platform/Win32/CrtStat.h"
#include "Platform/Win32/FileSystem.h"
#include "upgrader/httpclient/HttpClock.h"

namespace {

std::u16string Wide(const std::string& path) { return Platform::Utf8ToUtf16(path); }

// The folder of a path with its trailing separator; empty for a bare name.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

constexpr int kMoveAttempts = 4;
constexpr std::int64_t kMoveWaitMicros = 50000;

}  // namespace

RequestFile::RequestFile(bool writeMode, std::string tempFileName, bool resumable)
    : writeMode(writeMode), resumable(resumable), tempFileName(std::move(tempFileName)) {}

RequestFile::~RequestFile() {
  // Only closes the streams; without Finish the working file stays where it is.
  if (file != nullptr) std::fclose(file);
  if (logFile != nullptr) std::fclose(logFile);
}

bool RequestFile::Open() {
  if (file != nullptr) {
    isOpen = true;
    // The flush lets a size query by path see the bytes written so far.
    std::fflush(file);
    return true;
  }
  if (targetPath.empty()) return false;
  if (!writeMode) {
    file = _wfopen(Wide(targetPath).c_str(), u"rb");
    if (file == nullptr) {
      HANDLE handle = CreateFileW(Wide(targetPath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        // On success the descriptor owns the handle, and after _fdopen the stream owns the
        // descriptor, so each failure closes just the outermost owner.
        const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY | _O_BINARY);
        if (fd < 0) {
          CloseHandle(handle);
        } else if ((file = _fdopen(fd, "rb")) == nullptr) {
          _close(fd);
        }
      }
    }
  } else {
    // The working file always lies beside its target.
    for (const char* suffix : {".tmp", ".tmp1", ".tmp2"}) {
      // Target "C:\a\x.exe" gives "C:\a\x.exe.tmp"; with the temp name "t" it is "C:\a\t.tmp".
      workingPath = tempFileName.empty() ? targetPath + suffix : FolderOf(targetPath) + tempFileName + suffix;
      const std::u16string working = Wide(workingPath);
      if (resumable) {
        file = _wfopen(working.c_str(), u"ab");
      } else {
        DeleteFileW(working.c_str());
        file = _wfopen(working.c_str(), u"wb");
      }
      // The next suffix is tried only after an access error, and not for a transfer that starts
      // past byte 0.
      if (file != nullptr || errno != EACCES || rangeStart != 0) break;
    }
  }
  if (file == nullptr) return false;
  isOpen = true;
  return true;
}

std::int64_t RequestFile::GetWorkingFileSize() {
  if (workingPath.empty()) return 0;
  struct _stat64 st {};
  if (_wstat64(Wide(workingPath).c_str(), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return 0;
  return st.st_size;
}

void RequestFile::Finish(RequestStatus& status) {
  if (deferFinish) return;
  if (file != nullptr) {
    std::fclose(file);
    file = nullptr;
  }
  // An upload's source file is never moved or deleted.
  if (writeMode && !workingPath.empty()) {
    const std::u16string working = Wide(workingPath), target = Wide(targetPath);
    if (status == RequestStatus::Succeeded) {
      bool moved = false;
      for (int attempt = 1; attempt <= kMoveAttempts && !moved; ++attempt) {
        moved = MoveFileExW(working.c_str(), target.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH) != FALSE;
        if (moved || GetLastError() != ERROR_SHARING_VIOLATION) break;
        // Waits 50, 100, 150 and 200 ms after the failed attempts; an error other than a sharing
        // violation goes straight to the copy below.
        HttpClock::SleepMicroseconds(kMoveWaitMicros * attempt);
      }
      if (!moved) {
        // The old target must go first, since TRUE makes CopyFileW fail when the target exists.
        DeleteFileW(target.c_str());
        if (CopyFileW(working.c_str(), target.c_str(), TRUE)) {
          DeleteFileW(working.c_str());
        } else {
          status = RequestStatus::FileMoveFailed;
        }
      }
    } else if (!resumable || status == RequestStatus::RangeNotSatisfiable) {
      DeleteFileW(working.c_str());
    }
  }
  isOpen = false;
}

std::string RequestFile::ReadContent() {
  if (!writeMode || file == nullptr) return std::string();
  // Closing writes out the buffered bytes before the file is read back. Finish can still move the
  // file, as it goes by workingPath and not by the stream.
  std::fclose(file);
  file = nullptr;
  std::string content;
  if (FILE* in = _wfopen(Wide(workingPath).c_str(), u"rb")) {
    char chunk[65536];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0) content.append(chunk, n);
    std::fclose(in);
  }
  return content;
}

FILE* RequestFile::CreateLogFile() {
  if (logFile == nullptr) logFile = _wfopen(Wide(workingPath + ".log").c_str(), u"wb");
  return logFile;
}

void RequestFile::CloseLogFile() {
  if (logFile == nullptr) return;
  std::fclose(logFile);
  logFile = nullptr;
}
