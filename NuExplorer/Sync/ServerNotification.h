// A server change as the sync engine hears of it: the push as it arrives
// (its paths already in the drive's client form) and the refined record the
// analyzer delivers after folding the pushes of a burst.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "OrbFileSystem/WinPath.h"

using OrbFileSystem::WinPath;

enum class NotifyAction : std::int32_t {
  Add = 0,
  Rename = 1,
  Delete = 2,
  Move = 3,
  CreateFilelink = 4,
  DeleteFilelink = 5,
  Restore = 6,
  RecycledClear = 7,
  CancelShared = 8,
  AutouploadClassifyStart = 9,
  AutouploadClassifyComplete = 10,
  AutouploadClassifyCancel = 11,
  Update = 12,
  ChangePermission = 13,
};

// "Add", "Rename", ...; "-" for any other value.
const char* ToString(NotifyAction action);
// The action of a push's action text ("add", "share_add", ...), compared
// exactly; none for an unknown text.
std::optional<NotifyAction> ServerActionByName(const std::string& text);

// One push about a server change.
struct ServerNotice {
  std::string action;
  std::string clientKey;  // the client whose server manager made the change
  std::u16string resourceType;
  std::u16string userIdNo;
  WinPath path;               // the item's client path (the new one of a move)
  WinPath sourcePath;         // the former client path of a rename or move
  WinPath collaborativePath;  // the path below the collaborative root
};

// One refined change.
struct ServerNotificationInformation {
  std::string accountId;
  std::uint64_t sequence = 0;
  NotifyAction action = NotifyAction::Add;
  std::optional<WinPath> sourcePath;
  WinPath path;
  bool isFolder = false;
};

// What receives the refined changes, on the analyzer's thread, in order.
class ServerNotificationSink {
 public:
  virtual ~ServerNotificationSink() = default;
  virtual void AddRefinedServerNotification(const ServerNotificationInformation& record) = 0;
};
