// Test helpers for the JSON the page side and the controller exchange.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

namespace WebViewAPI::testing {

// The JSON value of text; a failed expectation when it does not parse.
inline Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
  return value;
}

// {"message": type, "data": the object as text}
inline std::string Event(int type, const std::string& data) {
  Json::Value root;
  root["message"] = type;
  root["data"] = data;
  return root.toStyledString();
}

}  // namespace WebViewAPI::testing
