// One item of the drive API's replies (a listing's entry or a single-item
// lookup) made into the client's record of it under a parent path.
#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>

#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/ServerManager/ResourceObject.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  Json::CharReaderBuilder builder;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value item;
  if (!reader->parse(text, text + size, &item, nullptr)) return 0;
  Json::Value files(Json::arrayValue);
  if (item.isObject() && item.isMember("files") && item["files"].isArray())
    files = item["files"];
  else
    files.append(item);
  for (const Json::Value& one : files) {
    if (!one.isObject()) continue;
    CResourceObject record;
    FillResourceObject(one, record, u"\\My Drive\\Docs");
    if (one["fileName"].isString()) (void)IsUsableItemName(GetJsonStringW(one, "fileName"));
  }
  return 0;
}
