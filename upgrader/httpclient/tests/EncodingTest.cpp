/*
 * Checks the text and body formats that the HTTP client produces: percent-encoding, Base64, form
 * and multipart bodies built on a request head, and the table that pairs file extensions with MIME
 * types. Expected results are written out in full, so one changed byte or one table row out of
 * order makes a test fail. Many cases use input that string code easily gets wrong, such as NUL
 * bytes, bytes above 0x7F and sequences that are cut short.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "upgrader/httpclient/Base64.h"
#include "upgrader/httpclient/HttpHead.h"
#include "upgrader/httpclient/MimeTypes.h"
#include "upgrader/httpclient/UrlEncoding.h"

namespace {

// Letters, digits and the four signs ~ . _ - pass through. Any other byte becomes a percent sign
// and two upper-case hex digits, so a space is %20 and not a plus sign.
TEST(UrlEncoding, EncodesEverythingButTheUnreservedBytes) {
  EXPECT_EQ(UrlEncode("a b/c\xE9~._-Z9"), "a%20b%2Fc%E9~._-Z9");
  EXPECT_EQ(UrlEncode("!#$&'()*+,/:;=?@[]"), "%21%23%24%26%27%28%29%2A%2B%2C%2F%3A%3B%3D%3F%40%5B%5D");
  EXPECT_EQ(UrlEncode("%<>{}|\\\"^`\x7F\n"), "%25%3C%3E%7B%7D%7C%5C%22%5E%60%7F%0A");
  // The explicit length is needed: built from the literal alone, the string would end at the NUL
  // and be empty.
  EXPECT_EQ(UrlEncode(std::string("\0", 1)), "%00");
  EXPECT_EQ(UrlEncode(""), "");
}

TEST(UrlEncoding, DecodesPercentFormsAndKeepsBadInput) {
  // A plus sign stays a plus sign and is not read as a space; %2b and %2B show that hex digits of
  // either case are taken.
  EXPECT_EQ(UrlDecode("%41%2b+%2B"), "A+++");
  EXPECT_EQ(UrlDecode("a%20b"), "a b");
  EXPECT_EQ(UrlDecode("%E9"), "\xE9");
  // A percent sign without two hex digits after it is kept as it stands, whether the text ends too
  // early or holds other letters.
  for (const char* bad : {"abc%", "abc%4", "%zz", "a%4g"}) EXPECT_EQ(UrlDecode(bad), bad) << bad;
}

// Padding is written but not needed for reading. "YW" carries 12 bits, which give the byte "a" and
// four bits that are dropped; "Y" has only 6 bits and gives nothing. The space in "YWJj YWJj" ends
// the decoding, so the second group is lost.
TEST(Base64, EncodesWithPaddingAndDecodesUpToTheFirstUnusableByte) {
  EXPECT_EQ(Base64Encode("abc", 3), "YWJj");
  EXPECT_EQ(Base64Encode("a", 1), "YQ==");
  EXPECT_EQ(Base64Encode("ab", 2), "YWI=");
  EXPECT_EQ(Base64Encode("", 0), "");
  EXPECT_EQ(Base64Encode("\xFB\xFF", 2), "+/8=");
  EXPECT_EQ(Base64Decode("YWJj"), "abc");
  EXPECT_EQ(Base64Decode("YQ=="), "a");
  EXPECT_EQ(Base64Decode("YW"), "a");
  EXPECT_EQ(Base64Decode("YWI"), "ab");
  EXPECT_EQ(Base64Decode("Y"), "");
  EXPECT_EQ(Base64Decode("YWJj YWJj"), "abc");
  EXPECT_EQ(Base64Decode("+/8="), "\xFB\xFF");
  // Covers each byte value once. 256 bytes are 85 groups of three and one byte over, so the padded
  // ending is part of the round trip too.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  EXPECT_EQ(Base64Decode(Base64Encode(all.data(), all.size())), all);
}

// Only text that starts with "payload=" in lower case has its value encoded. "&Payload=" and
// "Payload=" are appended untouched, so the match depends on case.
TEST(PostData, PayloadTextIsEncodedAndMakesAPost) {
  HttpHead head;
  head.AppendPostData("payload={\"a\":1}");
  EXPECT_EQ(head.method, HttpMethod::Post);
  EXPECT_EQ(head.postData, "payload=%7B%22a%22%3A1%7D");
  head.AppendPostData("&Payload={\"b\"}");
  EXPECT_EQ(head.postData, "payload=%7B%22a%22%3A1%7D&Payload={\"b\"}");
  HttpHead other;
  other.AppendPostData("Payload={x}");
  EXPECT_EQ(other.postData, "Payload={x}");
  // The raw form keeps the method it was given, where AppendPostData turns the request into a
  // POST. The length is passed along so that the NUL stays in the body, and a null pointer with
  // length 0 adds nothing.
  HttpHead raw(HttpMethod::Put);
  raw.AppendRawPostData("a\0b", 3);
  raw.AppendRawPostData(nullptr, 0);
  EXPECT_EQ(raw.postData, std::string("a\0b", 3));
  EXPECT_EQ(raw.method, HttpMethod::Put);
}

TEST(Multipart, TwoPartsGiveTheBodyAndItsHeadersByteForByte) {
  // The three dashes belong to the boundary itself. In the body two more go in front, so a
  // delimiter line starts with five, while the Content-Type header names the boundary with three.
  const std::string B = "---D514116929C24f35AE047F2B82C59B08";
  HttpHead head;
  // A null file name leaves the filename attribute out altogether, unlike an empty one.
  head.AddMultipartPart("meta", "{}", 2, nullptr);
  head.AddMultipartPart("file", "a\0c", 3, "x.bin");
  head.FinishMultipart();
  // Each part is a delimiter line, its disposition, an empty line, the bytes and a line break. The
  // last delimiter has two more dashes at its end, and Content-Length counts its closing line
  // break as well.
  const std::string body = "--" + B + "\r\n" + "Content-Disposition: form-data; name=\"meta\"\r\n" + "\r\n" + "{}\r\n" +
                           "--" + B + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"x.bin\"\r\n" +
                           "\r\n" + std::string("a\0c", 3) + "\r\n" + "--" + B + "--\r\n";
  EXPECT_EQ(head.postData, body);
  EXPECT_EQ(head.method, HttpMethod::Post);
  EXPECT_EQ(head.bodyHeaders, "Accept: */*\r\nContent-Type: multipart/form-data; boundary=" + B +
                                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n");
  EXPECT_EQ(B.size(), 35u);
}

TEST(Multipart, AnEmptyFileNameStillGivesTheAttribute) {
  HttpHead head;
  head.AddMultipartPart("f", "xyz", 3, "");
  head.FinishMultipart();
  // The search string runs from the name to the line break after the content, so it also proves
  // that no other header stands between them.
  EXPECT_NE(head.postData.find("name=\"f\"; filename=\"\"\r\n\r\nxyz\r\n"), std::string::npos);
  const std::string length = "Content-Length: " + std::to_string(head.postData.size()) + "\r\n";
  EXPECT_NE(head.bodyHeaders.find(length), std::string::npos);
}

// "video/mpeg" has six extensions in the table and "text/plain" two groups; the first row wins,
// giving mp2 and txt. "application/octet-stream" has a row with an empty extension, so its answer
// looks the same as that for an unknown type.
TEST(MimeTypes, FirstMatchIgnoringCase) {
  EXPECT_EQ(ExtensionForMimeType("video/mpeg"), "mp2");
  EXPECT_EQ(ExtensionForMimeType("VIDEO/MP4"), "mp4");
  EXPECT_EQ(ExtensionForMimeType("text/plain"), "txt");
  EXPECT_EQ(ExtensionForMimeType("image/jpeg"), "jpg");
  EXPECT_EQ(ExtensionForMimeType("application/octet-stream"), "");
  EXPECT_EQ(ExtensionForMimeType("application/x-unknown"), "");
  EXPECT_EQ(ExtensionForMimeType(""), "");
}

// The order is checked as well as the content, because the lookup from type to extension takes the
// first match: moving a row can change its answer.
TEST(MimeTypes, TableHoldsTheEightySevenPairsInOrder) {
  // By MIME type, as the groups follow each other; text/plain comes twice.
  const std::vector<std::pair<std::string, std::vector<std::string>>> groups = {
      {"application/octet-stream", {""}},
      {"text/csv", {"csv"}},
      {"text/tab-separated-values", {"tsv", "tab"}},
      {"text/html", {"html", "htm"}},
      {"application/msword", {"doc"}},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", {"docx"}},
      {"application/x-vnd.oasis.opendocument.spreadsheet", {"ods"}},
      {"application/vnd.oasis.opendocument.text", {"odt"}},
      {"application/rtf", {"rtf"}},
      {"application/vnd.sun.xml.writer", {"sxw"}},
      {"text/plain", {"txt"}},
      {"application/vnd.ms-excel", {"xls"}},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", {"xlsx"}},
      {"application/pdf", {"pdf"}},
      {"application/vnd.ms-powerpoint", {"ppt", "pps"}},
      {"application/vnd.openxmlformats-officedocument.presentationml.presentation", {"pptx"}},
      {"image/x-wmf", {"wmf"}},
      {"application/atom+xml", {"atom"}},
      {"application/xml", {"xml"}},
      {"application/json", {"json"}},
      {"application/javascript", {"js"}},
      {"application/ogg", {"ogg"}},
      {"application/postscript", {"ps"}},
      {"application/x-woff", {"woff"}},
      {"application/xhtml+xml", {"xhtml", "xht"}},
      {"application/zip", {"zip"}},
      {"application/x-gzip", {"gz"}},
      {"application/rar", {"rar"}},
      {"application/vnd.rn-realmedia", {"rm"}},
      {"application/vnd.rn-realmedia-vbr", {"rmvb"}},
      {"application/x-shockwave-flash", {"swf"}},
      {"audio/basic", {"au", "snd"}},
      {"audio/mid", {"mid", "rmi"}},
      {"audio/mpeg", {"mp3"}},
      {"audio/x-aiff", {"aif", "aifc", "aiff"}},
      {"audio/x-mpegurl", {"m3u"}},
      {"audio/vnd.rn-realaudio", {"ra", "ram"}},
      {"audio/x-wave", {"wav"}},
      {"audio/x-ms-wma", {"wma"}},
      {"audio/x-m4a", {"m4a"}},
      {"image/bmp", {"bmp"}},
      {"image/gif", {"gif"}},
      {"image/jpeg", {"jpg", "jpeg", "jfif"}},
      {"image/png", {"png"}},
      {"image/svg+xml", {"svg"}},
      {"image/tiff", {"tif", "tiff"}},
      {"image/vnd.microsoft.icon", {"ico"}},
      {"text/css", {"css"}},
      {"text/plain", {"bas", "c", "h"}},
      {"text/richtext", {"rtx"}},
      {"video/mpeg", {"mp2", "mpa", "mpe", "mpeg", "mpg", "mpv2"}},
      {"video/quicktime", {"mov", "qt"}},
      {"video/x-la-asf", {"lsf", "lsx"}},
      {"video/x-ms-asf", {"asf", "asr", "asx"}},
      {"video/x-msvideo", {"avi"}},
      {"video/3gpp", {"3gp", "3gpp"}},
      {"video/3gpp2", {"3g2"}},
      {"video/x-sgi-movie", {"movie"}},
      {"video/mp4", {"mp4"}},
      {"video/x-ms-wmv", {"wmv"}},
      {"video/webm", {"webm"}},
      {"video/x-m4v", {"m4v"}},
      {"video/x-flv", {"flv"}},
  };
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& [type, extensions] : groups) {
    // The table's pairs hold the extension first and the type second, the reverse of the groups
    // above.
    for (const std::string& extension : extensions) expected.emplace_back(extension, type);
  }
  // Counts the list written here, so a row dropped from both this list and the table is still
  // noticed.
  EXPECT_EQ(expected.size(), 87u);
  EXPECT_EQ(MimeTypeTable(), expected);
}

}  // namespace
