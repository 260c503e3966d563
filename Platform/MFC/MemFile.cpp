/*
 * Keeps a file's bytes in one memory block with a read and write position. Write extends the block
 * through GrowTo, and Read stops at the end of the content, which may be shorter than the block.
 * m_bAutoDelete tells whether the block is the object's own, to be freed by Close, or the
 * caller's. Failures are thrown as CArchiveException.
 */
#include "Platform/MFC/MemFile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "Platform/MFC/Archive.h"

// Zero would forbid growth, so it is replaced by 1024.
CMemFile::CMemFile(UINT growBytes) : m_nGrowBytes(growBytes ? growBytes : 1024) {}

CMemFile::CMemFile(BYTE* buffer, UINT bufferSize, UINT growBytes) : m_nGrowBytes(growBytes) {
  Attach(buffer, bufferSize, growBytes);
}

CMemFile::~CMemFile() { Close(); }

void CMemFile::Attach(BYTE* buffer, UINT bufferSize, UINT growBytes) {
  // Has to come first: Close frees the old block and turns a zero m_nGrowBytes into 1024, which
  // would undo the assignment below.
  Close();
  m_lpBuffer = buffer;
  m_nBufferSize = bufferSize;
  // A growable attached file is written from the start; a read-only one
  // holds the bytes as its content.
  m_nFileSize = growBytes == 0 ? bufferSize : 0;
  m_nGrowBytes = growBytes;
  m_bAutoDelete = false;
}

void CMemFile::Close() {
  if (m_bAutoDelete) std::free(m_lpBuffer);
  m_lpBuffer = nullptr;
  m_nBufferSize = m_nFileSize = m_nPosition = 0;
  m_bAutoDelete = true;
  if (m_nGrowBytes == 0) m_nGrowBytes = 1024;
}

// The caller takes over the block, and the sizes are reset, so ask for the length beforehand.
BYTE* CMemFile::Detach() {
  BYTE* buffer = m_lpBuffer;
  m_lpBuffer = nullptr;
  m_nBufferSize = m_nFileSize = m_nPosition = 0;
  m_bAutoDelete = true;
  return buffer;
}

UINT CMemFile::Read(void* buffer, UINT count) {
  // Seek may leave the position past the end; this also keeps the subtraction below from wrapping.
  if (m_nPosition >= m_nFileSize || count == 0) return 0;
  const std::size_t n = std::min<std::size_t>(count, m_nFileSize - m_nPosition);
  std::memcpy(buffer, m_lpBuffer + m_nPosition, n);
  m_nPosition += n;
  return static_cast<UINT>(n);
}

void CMemFile::GrowTo(std::size_t size) {
  if (size <= m_nBufferSize) return;
  if (m_nGrowBytes == 0) throw CArchiveException(CArchiveException::readOnly);
  const std::size_t step = m_nGrowBytes;
  // Keeps the rounding below from overflowing.
  if (size > std::numeric_limits<std::size_t>::max() - step) throw CArchiveException(CArchiveException::generic);
  // Rounds up to whole steps: 1500 bytes with a step of 1024 give 2048.
  const std::size_t grown = (size + step - 1) / step * step;
  BYTE* bytes;
  if (m_bAutoDelete) {
    // A separate variable keeps the old block reachable if realloc fails.
    bytes = static_cast<BYTE*>(std::realloc(m_lpBuffer, grown));
    if (!bytes) throw CArchiveException(CArchiveException::generic);
  } else {
    // The caller's bytes stay the caller's: the content moves into our own.
    bytes = static_cast<BYTE*>(std::malloc(grown));
    if (!bytes) throw CArchiveException(CArchiveException::generic);
    if (m_nFileSize) std::memcpy(bytes, m_lpBuffer, m_nFileSize);
    m_bAutoDelete = true;
  }
  m_lpBuffer = bytes;
  m_nBufferSize = grown;
}

void CMemFile::Write(const void* buffer, UINT count) {
  if (count == 0) return;
  // Goes first because it may move the block or throw; after a throw, position and size are
  // unchanged.
  GrowTo(m_nPosition + count);
  std::memcpy(m_lpBuffer + m_nPosition, buffer, count);
  m_nPosition += count;
  // Overwriting does not shorten the file: 10 bytes written at 20 in a file of 100 leave it at
  // 100.
  m_nFileSize = std::max(m_nFileSize, m_nPosition);
}

ULONGLONG CMemFile::Seek(LONGLONG offset, UINT from) {
  // Any value other than begin or current counts from the end.
  LONGLONG base = from == begin ? 0 : from == current ? static_cast<LONGLONG>(m_nPosition)
                                                      : static_cast<LONGLONG>(m_nFileSize);
  const LONGLONG target = base + offset;
  if (target < 0) throw CArchiveException(CArchiveException::generic);
  // A target past the end is allowed and does not change the file size.
  m_nPosition = static_cast<std::size_t>(target);
  return m_nPosition;
}
