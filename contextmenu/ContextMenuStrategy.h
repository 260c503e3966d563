// The per-area rules that turn a selected item's attributes into the set of
// menu items it allows: one strategy per area of the drive (root, My Drive,
// message rooms, the collaborative area with its share drives and shared
// folders).
#pragma once

#include <memory>
#include <vector>

#include "contextmenu/ContextMenuNode.h"
#include "contextmenu/DriveAreaNames.h"
#include "contextmenu/ItemMask.h"
#include "Platform/MFC/CString.h"

class CExplorerInformation;

struct ContextMenuStrategyContext {
  INT32 sendMailEnabled = 0;
  INT32 fileRequestEnabled = 0;  // read by no strategy
  INT32 collaborativeSettingsEnabled = 0;
  std::vector<CString> excludedExtensions;  // lower case

  // The information's flags and its extension list in lower case; the
  // caller holds nothing, the information's own lock is taken.
  static ContextMenuStrategyContext From(CExplorerInformation& information);
};

class KelmoDriveContextMenuStrategy {
 public:
  KelmoDriveContextMenuStrategy(CString path, ContextMenuStrategyContext context)
      : m_path(std::move(path)), m_context(std::move(context)) {}
  virtual ~KelmoDriveContextMenuStrategy() = default;

  virtual void CollectItems(const ContextMenuNode& node) = 0;
  virtual void CollectFolderItems(const ContextMenuNode& node) {}
  virtual void CollectFileItems(const ContextMenuNode& node) {}
  virtual bool CanShareLink(const ContextMenuNode& node) { return true; }
  virtual bool CanLock(const ContextMenuNode& node) { return true; }

  // CollectItems, then the bit of every collected id.
  ItemMask ComputeMask(const ContextMenuNode& node);

  const std::vector<int>& Items() const { return m_items; }

 protected:
  void Add(int id) { m_items.push_back(id); }
  // By kind: 2 folder items, 3 file items, else nothing.
  void CollectByKind(const ContextMenuNode& node);
  void AddLinkItems(const ContextMenuNode& node);
  void AddFileRequestItems(const ContextMenuNode& node);
  // Mail, document viewer, links and lock, by the path's extension.
  void AddFileItems(const ContextMenuNode& node);

  CString m_path;  // drive-relative
  std::vector<int> m_items;
  ItemMask m_mask = 0;
  ContextMenuStrategyContext m_context;
};

// The strategy of a drive-relative path, or null off the drive's areas.
std::unique_ptr<KelmoDriveContextMenuStrategy> CreateContextMenuStrategy(const CString& path,
                                                                        const ContextMenuStrategyContext& context,
                                                                        const DriveAreaNames& areas);
