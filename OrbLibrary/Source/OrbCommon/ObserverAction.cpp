/*
 * Turns change kinds into fixed ASCII names; both public functions take them from one switch, so
 * the narrow and wide texts agree.
 */
#include "OrbCommon/ObserverAction.h"

namespace OrbDataStructure {

namespace {
const char* Name(ObserverAction action) {
  // Switching on the integer lets values outside the enumeration reach the default branch.
  switch (static_cast<std::uint32_t>(action)) {
    case Added:
      return "Added";
    case Modified:
      return "Modified";
    case AddedOrModified:
      return "AddedOrModified";
    case Removed:
      return "Removed";
    case Swapped:
      return "Swapped";
    case UserMessage:
      return "UserMessage";
    case Unknown:
      return "Unknown";
    default:
      return "Exception";
  }
}
}  // namespace

std::u16string ObserverActionToWString(ObserverAction action) {
  std::string name = Name(action);
  return std::u16string(name.begin(), name.end());  // ASCII
}

std::string ObserverActionToString(ObserverAction action) { return Name(action); }

}  // namespace OrbDataStructure
