// The members of an update metadata document that the server computes from
// the package, and the document a test's own members and overrides make of them.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace ts::update {

struct FragmentFigures {
  int index = 0;
  int64_t size = 0;
  std::string md5;
};

struct PackageFigures {
  int64_t totalSize = 0;
  std::string md5;
  std::vector<FragmentFigures> fragments;  // back to back; the last may be shorter
};

// Reads the file once; fragmentSize 0 gives no fragments.
PackageFigures MeasurePackage(const std::string& path, int64_t fragmentSize);

// "totalSize", "hash" and (with fragments) "fragments" from the figures, then
// every member of `members` as given, then each override object of
// `fragmentOverrides` ({"index": k, member: value, ...}) merged into the
// fragment of that index. False with a reason when an override names no fragment.
bool BuildDocument(const PackageFigures* figures, bool withFragments, const nlohmann::json& members,
                   const nlohmann::json& fragmentOverrides, nlohmann::json& document, std::string& error);

}  // namespace ts::update
