// The tags of a tagged SQL text, read when the program is built.
//
// A parameter is a "?" followed by a comment holding ":name:type", as in
// "?/*:unique_key:text*/"; a result column is the column (or its AS alias)
// followed by a comment holding ":type", as in "COUNT(*) AS count/*:size_t*/".
// A type ending in "?" is optional (SQL NULL on one side, an empty optional
// on the other).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace OrbDatabase::SQLite3 {

enum class TagType { Integer, Int, Enum, Bool, SizeT, Text, Blob, Path, FileTime, Invalid };

struct Tag {
  bool parameter = false;
  std::size_t nameOffset = 0;
  std::size_t nameLength = 0;
  TagType type = TagType::Invalid;
  bool optional = false;
};

// Text search and comparison by index: the standard library's forms compare
// pointers with null, which g++ cannot evaluate at compile time when the
// undefined-behaviour sanitizer instruments them.
constexpr bool TextEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

constexpr std::size_t FindText(std::string_view text, std::string_view needle, std::size_t from = 0) {
  for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < needle.size() && text[at + i] == needle[i]) ++i;
    if (i == needle.size()) return at;
  }
  return std::string_view::npos;
}

constexpr std::size_t FindChar(std::string_view text, char c, std::size_t from = 0) {
  for (std::size_t at = from; at < text.size(); ++at)
    if (text[at] == c) return at;
  return std::string_view::npos;
}

constexpr TagType TagTypeFromWord(std::string_view word) {
  if (TextEquals(word, "integer")) return TagType::Integer;
  if (TextEquals(word, "int")) return TagType::Int;
  if (TextEquals(word, "enum")) return TagType::Enum;
  if (TextEquals(word, "bool")) return TagType::Bool;
  if (TextEquals(word, "size_t")) return TagType::SizeT;
  if (TextEquals(word, "text")) return TagType::Text;
  if (TextEquals(word, "blob")) return TagType::Blob;
  if (TextEquals(word, "path")) return TagType::Path;
  if (TextEquals(word, "filetime")) return TagType::FileTime;
  return TagType::Invalid;
}

constexpr bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Reads the tag whose comment starts at `at` (the "/*:"); `end` receives the
// position after its "*/".
constexpr Tag ReadTag(std::string_view sql, std::size_t at, std::size_t& end) {
  Tag tag;
  const std::size_t close = FindText(sql, "*/", at + 3);
  if (close == std::string_view::npos) {
    end = sql.size();
    return tag;
  }
  end = close + 2;
  const std::string_view body = sql.substr(at + 3, close - (at + 3));
  std::string_view word = body;
  const std::size_t colon = FindChar(body, ':');
  if (colon != std::string_view::npos) {
    tag.parameter = true;
    tag.nameOffset = at + 3;
    tag.nameLength = colon;
    word = body.substr(colon + 1);
    if (at == 0 || sql[at - 1] != '?') return Tag{};  // a named tag must follow a placeholder
  } else {
    std::size_t start = at;
    while (start > 0 && IsIdentifierChar(sql[start - 1])) --start;
    tag.nameOffset = start;
    tag.nameLength = at - start;
  }
  if (!word.empty() && word.back() == '?') {
    tag.optional = true;
    word.remove_suffix(1);
  }
  tag.type = TagTypeFromWord(word);
  return tag;
}

constexpr std::size_t CountTags(std::string_view sql) {
  std::size_t count = 0;
  for (std::size_t at = FindText(sql, "/*:"); at != std::string_view::npos; at = FindText(sql, "/*:", at)) {
    std::size_t end = 0;
    ReadTag(sql, at, end);
    ++count;
    at = end;
  }
  return count;
}

template <std::size_t N>
constexpr std::array<Tag, N> ReadTags(std::string_view sql) {
  std::array<Tag, N> tags{};
  std::size_t i = 0;
  for (std::size_t at = FindText(sql, "/*:"); at != std::string_view::npos && i < N; at = FindText(sql, "/*:", at)) {
    std::size_t end = 0;
    tags[i++] = ReadTag(sql, at, end);
    at = end;
  }
  return tags;
}

// Whether every tag is well formed and the names are unique among the
// parameters and among the columns.
template <std::size_t N>
constexpr bool TagsValid(std::string_view sql, const std::array<Tag, N>& tags) {
  for (std::size_t i = 0; i < N; ++i) {
    if (tags[i].type == TagType::Invalid || tags[i].nameLength == 0) return false;
    for (std::size_t j = i + 1; j < N; ++j) {
      if (tags[i].parameter != tags[j].parameter) continue;
      if (TextEquals(sql.substr(tags[i].nameOffset, tags[i].nameLength),
                     sql.substr(tags[j].nameOffset, tags[j].nameLength)))
        return false;
    }
  }
  return true;
}

// Number of "?" placeholders outside quotes and comments.
constexpr std::size_t CountPlaceholders(std::string_view sql) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      const std::size_t close = FindChar(sql, c, i + 1);
      i = close == std::string_view::npos ? sql.size() : close;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      const std::size_t close = FindText(sql, "*/", i + 2);
      i = close == std::string_view::npos ? sql.size() : close + 1;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      const std::size_t close = FindChar(sql, '\n', i);
      i = close == std::string_view::npos ? sql.size() : close;
    } else if (c == '?') {
      ++count;
    }
  }
  return count;
}

}  // namespace OrbDatabase::SQLite3
