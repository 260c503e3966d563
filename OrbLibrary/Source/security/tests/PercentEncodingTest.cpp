/*
 * Checks percent encoding and decoding over C strings, and the form-style UrlEncode of CPHP.
 * Encode and Decode copy the raw result into a string and free it, so the tables compare plain
 * values. The null cases call the functions directly, since a string may not be built from a null
 * pointer.
 */
#include "security/PercentEncoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::u16string Encode(const char* bytes, const char* keep) {
  WCHAR* text = PercentEncode(bytes, keep);
  std::u16string s(text);
  ::operator delete(text);
  return s;
}

std::string Decode(const char16_t* text) {
  char* bytes = PercentDecode(text);
  std::string s(bytes);
  ::operator delete(bytes);
  return s;
}

}  // namespace

TEST(PercentEncoding, EncodesEveryByteOutsideLettersDigitsAndTheKeepSet) {
  struct Case {
    const char* bytes;
    // Bytes that stay as they are. Null acts like the empty set, and a "%" in the set passes
    // unescaped.
    const char* keep;
    const char16_t* text;
  } cases[] = {
      {"a b", "", u"a%20b"},
      {"AZaz09", "", u"AZaz09"},
      {"-._~*", "-._", u"-._%7E%2A"},
      {"-._~*", "*-._", u"-._%7E*"},
      {"a/b?c=d&e%f", ":/?#[]@!$&'()*+,;=%", u"a/b?c=d&e%f"},
      {"\xc3\xa7\xff\x01", "", u"%C3%A7%FF%01"},
      {"", "", u""},
      {"x y", nullptr, u"x%20y"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::u16string(c.text), Encode(c.bytes, c.keep)) << c.bytes;
  EXPECT_EQ(nullptr, PercentEncode(nullptr, ""));
}

TEST(PercentEncoding, DecodesEscapesIntoBytes) {
  const std::pair<const char16_t*, std::string> cases[] = {
      {u"%E2%82%AC", "\xe2\x82\xac"},
      {u"%e2%82%ac", "\xe2\x82\xac"},
      {u"a+b%20c", "a+b c"},  // "+" stays "+"
      {u"a%zzb", "a"},        // not hexadecimal: byte 0 ends the text
      {u"ab%00cd", "ab"},
      {u"abc%4", "abc\x04"},  // one character left converts alone
      {u"abc%", "abc"},       // none left gives byte 0
      {u"%", ""},
      {u"", ""},
      {u"\u20ac", "\xac"},  // other characters give their low byte
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(bytes, Decode(text));
  EXPECT_EQ(nullptr, PercentDecode(nullptr));
}

TEST(PercentEncoding, DecodingUndoesEncoding) {
  std::string all;
  // Byte 0 is left out because it would end the C string; the other 255 values go through.
  for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
  // "%" is outside the keep set and becomes %25; left bare, decoding would take it for the start
  // of an escape.
  WCHAR* text = PercentEncode(all.c_str(), "-._");
  EXPECT_EQ(all, Decode(text));
  ::operator delete(text);
}

// Characters go out as UTF-8 bytes and a space becomes "+", so a literal "+" must become %2B.
// Input that looks escaped is encoded again: %20 gives %2520.
TEST(PercentEncoding, UrlEncoderEncodesLikeFormData) {
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"user name/x", u"user+name%2Fx"},
      {u"a b/\u00e7", u"a+b%2F%C3%A7"},
      {u"~", u"%7E"},
      {u"a+b", u"a%2Bb"},
      {u"100%20", u"100%2520"},
      {u"-._*", u"-._%2A"},
      {u"\U0001F600", u"%F0%9F%98%80"},
      {u"", u""},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(CString(encoded), CPHP().UrlEncode(CString(text)));
}
