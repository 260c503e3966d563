// A string of fixed length that can be a template argument: SQL texts and
// member names known when the program is built.
#pragma once

#include <cstddef>
#include <string_view>

namespace OrbDataStructure {

template <std::size_t N>
struct FixedString {
  char value[N]{};

  constexpr FixedString() = default;
  constexpr FixedString(const char (&text)[N]) {
    for (std::size_t i = 0; i < N; ++i) value[i] = text[i];
  }

  // Characters before the terminator.
  static constexpr std::size_t size() { return N - 1; }
  constexpr std::string_view view() const { return std::string_view(value, N - 1); }
  constexpr const char* c_str() const { return value; }
};

template <std::size_t N>
FixedString(const char (&)[N]) -> FixedString<N>;

// The characters [offset, offset + length) of a fixed string, as a fixed
// string of their own.
template <FixedString Text, std::size_t Offset, std::size_t Length>
constexpr FixedString<Length + 1> SubString() {
  static_assert(Offset + Length <= Text.size());
  FixedString<Length + 1> out;
  for (std::size_t i = 0; i < Length; ++i) out.value[i] = Text.value[Offset + i];
  out.value[Length] = '\0';
  return out;
}

}  // namespace OrbDataStructure
