// The item mask of one selected item: its area's strategy over its flags.
#include "OrbCommon/PathUtil.h"
#include "contextmenu/ContextMenuClient.h"
#include "contextmenu/ContextMenuStrategy.h"
#include "contextmenu/DriveAreaNames.h"

ItemMask ContextMenuClient::ComputeItemMask(const ContextMenuNode* node) {
  // The null test must come first, as the later tests and the path lookup dereference the node.
  if (!node || HasNoCompanyDrive() || node->isMalware) return 0;
  const CString drive = OrbCommon::GetPathPart(node->m_strPath, 1);
  if (!IsOnCompanyDrive(node->m_strPath)) return 0;
  // If the drive part is "K:", then "K:\Docs" becomes "\Docs". A bare "K:" leaves nothing and is
  // turned into "\", the form the root strategy is chosen by.
  CString relative = node->m_strPath.Mid(drive.GetLength());
  if (relative.IsEmpty()) relative = u"\\";
  std::unique_ptr<KelmoDriveContextMenuStrategy> strategy =
      CreateContextMenuStrategy(relative, ContextMenuStrategyContext::From(m_information), GetDriveAreaNames());
  return strategy ? strategy->ComputeMask(*node) : 0;
}
