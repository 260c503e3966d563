// JSON texts from the services, through the library's helpers.
#include <json/json.h>

#include <cstdint>

#include "OrbCommon/JsonUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Json::Value value;
  CStringA errors;
  if (OrbCommon::ParseJson(reinterpret_cast<const char*>(data), static_cast<int>(size), &value, &errors)) {
    OrbCommon::JsonToString(value);
    if (value.isObject()) GetJsonStringMember(value, "name", "");
  }
  return 0;
}
