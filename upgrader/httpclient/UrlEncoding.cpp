#include "upgrader/httpclient/UrlEncoding.h"

#include <Poco/Exception.h>
#include <Poco/URI.h>

namespace {

// Encoded besides what POCO always encodes; together every printable byte
// outside the unreserved set.
constexpr char kReserved[] = "!#$&'()*+,/:;=?@[]";

}  // namespace

std::string UrlEncode(const std::string& text) {
  std::string out;
  Poco::URI::encode(text, kReserved, out);
  return out;
}

std::string UrlDecode(const std::string& text) {
  std::string out;
  try {
    Poco::URI::decode(text, out, false);
  } catch (const Poco::SyntaxException&) {
    return text;
  }
  return out;
}
