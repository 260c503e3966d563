/*
 * Replaces personal values in log texts with short hashes, so that equal values can still be
 * matched between log lines. MaskLogText looks for four markers in a fixed order, and the first
 * one found decides how the text is handled. QuotedValue cuts out a JSON value, and MaskEvery puts
 * its HashText8 in place.
 */
#include "loginsdk/LogMask.h"

#include <cstdint>

#include "loginsdk/TextUtil.h"
#include "loginsdk/UtilFormat.h"

namespace LoginSDK {
namespace {

constexpr size_t npos = std::u16string::npos;

// The value between the quotation marks that follow `valueStart` and precede
// the comma at `comma`; quotes that are not there are not skipped.
std::u16string QuotedValue(const std::u16string& text, size_t valueStart, size_t comma) {
  size_t begin = valueStart;
  size_t end = comma;
  // Each quotation mark is tested on its own, so a quoted "abc" gives abc and a bare 123 stays
  // 123.
  if (begin < end && text[begin] == u'"') ++begin;
  if (end > begin && text[end - 1] == u'"') --end;
  return text.substr(begin, end - begin);
}

// Replaces the value wherever it occurs in the text, not just in its own field. An empty value is
// skipped, as there is nothing to search for.
void MaskEvery(std::u16string& text, const std::u16string& value) {
  if (!value.empty()) ReplaceAll(text, value, HashText8(value));
}

}  // namespace

std::u16string HashText8(const std::u16string& value) {
  uint64_t hash = 14695981039346656037ull;
  for (char16_t unit : value) {
    for (unsigned char byte : {static_cast<unsigned char>(unit & 0xFF), static_cast<unsigned char>(unit >> 8)}) {
      hash ^= byte;
      hash *= 1099511628211ull;
    }
  }
  // The cast keeps the low 32 bits, padded to eight digits; an empty value gives 84222325.
  return FormatW(u"%08x", static_cast<uint32_t>(hash));
}

std::u16string MaskLogText(const std::u16string& text) {
  if (const size_t addInfo = text.find(u"&addInfo="); addInfo != npos) {
    std::u16string result = text.substr(0, addInfo);
    // Decoded first, because the parameter may sit percent-encoded in this tail. Only the hash of
    // what follows "loginParam=", up to the end of the text, is kept; without a parameter the
    // whole tail is dropped.
    const std::u16string rest = UrlDecode(text.substr(addInfo));
    const std::u16string key = u"loginParam=";
    const size_t param = rest.find(key);
    if (param != npos && param + key.size() < rest.size())
      result += u"&loginParam=" + HashText8(rest.substr(param + key.size()));
    return result;
  }

  if (const size_t email = text.find(u"&email="); email != npos) {
    const size_t start = email + 7;
    const size_t end = text.find(u'&', start);
    std::u16string out = text;
    MaskEvery(out, text.substr(start, end == npos ? npos : end - start));
    return out;
  }

  const std::u16string userIdKey = u",\"userId\":";
  if (const size_t userId = text.find(userIdKey); userId != npos) {
    const size_t valueStart = userId + userIdKey.size();
    const size_t comma = text.find(u',', valueStart);
    if (comma == npos) return text.substr(0, userId) + u"\",userId\":\"xxx\"";
    std::u16string out = text;
    MaskEvery(out, QuotedValue(text, valueStart, comma));
    return out;
  }

  const std::u16string phoneKey = u"\"phoneOrEmail\":\"";
  if (const size_t phone = text.find(phoneKey); phone != npos) {
    const size_t valueStart = phone + phoneKey.size() - 1;  // at the opening quotation mark
    const size_t comma = text.find(u',', valueStart);
    if (comma == npos) return text.substr(0, phone) + u"\",\"phoneOrEmail\":xxxx\":\"xxx\"";
    std::u16string out = text;
    MaskEvery(out, QuotedValue(text, valueStart, comma));
    return out;
  }
  return text;
}

}  // namespace LoginSDK
