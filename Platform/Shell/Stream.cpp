/*
 * Implements reading, writing and seeking over a global memory block, which is locked just for the
 * time of each copy. The stream keeps its own size and position apart from the block's capacity,
 * because the block grows ahead of the data. Both creation functions end in the same class; the
 * memory stream first copies its bytes into a fresh block and hands that over for the stream to
 * free.
 */
#include "Platform/Shell/Stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Platform/Win32/GlobalMemory.h"

namespace {

// A stream over a global memory block that it grows as written.
class GlobalStream final : public IStream {
 public:
  GlobalStream(HGLOBAL memory, bool owns, SIZE_T size) : m_memory(memory), m_owns(owns), m_size(size) {}
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    // A position past the end counts as nothing left. With size 10 and position 8, a read of 5
    // copies 2 bytes and returns S_FALSE.
    const SIZE_T left = m_position < m_size ? m_size - m_position : 0;
    const ULONG n = static_cast<ULONG>(std::min<SIZE_T>(count, left));
    if (n > 0) {
      auto* data = static_cast<const BYTE*>(GlobalLock(m_memory));
      if (!data) return E_FAIL;
      std::memcpy(buffer, data + m_position, n);
      GlobalUnlock(m_memory);
    }
    m_position += n;
    if (read) *read = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
    if (written) *written = 0;
    const SIZE_T end = m_position + count;
    // Doubling keeps a run of small writes from reallocating each time: a 100-byte block grows to
    // 200 for a write ending at 101, but to 250 for one ending at 250.
    if (end > GlobalSize(m_memory) && !GlobalReAlloc(m_memory, std::max<SIZE_T>(end, GlobalSize(m_memory) * 2), 0))
      return STG_E_MEDIUMFULL;
    auto* data = static_cast<BYTE*>(GlobalLock(m_memory));
    if (!data) return E_FAIL;
    std::memcpy(data + m_position, buffer, count);
    GlobalUnlock(m_memory);
    m_position = end;
    m_size = std::max(m_size, end);
    if (written) *written = count;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    long long base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<long long>(m_position); break;
      case STREAM_SEEK_END: base = static_cast<long long>(m_size); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    const long long target = base + move.QuadPart;
    // A refused move leaves the position as it was. A target past the end is accepted, and reads
    // there return no bytes.
    if (target < 0) return STG_E_INVALIDFUNCTION;
    m_position = static_cast<SIZE_T>(target);
    if (position) position->QuadPart = m_position;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER size) override {
    if (size.QuadPart > GlobalSize(m_memory) && !GlobalReAlloc(m_memory, size.QuadPart, GMEM_ZEROINIT))
      return STG_E_MEDIUMFULL;
    m_size = size.QuadPart;
    return S_OK;
  }
  HGLOBAL memory() const { return m_memory; }

 private:
  ~GlobalStream() override {
    if (m_owns) GlobalFree(m_memory);
  }
  HGLOBAL m_memory;
  bool m_owns;
  SIZE_T m_size;
  SIZE_T m_position = 0;
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, IStream** stream) {
  if (!stream) return E_INVALIDARG;
  *stream = nullptr;
  SIZE_T size = 0;
  if (!memory) {
    memory = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (!memory) return E_OUTOFMEMORY;
  } else {
    // The whole block counts as data, and the position starts at 0, so a first write replaces its
    // leading bytes.
    size = GlobalSize(memory);
    if (!GlobalLock(memory)) return E_INVALIDARG;
    GlobalUnlock(memory);
  }
  *stream = new GlobalStream(memory, deleteOnRelease != FALSE, size);
  return S_OK;
}

HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* memory) {
  // The cast gives null for a null stream or one of another class. No ownership passes with the
  // handle.
  auto* global = dynamic_cast<GlobalStream*>(stream);
  if (!global || !memory) return E_INVALIDARG;
  *memory = global->memory();
  return S_OK;
}

IStream* SHCreateMemStream(const BYTE* bytes, UINT size) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!memory) return nullptr;
  if (bytes && size > 0) {
    std::memcpy(GlobalLock(memory), bytes, size);
    GlobalUnlock(memory);
  }
  IStream* stream = nullptr;
  if (CreateStreamOnHGlobal(memory, TRUE, &stream) != S_OK) {
    // No stream took the block over, so it is freed here.
    GlobalFree(memory);
    return nullptr;
  }
  return stream;
}
