// The drive side of a processed notification: one handler per action that
// keeps the drive's nodes, refresh records, id cache, root, sharing and
// protect records in step with the server, made by
// CreateNotifyMountMessageHandler and run once.
#pragma once

#include <functional>
#include <memory>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

class CDrive;
class CServerManager;
struct NotifyData;

class NotifyMountMessageHandler {
 public:
  NotifyMountMessageHandler(CServerManager* manager, CDrive* drive) : m_pServerManager(manager), m_pDrive(drive) {}
  virtual ~NotifyMountMessageHandler() = default;
  NotifyMountMessageHandler(const NotifyMountMessageHandler&) = delete;
  NotifyMountMessageHandler& operator=(const NotifyMountMessageHandler&) = delete;

  virtual void HandleNotifyMessage(const NotifyData& record) = 0;

 protected:
  CServerManager* m_pServerManager;  // not owned
  CDrive* m_pDrive;                  // not owned
};

#define KD_MOUNT_HANDLER(Name)                                          \
  class Name : public NotifyMountMessageHandler {                       \
   public:                                                              \
    using NotifyMountMessageHandler::NotifyMountMessageHandler;         \
    void HandleNotifyMessage(const NotifyData& record) override;        \
  }
KD_MOUNT_HANDLER(NotifyMountIgnoreMessageHandler);
KD_MOUNT_HANDLER(NotifyMountClearMessageHandler);
KD_MOUNT_HANDLER(NotifyMountAddMessageHandler);
KD_MOUNT_HANDLER(NotifyMountMoveMessageHandler);
KD_MOUNT_HANDLER(NotifyMountDeleteMessageHandler);
KD_MOUNT_HANDLER(NotifyMountChangeResourceKeyMessageHandler);
KD_MOUNT_HANDLER(NotifyMountFilelinkMessageHandler);
KD_MOUNT_HANDLER(NotifyMountRecycledClearMessageHandler);
KD_MOUNT_HANDLER(NotifyMountAddSharingMessageHandler);
KD_MOUNT_HANDLER(NotifyMountCancelSharingMessageHandler);
KD_MOUNT_HANDLER(NotifyMountSharedMessageHandler);
KD_MOUNT_HANDLER(NotifyMountAutoAcceptMessageHandler);
KD_MOUNT_HANDLER(NotifyMountShareProposalMessageHandler);
KD_MOUNT_HANDLER(NotifyMountFavoriteMessageHandler);
KD_MOUNT_HANDLER(NotifyMountShareMessageReplyMessageHandler);
KD_MOUNT_HANDLER(NotifyMountUpdateOwnershipMessageHandler);
KD_MOUNT_HANDLER(NotifyMountUpdateMessageHandler);
KD_MOUNT_HANDLER(NotifyMountUpdateGroupMessageHandler);
KD_MOUNT_HANDLER(NotifyMountResourceSyncMessageHandler);
KD_MOUNT_HANDLER(NotifyMountFileLockMessageHandler);
KD_MOUNT_HANDLER(NotifyMountAutoUploadClassifyMessageHandler);
KD_MOUNT_HANDLER(NotifyMountUnknownMessageHandler);
#undef KD_MOUNT_HANDLER

// Never null. A record whose client key (after its first "|") is the
// manager's own id gets the Ignore handler: this client made the change.
std::unique_ptr<NotifyMountMessageHandler> CreateNotifyMountMessageHandler(const NotifyData& record,
                                                                           CServerManager* manager);

// What the handlers ask of the main window and its neighbours; each may be
// unset, and then nothing happens but where said.
struct NotifyMountHooks {
  // The trash view lists again (account id, empty for the current
  // account; wait in milliseconds).
  std::function<void(const CString& accountId, DWORD waitMs)> refreshRecycle;
  // A file-added notice filed under the first three texts.
  std::function<void(const CString& name, const CString& masked, const CString& top, const CString& file)>
      fileAddedNotice;
  // The full-storage message; unset, it is posted to the main window as a
  // message-dialog request.
  std::function<void(const CString& text)> showStorageFullMessage;
  // Whether the account's settings allow notices (true when unset).
  std::function<bool()> noticesAllowed;
};
void SetNotifyMountHooks(NotifyMountHooks hooks);
NotifyMountHooks GetNotifyMountHooks();
