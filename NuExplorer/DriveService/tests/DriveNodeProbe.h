// What a drive holds of a path, for tests that cannot see the node type
// itself (the sync headers clash with the drive's node header).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CDrive;

struct DriveNodeFacts {
  std::uint32_t type = 0;
  std::uint64_t size = 0;
  std::string id;
};

// The indexed node of the path, if any.
std::optional<DriveNodeFacts> DriveNodeOf(CDrive& drive, const std::u16string& path);
// The paths in the folder node's child list, in order; none without a list.
std::optional<std::vector<std::string>> DriveChildrenOf(CDrive& drive, const std::u16string& folder);
