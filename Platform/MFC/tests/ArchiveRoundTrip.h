// Storing a record into bytes and loading bytes back, as a message does.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"

namespace archive_test {

using Bytes = std::vector<BYTE>;

template <class Store>
Bytes Stored(Store store) {
  CMemFile file(1024);
  CArchive ar(&file, CArchive::store, 4096);
  store(ar);
  ar.Close();
  const auto length = static_cast<std::size_t>(file.GetLength());
  BYTE* data = file.Detach();
  Bytes bytes(data, data + length);
  std::free(data);
  return bytes;
}

// Loads, and answers how many bytes were left unread.
template <class Load>
ULONGLONG Loaded(const Bytes& bytes, Load load) {
  CMemFile file(const_cast<BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
  CArchive ar(&file, CArchive::load, 4096);
  load(ar);
  return ar.BytesLeft();
}

inline Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A text's UTF-16LE bytes, without terminator.
inline Bytes Utf16Le(const std::u16string& text) {
  Bytes bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  return bytes;
}

}  // namespace archive_test
