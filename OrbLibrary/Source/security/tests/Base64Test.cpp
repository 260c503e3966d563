/*
 * Checks Base64 in two layers: the functions that return allocated buffers, and the OrbCommon
 * forms that take or return strings. Encode and Decode below copy a returned buffer into a
 * std::string and release it, so the tests compare values only. Decode also checks the count and
 * the terminator on each call.
 */
#include "security/Base64.h"

#include <gtest/gtest.h>

#include <string>

#include "TestBytes.h"

using namespace SecurityTest;

namespace {

std::string Encode(const std::string& bytes) {
  char* text = Base64Encode(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()));
  // Relies on a zero-terminated, non-null result, also for empty input, which gives an empty text.
  std::string s(text);
  ::operator delete(text);
  return s;
}

// Decoded bytes, or "<null>" when decoding fails (the count must then be 0).
std::string Decode(const char* text) {
  // Starts at -1 so that a failure which leaves the count alone is noticed.
  int count = -1;
  BYTE* bytes = Base64Decode(text, count);
  if (bytes == nullptr) {
    EXPECT_EQ(0, count) << text;
    return "<null>";
  }
  EXPECT_EQ(0, bytes[count]) << "decoded bytes are followed by a terminator";
  // Built from the count and not from the terminator, so decoded zero bytes are kept.
  std::string s(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(count));
  ::operator delete(bytes);
  return s;
}

}  // namespace

TEST(Base64, EncodesAndDecodesTheRfc4648Vectors) {
  // The last case needs an explicit length because of its zero byte. 00 FF FE splits into the
  // values 0, 15, 63 and 62, which brings in both "/" and "+".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"a", "YQ=="},    {"ab", "YWI="},    {"abc", "YWJj"},
      {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& [plain, text] : cases) {
    EXPECT_EQ(text, Encode(plain)) << plain;
    // Empty text is left out because the decoder treats it as a failure.
    if (!text.empty()) {
      EXPECT_EQ(plain, Decode(text.c_str())) << text;
    }
  }
}

TEST(Base64, RoundTripsEveryLengthAndByteValue) {
  std::mt19937 rng(3);
  for (std::size_t n = 0; n < 70; ++n) {
    Bytes b = Random(rng, n);
    const std::string s(b.begin(), b.end());
    const std::string text = Encode(s);
    // Each started group of three bytes takes four characters: 4 bytes give 4 * (6 / 3) = 8.
    EXPECT_EQ(4 * ((n + 2) / 3), text.size());
    if (n) {
      EXPECT_EQ(s, Decode(text.c_str()));
    }
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(all, Decode(Encode(all).c_str()));
}

TEST(Base64, RejectsMalformedText) {
  // Ahead of the first pad character nothing is skipped, not even a line break at the end, so
  // wrapped text has to be joined before decoding.
  const char* cases[] = {
      "",         // nothing
      "YWI",      // pad character missing
      "YW I=",    // embedded blank
      "YWJj\r\n", // line break
      "YWJj\nYWJj",
      "=AAA",     // pad in the first place of a group
      "Y===",     // pad in the second place
      "YWJjY===",
      "YW-_",     // URL-safe alphabet
      "YW\xC3\xA9",
      "YWJ*",
  };
  for (const char* text : cases) EXPECT_EQ("<null>", Decode(text)) << "[" << text << "]";
  int count = 7;
  EXPECT_EQ(nullptr, Base64Decode(nullptr, count));
  EXPECT_EQ(0, count);
}

TEST(Base64, StopsAtThePadCharacter) {
  // In "YR==" the values 24 and 17 hold twelve bits; the first eight are 0x61, "a", and the last
  // four are dropped.
  const std::pair<const char*, std::string> cases[] = {
      {"YQ==YWJj", "a"},  // nothing after "=" is looked at
      {"YQ=A", "a"},
      {"YWI=****", "ab"},
      {"YR==", "a"},  // low bits that carry no data are ignored
      {"YWJjYQ==", "abca"},
  };
  for (const auto& [text, plain] : cases) EXPECT_EQ(plain, Decode(text)) << text;
}

TEST(Base64, StringForms) {
  // The pointer form goes by its length and encodes zero bytes too, unlike the string forms below.
  EXPECT_EQ(CStringA("YWJj"), OrbCommon::Base64Encode("abc", 3));
  EXPECT_EQ(CStringA("YQBiAA=="), OrbCommon::Base64Encode(std::string("a\0b\0", 4).data(), 4));
  // CStringA: its bytes up to the first 0 byte.
  EXPECT_EQ(CStringA("YWI="), OrbCommon::Base64Encode(CStringA("ab\0c", 4)));
  // CString: UTF-16LE units up to the first 0 unit.
  EXPECT_EQ(CStringA("YQDpAKwg"), OrbCommon::Base64Encode(CString(u"a\u00e9\u20ac")));
  EXPECT_EQ(CStringA("YQA="), OrbCommon::Base64Encode(CString(u"a\0b", 3)));
  EXPECT_EQ(CStringA(""), OrbCommon::Base64Encode(CString()));

  int count = 0;
  BYTE* bytes = OrbCommon::Base64Decode(CStringA("YWI="), count);
  ASSERT_NE(nullptr, bytes);
  EXPECT_EQ(2, count);
  EXPECT_EQ(0, memcmp(bytes, "ab", 2));
  ::operator delete(bytes);
  EXPECT_EQ(nullptr, OrbCommon::Base64Decode(CStringA("YWI"), count));
  EXPECT_EQ(0, count);

  // Four bytes were encoded, but the text form ends at the first zero byte.
  EXPECT_EQ(CStringA("ab"), OrbCommon::Base64DecodeText(OrbCommon::Base64Encode("ab\0c", 4)));
  EXPECT_EQ(CStringA("abc"), OrbCommon::Base64DecodeText(CStringA("YWJj")));
  EXPECT_EQ(CStringA(""), OrbCommon::Base64DecodeText(CStringA("YW I=")));
}
