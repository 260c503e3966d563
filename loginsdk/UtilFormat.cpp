/*
 * Builds text in two ways: the printf wrappers pass their arguments on to the platform's
 * formatter, while Format walks a template from left to right and replaces its placeholders. Each
 * argument writes itself through ArgBase, so Format handles only the index and the padding and
 * needs no knowledge of the value's type.
 */
#include "loginsdk/UtilFormat.h"

#include <cstdarg>
#include <cstdlib>
#include <sstream>

#include "Platform/Text/Printf.h"

namespace LoginSDK {

std::string FormatA(const char* format, ...) {
  if (format == nullptr) return {};
  va_list args;
  va_start(args, format);
  std::string out = Platform::Text::FormatPrintfV(format, args);
  va_end(args);
  return out;
}

std::u16string FormatW(const char16_t* format, ...) {
  if (format == nullptr) return {};
  va_list args;
  va_start(args, format);
  std::u16string out = Platform::Text::FormatPrintfV(format, args);
  va_end(args);
  return out;
}

}  // namespace LoginSDK

namespace utilbase {

ArgBase::~ArgBase() = default;

void Arg<std::string>::Write(std::ostream& out, const std::string&) const { out << value_; }
void Arg<int64_t>::Write(std::ostream& out, const std::string&) const { out << value_; }

namespace {

// Reads a decimal number (with an optional "-") at pos; false without digits.
bool ReadNumber(const std::string& text, size_t& pos, long& value) {
  const size_t start = pos;
  if (pos < text.size() && text[pos] == '-') ++pos;
  const size_t digits = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
  if (pos == digits) {
    // Without digits the position goes back to the start and value stays as it was, so a missing
    // width remains 0.
    pos = start;
    return false;
  }
  value = std::strtol(text.c_str() + start, nullptr, 10);
  return true;
}

}  // namespace

std::string Format(const std::string& templ, const ArgList& args) {
  std::ostringstream out;
  size_t pos = 0;
  while (pos < templ.size()) {
    const size_t open = templ.find('{', pos);
    if (open == std::string::npos) {
      out << templ.substr(pos);
      break;
    }
    out << templ.substr(pos, open - pos);
    // "{{" stands for one brace. A closing brace outside a placeholder is ordinary text and needs
    // no doubling.
    if (open + 1 < templ.size() && templ[open + 1] == '{') {
      out << '{';
      pos = open + 2;
      continue;
    }
    const size_t close = templ.find('}', open);
    // An opening brace that is never closed is copied with all the text after it.
    if (close == std::string::npos) {
      out << templ.substr(open);
      break;
    }
    const std::string spec = templ.substr(open + 1, close - open - 1);
    size_t p = 0;
    long index = -1, width = 0;
    const bool hasIndex = ReadNumber(spec, p, index);
    if (p < spec.size() && spec[p] == ',') {
      ++p;
      ReadNumber(spec, p, width);
    }
    std::string format;
    if (p < spec.size() && spec[p] == ':') format = spec.substr(p + 1);
    // A placeholder with no index, an index out of range or a null argument leaves nothing in the
    // output.
    if (hasIndex && index >= 0 && static_cast<size_t>(index) < args.size() && args[static_cast<size_t>(index)]) {
      std::ostringstream value;
      args[static_cast<size_t>(index)]->Write(value, format);
      const std::string text = value.str();
      // A positive width pads on the left and a negative one on the right: 42 gives "   42" for
      // "{0,5}" and "42   " for "{0,-5}". The width counts bytes, and longer text is not cut.
      const size_t pad = static_cast<size_t>(width < 0 ? -width : width);
      if (width > 0 && text.size() < pad) out << std::string(pad - text.size(), ' ');
      out << text;
      if (width < 0 && text.size() < pad) out << std::string(pad - text.size(), ' ');
    }
    pos = close + 1;
  }
  return out.str();
}

}  // namespace utilbase
