// A record of named, typed members: an ordered list of members reached by
// their compile-time names, and named values that fill one by name.
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "OrbDataStructure/FixedString.h"

namespace OrbDataStructure::InternalTaggedTuple {

// Name comparison by index, which g++ evaluates at compile time also under
// the undefined-behaviour sanitizer.
constexpr bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

template <FixedString Name, class T>
struct Member {
  using type = T;
  static constexpr std::string_view name = Name.view();
  T value{};
};

template <class... Members>
class TaggedTuple {
 public:
  static constexpr std::size_t size = sizeof...(Members);

  // Index of the member called name; size when there is none.
  static constexpr std::size_t IndexOf(std::string_view name) {
    constexpr std::string_view names[] = {Members::name..., std::string_view()};
    for (std::size_t i = 0; i < size; ++i)
      if (SameName(names[i], name)) return i;
    return size;
  }

  template <FixedString Name>
  auto& Get() {
    constexpr std::size_t i = IndexOf(Name.view());
    static_assert(i < size, "no member of that name");
    return std::get<i>(m_members).value;
  }
  template <FixedString Name>
  const auto& Get() const {
    constexpr std::size_t i = IndexOf(Name.view());
    static_assert(i < size, "no member of that name");
    return std::get<i>(m_members).value;
  }

  // The member at an index, in declaration order.
  template <std::size_t I>
  auto& At() {
    return std::get<I>(m_members).value;
  }
  template <std::size_t I>
  const auto& At() const {
    return std::get<I>(m_members).value;
  }

  template <std::size_t I>
  using TypeAt = typename std::tuple_element_t<I, std::tuple<Members...>>::type;

 private:
  std::tuple<Members...> m_members;
};

// One value for the member of a name, as a caller hands it over.
template <FixedString Name, class T>
struct NamedValue {
  static constexpr std::string_view name = Name.view();
  T value;
};

// Whether the names of the values are distinct.
template <class... Values>
constexpr bool DistinctNames() {
  constexpr std::string_view names[] = {Values::name..., std::string_view()};
  constexpr std::size_t n = sizeof...(Values);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      if (SameName(names[i], names[j])) return false;
  return true;
}

}  // namespace OrbDataStructure::InternalTaggedTuple
