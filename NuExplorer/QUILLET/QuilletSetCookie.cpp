/*
 * Splits header text into lines and either collects the cookie pairs of a reply or blanks their
 * values for a log. Both uses share one line splitter and one test for the field name, so a line
 * that yields a pair is also a line that gets masked. A third routine merges one such pair into a
 * semicolon-separated cookie string. Nothing is kept between calls.
 */
#include "NuExplorer/QUILLET/QuilletSetCookie.h"

#include <cctype>
#include <string_view>

namespace QuilletCookies {
namespace {

constexpr std::string_view kField = "Set-Cookie: ";

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

template <class Line>
void ForEachLine(std::string_view text, Line line) {
  // The flag passed on tells whether a newline followed the line. "a\n" gives "a" with true, then
  // "" with false, so MaskSetCookies can rebuild the text with the same line ends.
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    line(text.substr(at, end - at), end < text.size());
    at = end + 1;
  }
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view Name(std::string_view pair) { return Trim(pair.substr(0, pair.find('='))); }

}  // namespace

std::vector<std::string> SetCookiePairs(const CStringA& headers) {
  std::vector<std::string> pairs;
  ForEachLine(std::string_view(headers.GetString(), static_cast<std::size_t>(headers.GetLength())),
              [&](std::string_view line, bool) {
                // A line without ';' would otherwise keep the carriage return as part of the
                // cookie's value.
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                if (!StartsNoCase(line, kField)) return;
                line.remove_prefix(kField.size());
                pairs.emplace_back(line.substr(0, line.find(';')));
              });
  return pairs;
}

CStringA MaskSetCookies(const CStringA& headers) {
  std::string masked;
  ForEachLine(std::string_view(headers.GetString(), static_cast<std::size_t>(headers.GetLength())),
              [&](std::string_view line, bool more) {
                const bool cr = !line.empty() && line.back() == '\r';
                if (StartsNoCase(line, kField)) masked.append(line.substr(0, kField.size())).append("***");
                else masked.append(cr ? line.substr(0, line.size() - 1) : line);
                if (cr) masked += '\r';
                if (more) masked += '\n';
              });
  return CStringA(masked.c_str());
}

std::string ReplacePair(const std::string& cookies, const std::string& pair) {
  const std::string_view name = Name(pair);
  std::string out;
  bool replaced = false;
  std::size_t at = 0;
  while (at <= cookies.size()) {
    std::size_t end = cookies.find(';', at);
    if (end == std::string::npos) end = cookies.size();
    std::string_view piece(cookies.data() + at, end - at);
    // Names are compared with case, and just the first match is replaced. With "a=1; b=2" and
    // "b=3" the pieces are "a=1" and " b=2", giving "a=1; b=3". A pair with an empty name matches
    // nothing and is appended.
    if (!replaced && !name.empty() && Name(piece) == name) {
      // The blank before the pair stays as it was.
      const std::size_t lead = piece.find_first_not_of(" \t");
      out.append(piece.substr(0, lead == std::string_view::npos ? 0 : lead));
      out.append(pair);
      replaced = true;
    } else {
      out.append(piece);
    }
    if (end < cookies.size()) out += ';';
    at = end + 1;
  }
  if (replaced) return out;
  if (cookies.empty()) return pair;
  return cookies + "; " + pair;
}

}  // namespace QuilletCookies
