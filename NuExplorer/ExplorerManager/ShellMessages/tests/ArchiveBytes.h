// Storing a record into bytes and loading bytes back, as the messages do.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"

namespace shell_test {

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
inline Bytes Int32(INT32 v) {
  return {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 24)};
}
inline Bytes Int64(INT64 v) {
  Bytes b;
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<BYTE>(static_cast<ULONGLONG>(v) >> (8 * i)));
  return b;
}
// A wide string as the archive writes it (below 255 characters).
inline Bytes Wide(const std::u16string& text) {
  Bytes b = {0xFF, 0xFE, 0xFF, static_cast<BYTE>(text.size())};
  for (char16_t c : text) {
    b.push_back(static_cast<BYTE>(c));
    b.push_back(static_cast<BYTE>(c >> 8));
  }
  return b;
}
inline Bytes Narrow(const std::string& text) {
  Bytes b = {static_cast<BYTE>(text.size())};
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

}  // namespace shell_test
