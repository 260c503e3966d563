// The change kinds that the observable maps of the sync engine report, and
// their names.
#pragma once

#include <cstdint>
#include <string>

namespace OrbDataStructure {

enum ObserverAction : std::uint32_t {
  Added = 0,
  Modified = 1,
  AddedOrModified = 2,
  Removed = 3,
  Swapped = 4,
  UserMessage = 5,
  Unknown = 6,
};

// "Added" ... "Unknown"; "Exception" for any other value.
std::u16string ObserverActionToWString(ObserverAction action);
std::string ObserverActionToString(ObserverAction action);

}  // namespace OrbDataStructure
