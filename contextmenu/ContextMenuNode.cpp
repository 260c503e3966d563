/*
 * Turns the integer fields of an attribute record into the flags the menu strategies test,
 * replacing the node's defaults.
 */
#include "contextmenu/ContextMenuNode.h"

void ContextMenuNode::CopyFlags(const ShellItemAttribute& record) {
  isShared = record.m_bShared != 0;
  isShareRoot = record.m_bShareRoot != 0;
  hasLink = record.m_bHasLink != 0;
  isLocked = record.m_bLocked != 0;
  isMalware = record.m_bMalware != 0;
  isReadOnly = record.m_bReadOnly != 0;
  isRootAdmin = record.m_bAdministrator != 0;
  rootKind = record.m_nResourceLocation;
  useLink = record.m_bUseLink != 0;
  messageRoomType = record.m_nCollaborativeType;
  // The lock flag comes from the record's writable field; some strategies also use it to decide on
  // links.
  rootAllowsLock = record.m_bWritable != 0;
  canShareLink = record.m_bCanShareLink != 0;
  hasFileRequest = record.m_bHasFileRequest != 0;
  canMakeFileRequest = record.m_bCanMakeFileRequest != 0;
  // The comparison is case-sensitive, so only the exact text "NONE" sets the flag.
  permissionIsNone = record.m_strPermissionType == u"NONE";
}
