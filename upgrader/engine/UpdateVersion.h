// Version comparison of the update metadata and the names of update types.
#pragma once

#include <cstdint>
#include <string>

// 0 no recognised type, 1 no update, 2 recommended, 3 forced.
enum UpdateType : std::int32_t { kUpdateTypeNone = 0, kUpdateDoNot = 1, kUpdateRecommend = 2, kUpdateForce = 3 };

// Four numbers read as "%d.%d.%d.%d" reads them (parts not read are 0,
// anything after the fourth ignored), compared in order: -1, 0 or 1.
std::int32_t CompareVersion(const std::string& a, const std::string& b);

// "donot" 1, "recommend" 2, "force" 3 (exact case); anything else 0.
std::int32_t ParseUpdateType(const std::string& text);
