// The server's top-level virtual folders.
#pragma once

#include <cstdint>
#include <string>

enum class VirtualFolder : std::int32_t {
  Nothing = 0,
  Personal = 1,
  Share = 2,
  Shared = 3,
  ShareShared = 4,
  Collaborative = 5,
  MessageRoom = 6,
};

// "Nothing", "Personal", ..., "MessageRoom"; "-" for any other value.
const char* VirtualFolderName(VirtualFolder folder);
