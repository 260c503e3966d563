/*
 * Picks the handler for one notification record and keeps the hooks that the handlers call. The
 * choice runs through three gates in order: the record's origin, its flippedOver flag, then a
 * table from action text to Kind, whose switch builds the handler class. Ignored and unknown
 * records still get a handler, so the caller can run the result without a null check. The hooks
 * are one process-wide set behind a mutex; they are stored whole and handed out as copies.
 */
#include "NuExplorer/Notify/NotifyMountMessageHandler.h"

#include <mutex>
#include <string_view>
#include <unordered_map>

#include "NuExplorer/Notify/NotifyData.h"
#include "NuExplorer/ServerManager/ServerManager.h"

namespace {

// Guards the object returned by Hooks(); both accessors at the end of the file take it before
// touching the set.
std::mutex g_hooksLock;
// A function-local static is built on first use, so the set can be reached even during static
// start-up. The reference is valid only under g_hooksLock.
NotifyMountHooks& Hooks() {
  static NotifyMountHooks hooks;
  return hooks;
}

// One kind may serve several actions. Handlers that must tell them apart read record.action again,
// as the add handler does for "restore", so a new action on an existing kind needs a look at that
// handler too.
enum class Kind {
  Add, Move, Delete, ChangeResourceKey, Filelink, RecycledClear, AddSharing, CancelSharing, Shared, AutoAccept,
  ShareProposal, Favorite, ShareMessageReply, UpdateOwnership, Update, UpdateGroup, ResourceSync, FileLock,
  AutoUploadClassify,
};

// The keys are views of string literals, which last for the whole run; a key made from a temporary
// string would dangle. Matching is exact and case-sensitive.
const std::unordered_map<std::string_view, Kind>& ActionTable() {
  static const std::unordered_map<std::string_view, Kind> table = {
      {"add", Kind::Add},
      {"restore", Kind::Add},
      {"share_add", Kind::Add},
      {"rename", Kind::Move},
      {"move", Kind::Move},
      {"share_move", Kind::Move},
      {"delete", Kind::Delete},
      {"share_delete", Kind::Delete},
      {"changereskey", Kind::ChangeResourceKey},
      {"create_filelink", Kind::Filelink},
      {"delete_filelink", Kind::Filelink},
      {"recycled_clear", Kind::RecycledClear},
      {"add_sharing", Kind::AddSharing},
      {"cancel_sharing", Kind::CancelSharing},
      {"add_shared", Kind::Shared},
      {"cancel_shared", Kind::Shared},
      {"rootrename", Kind::Shared},
      {"auto_accept", Kind::AutoAccept},
      {"share_proposal", Kind::ShareProposal},
      {"addprotect", Kind::Favorite},
      {"deleteprotect", Kind::Favorite},
      {"share_message", Kind::ShareMessageReply},
      {"share_reply", Kind::ShareMessageReply},
      {"update_ownership", Kind::UpdateOwnership},
      {"update", Kind::Update},
      {"update_public_group", Kind::UpdateGroup},
      {"update_group", Kind::UpdateGroup},
      {"shared_root_rename", Kind::UpdateGroup},
      {"resource_sync", Kind::ResourceSync},
      {"change_auth", Kind::ResourceSync},
      {"file_lock", Kind::FileLock},
      {"file_unlock", Kind::FileLock},
      {"autoupload-classify-start", Kind::AutoUploadClassify},
      {"autoupload-classify-cancel", Kind::AutoUploadClassify},
      {"autoupload-classify-complete", Kind::AutoUploadClassify},
  };
  return table;
}

// The drive pointer is read once, when the handler is made, so a later change of the manager's
// m_pDrive does not reach it.
template <class Handler>
std::unique_ptr<NotifyMountMessageHandler> Make(CServerManager* manager) {
  return std::make_unique<Handler>(manager, manager ? manager->m_pDrive : nullptr);
}

}  // namespace

std::unique_ptr<NotifyMountMessageHandler> CreateNotifyMountMessageHandler(const NotifyData& record,
                                                                           CServerManager* manager) {
  const std::string& key = record.clientKey;
  const size_t bar = key.find('|');
  // Only the first bar splits the key: "ab|cd|7" gives "cd|7", and a key without a bar is compared
  // whole.
  const std::string origin = bar == std::string::npos ? key : key.substr(bar + 1);
  const std::string managerId = manager ? manager->m_strManagerId : std::string();
  // Comes before the other gates, so this client's own change is ignored even when the record is
  // flipped over or its action is unknown.
  if (origin == managerId) return std::make_unique<NotifyMountIgnoreMessageHandler>(nullptr, nullptr);
  // Takes precedence over the action: such a record clears the parent folder whatever it says
  // happened.
  if (record.flippedOver) return Make<NotifyMountClearMessageHandler>(manager);
  const auto found = ActionTable().find(record.action);
  if (found == ActionTable().end()) return std::make_unique<NotifyMountUnknownMessageHandler>(nullptr, nullptr);
  switch (found->second) {
    case Kind::Add: return Make<NotifyMountAddMessageHandler>(manager);
    case Kind::Move: return Make<NotifyMountMoveMessageHandler>(manager);
    case Kind::Delete: return Make<NotifyMountDeleteMessageHandler>(manager);
    case Kind::ChangeResourceKey: return Make<NotifyMountChangeResourceKeyMessageHandler>(manager);
    case Kind::Filelink: return Make<NotifyMountFilelinkMessageHandler>(manager);
    case Kind::RecycledClear: return Make<NotifyMountRecycledClearMessageHandler>(manager);
    case Kind::AddSharing: return Make<NotifyMountAddSharingMessageHandler>(manager);
    case Kind::CancelSharing: return Make<NotifyMountCancelSharingMessageHandler>(manager);
    case Kind::Shared: return Make<NotifyMountSharedMessageHandler>(manager);
    case Kind::AutoAccept: return Make<NotifyMountAutoAcceptMessageHandler>(manager);
    case Kind::ShareProposal: return Make<NotifyMountShareProposalMessageHandler>(manager);
    case Kind::Favorite: return Make<NotifyMountFavoriteMessageHandler>(manager);
    case Kind::ShareMessageReply: return Make<NotifyMountShareMessageReplyMessageHandler>(manager);
    case Kind::UpdateOwnership: return Make<NotifyMountUpdateOwnershipMessageHandler>(manager);
    case Kind::Update: return Make<NotifyMountUpdateMessageHandler>(manager);
    case Kind::UpdateGroup: return Make<NotifyMountUpdateGroupMessageHandler>(manager);
    case Kind::ResourceSync: return Make<NotifyMountResourceSyncMessageHandler>(manager);
    case Kind::FileLock: return Make<NotifyMountFileLockMessageHandler>(manager);
    case Kind::AutoUploadClassify: return Make<NotifyMountAutoUploadClassifyMessageHandler>(manager);
  }
  // Keeps the result non-null if a Kind has no case above. The switch has no default, so compilers
  // that check enum switches can point out a forgotten one.
  return std::make_unique<NotifyMountUnknownMessageHandler>(nullptr, nullptr);
}

// Replaces the whole set; a hook left empty in the argument becomes unset rather than keeping its
// earlier value.
void SetNotifyMountHooks(NotifyMountHooks hooks) {
  std::lock_guard guard(g_hooksLock);
  Hooks() = std::move(hooks);
}

// The copy is made under the lock and called after it is released, so a hook may itself set or get
// hooks without deadlock. A hook already fetched can still run after it was replaced.
NotifyMountHooks GetNotifyMountHooks() {
  std::lock_guard guard(g_hooksLock);
  return Hooks();
}
