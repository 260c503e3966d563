/*
 * Implements path checks, folder creation and removal, and whole-file reading, writing and copying
 * on top of the Win32 file calls. The functions share no state; each opens its own handles and
 * closes them before it returns. Sizes, times and attributes come from a directory search on the
 * path, not from an open file handle. Transfers go through small loops that repeat partial reads
 * and writes until the count is reached or a call makes no progress.
 */
#include "OrbCommon/FileUtil.h"

#include <algorithm>
#include <bit>
#include <memory>
#include <chrono>
#include <new>
#include <thread>

#include "OrbCommon/StringUtil.h"
#include "Platform/Win32/FileSystem.h"

namespace {

// Other handles may read, write, rename or delete the file while it is open here.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::uint64_t kLastCalendarFileTime = 0x7fff35f4f06c8000ull;
constexpr int kPathBuffer = MAX_PATH;  // characters, terminator included

HANDLE OpenForReading(const CString& path) {
  return CreateFileW(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE OpenForWriting(const CString& path) {
  return CreateFileW(path, GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// One ReadFile or WriteFile call takes a 32-bit count, so larger transfers are split. With
// 5368709120 bytes left the first call asks for 4294967295 and the next for 1073741825.
DWORD ChunkOf(std::int64_t rest) {
  return static_cast<DWORD>(std::min<std::int64_t>(rest, 0xFFFFFFFFll));
}

// Reads count bytes from the position into buffer; answers the bytes read
// (fewer when the file ended early or a read failed).
std::int64_t ReadAt(HANDLE file, BYTE* buffer, std::int64_t position, std::int64_t count) {
  std::int64_t done = 0;
  while (done < count) {
    // The OVERLAPPED structure carries the position for this one read, so the result does not
    // depend on where the file pointer stands. Position 0x100000010 gives Offset 0x10 and
    // OffsetHigh 1.
    OVERLAPPED at{};
    const std::uint64_t pos = static_cast<std::uint64_t>(position + done);
    at.u.s.Offset = static_cast<DWORD>(pos & 0xFFFFFFFFu);
    at.u.s.OffsetHigh = static_cast<DWORD>(pos >> 32);
    DWORD read = 0;
    // A successful read of zero bytes means the end of the file; without that test the loop would
    // never finish.
    if (!ReadFile(file, buffer + done, ChunkOf(count - done), &read, &at) || read == 0) break;
    done += read;
  }
  return done;
}

// Reads count bytes from the current position.
std::int64_t ReadSequential(HANDLE file, BYTE* buffer, std::int64_t count) {
  std::int64_t done = 0;
  while (done < count) {
    DWORD read = 0;
    if (!ReadFile(file, buffer + done, ChunkOf(count - done), &read, nullptr) || read == 0) break;
    done += read;
  }
  return done;
}

bool WriteAll(HANDLE file, const BYTE* data, std::int64_t size) {
  std::int64_t done = 0;
  while (done < size) {
    DWORD written = 0;
    // Zero bytes written counts as failure, since the loop could otherwise repeat without
    // progress.
    if (!WriteFile(file, data + done, ChunkOf(size - done), &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

// Turns "C:/a/" into "C:\a". Just one trailing separator is removed, because a search on a path
// that ends in one fails.
CString Normalised(CString path) {
  path.Replace(u'/', u'\\');
  if (!path.IsEmpty() && path[path.GetLength() - 1] == u'\\') path.Truncate(path.GetLength() - 1);
  return path;
}

}  // namespace

BOOL PathExists(CString path) {
  path = Normalised(path);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(path, &data);
  if (find != INVALID_HANDLE_VALUE) {
    FindClose(find);
    return TRUE;
  }
  // Other errors, such as denied access, say nothing about absence and so count as existing.
  DWORD err = GetLastError();
  return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND ? FALSE : TRUE;
}

BOOL CreateDirectories(CString path) {
  CString rest = path;
  // The first token is only a prefix and is not created itself: "C:\a\b" starts with "C:", then
  // "C:\a" and "C:\a\b" are tested and created in turn.
  CString accumulated = PopTokenW(rest, u"\\");
  while (!rest.IsEmpty()) {
    accumulated += u"\\";
    accumulated += PopTokenW(rest, u"\\");
    if (!PathExists(accumulated) && !CreateDirectoryW(accumulated, nullptr)) return FALSE;
  }
  return PathExists(path);
}

BOOL DeleteDirectoryTree(CString path) {
  path.Replace(u'/', u'\\');
  // The trailing separator lets the pattern and the entry paths be formed by plain appending.
  if (path.IsEmpty() || path[path.GetLength() - 1] != u'\\') path += u"\\";
  const CString pattern = path + u"*.*";
  if (pattern.GetLength() >= kPathBuffer) return FALSE;

  if (RemoveDirectoryW(path)) return TRUE;  // also removes a link to a folder itself
  // Only a folder that is not empty goes on to the emptying pass below; other errors would not be
  // cured by it.
  DWORD err = GetLastError();
  if (err == ERROR_FILE_NOT_FOUND) return TRUE;
  if (err != ERROR_DIR_NOT_EMPTY) return FALSE;

  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern, &data);
  if (find == INVALID_HANDLE_VALUE) return FALSE;
  do {
    const CString name(data.cFileName);
    // Following these two entries would recurse into the same folder or climb to its parent.
    if (name == u"." || name == u"..") continue;
    const CString entry = path + name;
    // The extra 1 leaves room for the separator that the recursive call needs. A skipped entry
    // stays on disk, so the final removal then reports failure.
    if (entry.GetLength() + 1 >= kPathBuffer) continue;  // does not fit the path buffer
    const DWORD attributes = data.dwFileAttributes;
    // Tested before the folder attribute, because a link to a folder carries both and would
    // otherwise be descended into.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // A link: remove the link, never what it points to.
      if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryW(entry);
      else
        DeleteFileW(entry);
    } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      // The result is not checked here: whatever remains inside makes the removal of this folder
      // fail at the end.
      DeleteDirectoryTree(entry + u"\\");
    } else {
      // DeleteFileW refuses a read-only file.
      if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(entry, FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(entry);
    }
  } while (FindNextFileW(find, &data));
  // The search handle keeps the folder in use, so it has to be closed before the removal.
  FindClose(find);

  BOOL removed = RemoveDirectoryW(path);
  // Windows completes a deletion only when the last handle to the entry closes, so a folder just
  // emptied may still look occupied. The retries wait about 80 ms at most.
  for (int retry = 0; !removed && retry < 8; ++retry) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    removed = RemoveDirectoryW(path);
  }
  return removed;
}

std::int64_t GetFileSizeByPath(CString path) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(path, &data);
  if (find == INVALID_HANDLE_VALUE) return -1;
  FindClose(find);
  // Widening before the shift keeps the high half: high 1 and low 2 give 4294967298.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

std::uint64_t GetFileTimeByKind(CString path, int kind) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(path, &data);
  if (find == INVALID_HANDLE_VALUE) return 0;
  FindClose(find);
  const FILETIME* ft = kind == 0 ? &data.ftCreationTime
                     : kind == 1 ? &data.ftLastAccessTime
                     : kind == 2 ? &data.ftLastWriteTime : nullptr;
  if (!ft) return 0;
  std::uint64_t value = (static_cast<std::uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
  return value >= kLastCalendarFileTime ? 0 : value;
}

BYTE* ReadWholeFile(CString path, std::int64_t& size) {
  const std::int64_t fileSize = GetFileSizeByPath(path);
  // Passes on -1 for a missing file and 0 for an empty one, so the caller can tell the two null
  // results apart.
  if (fileSize <= 0) {
    size = fileSize;
    return nullptr;
  }
  HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) {
    size = -1;
    return nullptr;
  }
  BYTE* buffer = static_cast<BYTE*>(::operator new(static_cast<std::size_t>(fileSize), std::nothrow));
  // A short read fails as a whole, so a partly filled buffer is never returned.
  if (!buffer || ReadAt(file, buffer, 0, fileSize) != fileSize) {
    ::operator delete(buffer);
    CloseHandle(file);
    size = -1;
    return nullptr;
  }
  CloseHandle(file);
  size = fileSize;
  return buffer;
}

WCHAR* ReadTextFileToWide(CString path) {
  HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  const std::int64_t size = GetFileSizeByPath(path);
  if (size < 0) {  // gone since it was opened
    CloseHandle(file);
    return nullptr;
  }
  BYTE mark[3] = {};
  const std::int64_t markRead = ReadSequential(file, mark, std::min<std::int64_t>(size, 3));
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);

  WCHAR* result = nullptr;
  if (markRead >= 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
    static_assert(std::endian::native == std::endian::little, "UTF-16LE is read straight into memory");
    // The two bytes of the mark pay for the terminator. A 10-byte file gives 5 units, 4 of text
    // and the closing zero; a 9-byte file gives 4 and reads 6 bytes. A file holding only the mark
    // gives an empty string.
    const std::int64_t units = size / 2;  // text units plus the terminator
    result = static_cast<WCHAR*>(::operator new(static_cast<std::size_t>(units) * sizeof(WCHAR)));
    SetFilePointer(file, 2, nullptr, FILE_BEGIN);
    // An odd last byte is dropped.
    const std::int64_t got = ReadSequential(file, reinterpret_cast<BYTE*>(result), (units - 1) * 2);
    // Terminates after what was really read, which may be less than the size promised.
    result[got / 2] = 0;
  } else {
    const bool utf8 = markRead >= 3 && mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF;
    // A file without either mark is converted from its first byte as ANSI text.
    const std::int64_t skip = utf8 ? 3 : 0;
    const std::int64_t count = size - skip;
    char* narrow = static_cast<char*>(::operator new(static_cast<std::size_t>(count) + 1));
    SetFilePointer(file, static_cast<LONG>(skip), nullptr, FILE_BEGIN);
    const std::int64_t got = ReadSequential(file, reinterpret_cast<BYTE*>(narrow), count);
    narrow[got] = 0;
    result = utf8 ? Utf8ToWide(narrow) : AnsiToWide(narrow);
    ::operator delete(narrow);
  }
  CloseHandle(file);
  return result;
}

CString ReadTextFile(CString path, int* lastError) {
  WCHAR* text = ReadTextFileToWide(path);
  // Taken before the string is built and the buffer freed, as those steps could change the
  // thread's error value.
  if (lastError) *lastError = static_cast<int>(GetLastError());
  CString result(text);
  ::operator delete(text);
  return result;
}

BOOL WriteFileData(CString path, const BYTE* data, std::int64_t size) {
  HANDLE file = OpenForWriting(path);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  // A size of zero or less leaves an empty file and succeeds. Null data with a positive size
  // fails, but the file has been truncated by then.
  const bool ok = size <= 0 || (data && WriteAll(file, data, size));
  CloseHandle(file);
  return ok ? TRUE : FALSE;
}

BOOL WriteTextFileUtf16(CString path, CString text) {
  HANDLE file = OpenForWriting(path);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  static const BYTE kMark[2] = {0xFF, 0xFE};
  DWORD written = 0;
  WriteFile(file, kMark, 2, &written, nullptr);
  const BOOL ok = WriteFile(file, text.GetString(), static_cast<DWORD>(text.GetLength()) * 2, &written, nullptr);
  CloseHandle(file);
  return ok;
}

BOOL CopyFilePart(CString sourcePath, CString destinationPath, std::int64_t limit) {
  // The source is measured and opened first, so a missing source does not truncate an existing
  // destination.
  const std::int64_t size = GetFileSizeByPath(sourcePath);
  if (size == -1) return FALSE;
  HANDLE source = OpenForReading(sourcePath);
  if (source == INVALID_HANDLE_VALUE) return FALSE;
  HANDLE destination = OpenForWriting(destinationPath);
  if (destination == INVALID_HANDLE_VALUE) {
    CloseHandle(source);
    return FALSE;
  }
  // For a 100-byte source, a limit of 40 copies 40 bytes, 500 or -1 copies 100, and -5 copies
  // none.
  const std::int64_t count = (limit != -1 && limit < size) ? std::max<std::int64_t>(limit, 0) : size;
  constexpr std::int64_t kChunk = 65536;
  std::unique_ptr<BYTE[]> chunk(new BYTE[kChunk]);
  bool ok = true;
  for (std::int64_t done = 0; done < count && ok;) {
    const std::int64_t want = std::min(kChunk, count - done);
    const std::int64_t got = ReadAt(source, chunk.get(), done, want);
    // A short read ends the copy without writing that chunk; the chunks written earlier stay in
    // the destination.
    ok = got == want && WriteAll(destination, chunk.get(), got);
    done += got;
  }
  CloseHandle(source);
  CloseHandle(destination);
  return ok ? TRUE : FALSE;
}

BOOL DeleteFileForce(CString path) {
  path = Normalised(path);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(path, &data);
  if (find == INVALID_HANDLE_VALUE) {
    // A missing folder gives a different error, so that case falls through to DeleteFileW and its
    // failure is returned.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return TRUE;
  } else {
    FindClose(find);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
  }
  return DeleteFileW(path);
}
