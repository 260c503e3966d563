/*
 * Decides which menu item ids a selected item allows. CreateContextMenuStrategy picks a class from
 * the drive-relative path, then ComputeMask has it collect ids and turns them into bits. Most
 * areas split by folder or file and share the Add helpers, which call the virtual CanShareLink and
 * CanLock, so an area changes the rules by overriding those. Ids and mask accumulate in the
 * object, so each item needs a fresh strategy.
 */
#include "contextmenu/ContextMenuStrategy.h"

#include <algorithm>

#include "NuExplorer/ExplorerManager/ShellMessages/ExplorerInformation.h"
#include "OrbCommon/PathText.h"
#include "OrbCommon/PathUtil.h"
#include "contextmenu/DocumentExtensions.h"

ContextMenuStrategyContext ContextMenuStrategyContext::From(CExplorerInformation& information) {
  ContextMenuStrategyContext context;
  // Everything is copied under the lock, so strategies can read the context later without holding
  // it.
  OrbCommon::CLockGuard guard(&information.m_Lock);
  context.sendMailEnabled = information.m_bMailService;
  context.fileRequestEnabled = information.m_bFileRequest;
  context.collaborativeSettingsEnabled = information.m_bAdministrator;
  for (POSITION at = information.m_RestrictedExtensions.GetHeadPosition(); at;) {
    CString extension = information.m_RestrictedExtensions.GetNext(at);
    // AddFileItems lowers the file's extension and compares exactly, so both sides must be lower
    // case.
    extension.MakeLower();
    context.excludedExtensions.push_back(extension);
  }
  return context;
}

ItemMask KelmoDriveContextMenuStrategy::ComputeMask(const ContextMenuNode& node) {
  CollectItems(node);
  // Bits are combined with OR, so an id collected twice does no harm.
  for (int id : m_items) m_mask |= ItemBit(id);
  return m_mask;
}

// Any other kind collects nothing and ends with an empty mask.
void KelmoDriveContextMenuStrategy::CollectByKind(const ContextMenuNode& node) {
  if (node.m_nType == 2) CollectFolderItems(node);
  if (node.m_nType == 3) CollectFileItems(node);
}

void KelmoDriveContextMenuStrategy::AddLinkItems(const ContextMenuNode& node) {
  if (!CanShareLink(node)) return;
  // An existing link offers 28 and 31 even when canShareLink is false; that flag only limits
  // making a new one, 27.
  if (node.hasLink) {
    Add(28);
    Add(31);
  } else if (node.canShareLink) {
    Add(27);
  }
}

void KelmoDriveContextMenuStrategy::AddFileRequestItems(const ContextMenuNode& node) {
  // At most one of the two is offered: 33 if a file request exists, else 32.
  if (node.canMakeFileRequest) Add(node.hasFileRequest ? 33 : 32);
}

// For a writable, unlinked, unlocked file that may be linked and locked, with mail enabled and an
// office extension that is not excluded, this collects 36, 34, 29 and 38. If the extension is
// excluded, 29 and 38 remain.
void KelmoDriveContextMenuStrategy::AddFileItems(const ContextMenuNode& node) {
  CString extension = OrbCommon::GetPathPart(m_path, 5);
  extension.MakeLower();
  const bool excluded = std::find(m_context.excludedExtensions.begin(), m_context.excludedExtensions.end(),
                                  extension) != m_context.excludedExtensions.end();
  if (m_context.sendMailEnabled != 0 && !excluded) Add(36);
  // The excluded list is matched without a dot, while the office test is given one.
  if (IsOfficeExtension(CString(u".") + extension) && !excluded) Add(34);
  // Read-only files keep the mail and viewer items added above but get no link or lock items.
  if (node.isReadOnly) return;
  if (CanShareLink(node)) {
    if (node.hasLink) {
      Add(30);
      Add(31);
    } else if (node.canShareLink) {
      Add(29);
    }
  }
  // The lock state picks one id: 39 for a locked file, 38 for an unlocked one.
  if (CanLock(node)) Add(node.isLocked ? 39 : 38);
}

namespace {

class RootDriveContextMenuStrategy : public KelmoDriveContextMenuStrategy {
 public:
  using KelmoDriveContextMenuStrategy::KelmoDriveContextMenuStrategy;
  // The drive root collects nothing, so its mask is 0.
  void CollectItems(const ContextMenuNode&) override {}
};

class MyDriveContextMenuStrategy : public KelmoDriveContextMenuStrategy {
 public:
  using KelmoDriveContextMenuStrategy::KelmoDriveContextMenuStrategy;
  void CollectItems(const ContextMenuNode& node) override { CollectByKind(node); }
  void CollectFolderItems(const ContextMenuNode& node) override {
    // An unshared folder gets 25 and the root of a share gets 26. A folder that is shared without
    // being the root gets neither.
    if (node.isShared) {
      if (node.isShareRoot) Add(26);
    } else {
      Add(25);
    }
    AddLinkItems(node);
    AddFileRequestItems(node);
  }
  void CollectFileItems(const ContextMenuNode& node) override { AddFileItems(node); }
};

class MessageRoomContextMenuStrategy : public KelmoDriveContextMenuStrategy {
 public:
  MessageRoomContextMenuStrategy(CString path, ContextMenuStrategyContext context, bool atTop)
      : KelmoDriveContextMenuStrategy(std::move(path), std::move(context)), m_atTop(atTop) {}
  void CollectItems(const ContextMenuNode& node) override { CollectByKind(node); }
  void CollectFolderItems(const ContextMenuNode& node) override {
    // A folder directly under the message area gets 22 at most, and the early return keeps link
    // and file request items off it.
    if (m_atTop) {
      if (node.isRootAdmin || node.messageRoomType == 1) Add(22);
      return;
    }
    if (node.isReadOnly) return;
    if (node.isRootAdmin && node.messageRoomType != 3) Add(24);
    AddLinkItems(node);
    AddFileRequestItems(node);
  }
  void CollectFileItems(const ContextMenuNode& node) override { AddFileItems(node); }
  // Room type 3 rules out links here, for files and folders alike, just as it rules out 24 above.
  bool CanShareLink(const ContextMenuNode& node) override { return node.useLink && node.messageRoomType != 3; }

 private:
  bool m_atTop;
};

class ShareDriveContextMenuStrategy : public KelmoDriveContextMenuStrategy {
 public:
  ShareDriveContextMenuStrategy(CString path, ContextMenuStrategyContext context, bool atTop)
      : KelmoDriveContextMenuStrategy(std::move(path), std::move(context)), m_atTop(atTop) {}
  void CollectItems(const ContextMenuNode& node) override { CollectByKind(node); }
  void CollectFolderItems(const ContextMenuNode& node) override {
    // At the top, 23 needs either root administration or the context's administrator setting;
    // below it, 24 needs root administration.
    if (m_atTop) {
      if (node.isRootAdmin || m_context.collaborativeSettingsEnabled != 0) Add(23);
      return;
    }
    if (node.isReadOnly) return;
    if (node.isRootAdmin) Add(24);
    AddLinkItems(node);
    AddFileRequestItems(node);
  }
  void CollectFileItems(const ContextMenuNode& node) override { AddFileItems(node); }
  // A permission of "NONE" blocks the link items even when useLink is set. File request items do
  // not pass through this test.
  bool CanShareLink(const ContextMenuNode& node) override { return node.useLink && !node.permissionIsNone; }
  bool CanLock(const ContextMenuNode& node) override { return node.rootAllowsLock; }

 private:
  bool m_atTop;
};

class SharedFolderContextMenuStrategy : public KelmoDriveContextMenuStrategy {
 public:
  SharedFolderContextMenuStrategy(CString path, ContextMenuStrategyContext context, bool atTop)
      : KelmoDriveContextMenuStrategy(std::move(path), std::move(context)), m_atTop(atTop) {}
  void CollectItems(const ContextMenuNode& node) override { CollectByKind(node); }
  void CollectFolderItems(const ContextMenuNode& node) override {
    // Unlike the other areas, a top-level folder here gets no items at all.
    if (m_atTop || node.isReadOnly) return;
    AddLinkItems(node);
    AddFileRequestItems(node);
  }
  void CollectFileItems(const ContextMenuNode& node) override { AddFileItems(node); }
  // One flag governs both links and locks, so a file without it is left with the mail and viewer
  // items at most.
  bool CanShareLink(const ContextMenuNode& node) override { return node.rootAllowsLock; }
  bool CanLock(const ContextMenuNode& node) override { return node.rootAllowsLock; }

 private:
  bool m_atTop;
};

// The path alone cannot tell a share drive from a shared folder, so the choice waits until the
// node's rootKind is known. Kind 2 gives the share drive rules and kind 1 the shared folder rules.
class CollaborativeDriveContextMenuStrategy : public KelmoDriveContextMenuStrategy {
 public:
  CollaborativeDriveContextMenuStrategy(CString path, ContextMenuStrategyContext context, CString areaPath)
      : KelmoDriveContextMenuStrategy(std::move(path), std::move(context)), m_areaPath(std::move(areaPath)) {}
  void CollectItems(const ContextMenuNode& node) override {
    const bool atTop = OrbCommon::IsDirectChildPath(m_path, m_areaPath);
    if (node.rootKind == 2) {
      m_delegate = std::make_unique<ShareDriveContextMenuStrategy>(m_path, m_context, atTop);
    } else if (node.rootKind == 1) {
      m_delegate = std::make_unique<SharedFolderContextMenuStrategy>(m_path, m_context, atTop);
    }
    // Any other rootKind leaves the item list empty, which gives mask 0.
    if (!m_delegate) return;
    m_delegate->CollectItems(node);
    // The delegate only collects; its ids are copied here because ComputeMask builds the bits from
    // this object's own list.
    m_items = m_delegate->Items();
  }

 private:
  CString m_areaPath;
  std::unique_ptr<KelmoDriveContextMenuStrategy> m_delegate;
};

}  // namespace

// The exact root is tested first, then each area in turn, and the first match wins. For a path in
// no area the result is null, which ComputeItemMask turns into mask 0.
std::unique_ptr<KelmoDriveContextMenuStrategy> CreateContextMenuStrategy(const CString& path,
                                                                        const ContextMenuStrategyContext& context,
                                                                        const DriveAreaNames& areas) {
  if (path == u"\\") return std::make_unique<RootDriveContextMenuStrategy>(path, context);
  if (OrbCommon::IsSubPath(path, areas.MyDrivePath)) return std::make_unique<MyDriveContextMenuStrategy>(path, context);
  if (OrbCommon::IsSubPath(path, areas.MessagePath))
    return std::make_unique<MessageRoomContextMenuStrategy>(path, context,
                                                            OrbCommon::IsDirectChildPath(path, areas.MessagePath));
  if (OrbCommon::IsSubPath(path, areas.CollaborativeDrivePath))
    return std::make_unique<CollaborativeDriveContextMenuStrategy>(path, context, areas.CollaborativeDrivePath);
  return nullptr;
}
