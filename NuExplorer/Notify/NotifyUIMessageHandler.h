// The user-interface side of a processed notification: when a change
// concerns the server folder of one of the active account's switched-on
// one-to-one sync pairs, the user-interface program reloads its sync
// settings, at most once per notification.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct NotifyData;
struct SyncInfoRecord;

class IRefreshSyncSettingStrategy {
 public:
  virtual ~IRefreshSyncSettingStrategy() = default;
  virtual void Refresh() = 0;
};

// Sends the program "refreshSync11Setting" with the reason "serverChanged".
class WPFRefreshSyncSettingStrategy : public IRefreshSyncSettingStrategy {
 public:
  void Refresh() override;
};

class NotifyUIMessageHandler {
 public:
  explicit NotifyUIMessageHandler(std::unique_ptr<IRefreshSyncSettingStrategy> strategy)
      : m_strategy(std::move(strategy)) {}
  virtual ~NotifyUIMessageHandler() = default;
  NotifyUIMessageHandler(const NotifyUIMessageHandler&) = delete;
  NotifyUIMessageHandler& operator=(const NotifyUIMessageHandler&) = delete;

  // True when it asked for a refresh.
  virtual bool HandleNotifyMessage(const NotifyData& record) = 0;

 protected:
  bool Refresh();

  std::unique_ptr<IRefreshSyncSettingStrategy> m_strategy;
};

#define KD_UI_HANDLER(Name)                                       \
  class Name : public NotifyUIMessageHandler {                    \
   public:                                                        \
    using NotifyUIMessageHandler::NotifyUIMessageHandler;         \
    bool HandleNotifyMessage(const NotifyData& record) override;  \
  }
// "change_auth", "cancel_shared": the folder of path is a pair's.
KD_UI_HANDLER(NotifyUIFolderChangePermissionHandler);
// "update_public_group": the folder of sourcePath is a pair's; without one,
// any pair below the shared-drive root.
KD_UI_HANDLER(NotifyUIShareDriveUpdateHandler);
// "update": a pair lies below the folder of path.
KD_UI_HANDLER(NotifyUIMyDriveUpdateHandler);
// "resource_sync": the folder of path is a pair's.
KD_UI_HANDLER(NotifyUIResourceSyncHandler);
#undef KD_UI_HANDLER

// Null for a null record and for actions no handler takes.
std::unique_ptr<NotifyUIMessageHandler> CreateNotifyUIMessageHandler(const NotifyData* record);

// Where the handlers read the account's sync pairs (the sync engine's
// GetSyncInformation) and how the program is told; unset, there are no pairs
// and the message goes through the program's bridge.
struct NotifyUIHooks {
  std::function<std::vector<SyncInfoRecord>(const std::string& accountId)> syncPairs;
  std::function<void()> refreshSync11Setting;
};
void SetNotifyUIHooks(NotifyUIHooks hooks);
