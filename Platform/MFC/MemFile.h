// CFile and CMemFile: a file in memory that grows in steps, the medium of
// the archives the shell messages are written into and read from.
#pragma once

#include <cstddef>

#include "Platform/MFC/Object.h"
#include "Platform/Win32/Types.h"

class CFile : public CObject {
 public:
  enum SeekPosition { begin = 0, current = 1, end = 2 };

  // Bytes read (fewer at the end).
  virtual UINT Read(void* buffer, UINT count) = 0;
  virtual void Write(const void* buffer, UINT count) = 0;
  virtual ULONGLONG GetPosition() const = 0;
  virtual ULONGLONG GetLength() const = 0;
  virtual ULONGLONG Seek(LONGLONG offset, UINT from) = 0;
  virtual void Close() {}
};

class CMemFile : public CFile {
 public:
  // An empty file that grows by `growBytes` at a time.
  explicit CMemFile(UINT growBytes = 1024);
  // A file over the caller's bytes: read-only when growBytes is 0, else it
  // grows into memory of its own. The caller's bytes are never freed here.
  CMemFile(BYTE* buffer, UINT bufferSize, UINT growBytes = 0);
  ~CMemFile() override;
  CMemFile(const CMemFile&) = delete;
  CMemFile& operator=(const CMemFile&) = delete;

  UINT Read(void* buffer, UINT count) override;
  // Throws CArchiveException (a read-only file or no memory) when it cannot grow.
  void Write(const void* buffer, UINT count) override;
  ULONGLONG GetPosition() const override { return m_nPosition; }
  ULONGLONG GetLength() const override { return m_nFileSize; }
  ULONGLONG Seek(LONGLONG offset, UINT from) override;
  void Close() override;

  // Wraps other bytes, as the constructor does.
  void Attach(BYTE* buffer, UINT bufferSize, UINT growBytes = 0);
  // Hands the content over (malloc'd unless it was attached; the caller
  // frees it with free()) and leaves the file empty.
  BYTE* Detach();

 private:
  void GrowTo(std::size_t size);

  UINT m_nGrowBytes;
  std::size_t m_nPosition = 0;
  std::size_t m_nFileSize = 0;
  std::size_t m_nBufferSize = 0;
  BYTE* m_lpBuffer = nullptr;
  bool m_bAutoDelete = true;  // the buffer is this file's own
};
