// How members of the update metadata are read: a missing member or null
// gives the default; a text member takes a number's or a boolean's text
// form; an integer member takes a number (fraction dropped), a boolean (1 or
// 0) or a text of decimal digits, and anything out of the signed 32-bit
// range or not convertible gives 0.
#pragma once

#include <Poco/JSON/Object.h>

#include <cstdint>
#include <string>

std::string MetadataText(const Poco::JSON::Object& object, const std::string& key);
std::int32_t MetadataInt(const Poco::JSON::Object& object, const std::string& key, std::int32_t fallback = 0);
