// Memory streams: IStream over a global memory block or over a copy of
// bytes.
#pragma once

#include "Platform/Shell/Unknown.h"
#include "Platform/Win32/Types.h"

#define STREAM_SEEK_SET 0u
#define STREAM_SEEK_CUR 1u
#define STREAM_SEEK_END 2u
#define STG_E_INVALIDFUNCTION (static_cast<HRESULT>(0x80030001L))
#define STG_E_MEDIUMFULL (static_cast<HRESULT>(0x80030070L))

class IStream : public IUnknown {
 public:
  // S_FALSE when fewer bytes than asked were left.
  virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG count, ULONG* written) = 0;
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
};

// A stream over the block (a new movable one when memory is null) that
// grows it as written; deleteOnRelease frees the block with the stream.
HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, IStream** stream);
HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* memory);
// A stream over a copy of the bytes (none: an empty stream); null when out
// of memory.
IStream* SHCreateMemStream(const BYTE* bytes, UINT size);
