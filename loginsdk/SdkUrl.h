// A parsed address with its query parameters.
#pragma once

#include <map>
#include <string>

namespace LoginSDK {

struct SdkUrl {
  std::u16string query;  // with its leading "?"
  std::u16string path;   // with its leading "/"
  std::u16string scheme;
  std::u16string host;
  std::u16string port;
  std::map<std::u16string, std::u16string> params;

  // The five texts; the map stays empty.
  static SdkUrl Parse(const std::u16string& address);
  // Fills the map from the query: pieces "k=v" only, a later key wins.
  void ParseQuery();
  std::u16string GetParam(const std::u16string& key) const;
  void SetParam(const std::u16string& key, const std::u16string& value);
  // scheme "://" host [":" port] path "?" the map in key order, unencoded.
  std::u16string Compose() const;
};

}  // namespace LoginSDK
