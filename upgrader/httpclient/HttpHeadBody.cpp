// The body builders of HttpHead: form text and multipart/form-data parts.
#include "upgrader/StringUtil.h"
#include "upgrader/httpclient/HttpHead.h"
#include "upgrader/httpclient/UrlEncoding.h"

namespace {

// The boundary starts with three dashes of its own, so a part's delimiter line, which puts "--"
// before it, begins with five.
constexpr char kBoundary[] = "---D514116929C24f35AE047F2B82C59B08";
constexpr char kCrLf[] = "\r\n";
constexpr char kPayload[] = "payload=";

}  // namespace

void HttpHead::AppendPostData(const std::string& text) {
  method = HttpMethod::Post;
  if (StringUtil::StartsWith(text, kPayload)) {
    // The prefix stays as it is and only the rest is encoded. sizeof counts the closing null, so 9
    // - 1 = 8 characters are skipped.
    postData += kPayload + UrlEncode(text.substr(sizeof kPayload - 1));
  } else {
    postData += text;
  }
}

void HttpHead::AppendRawPostData(const void* data, std::size_t size) {
  if (size != 0) postData.append(static_cast<const char*>(data), size);
}

void HttpHead::AddMultipartPart(const std::string& name, const void* data, std::size_t size, const char* fileName) {
  std::string header = std::string("--") + kBoundary + kCrLf + "Content-Disposition: form-data; name=\"" + name + "\"";
  if (fileName != nullptr) header += std::string("; filename=\"") + fileName + "\"";
  header += std::string(kCrLf) + kCrLf;
  // The text begins with "--", so AppendPostData takes its plain branch and encodes nothing.
  AppendPostData(header);
  AppendRawPostData(data, size);
  AppendPostData(kCrLf);
}

void HttpHead::FinishMultipart() {
  AppendPostData(std::string("--") + kBoundary + "--" + kCrLf);
  bodyHeaders += std::string("Accept: */*") + kCrLf;
  bodyHeaders += std::string("Content-Type: multipart/form-data; boundary=") + kBoundary + kCrLf;
  // The length is taken after the closing delimiter was appended; body data added later would not
  // be counted.
  bodyHeaders += "Content-Length: " + std::to_string(postData.size()) + kCrLf;
}
