/*
 * Turns an item's attributes into a yes or no for one overlay kind. Kinds are judged separately,
 * so one item can match several.
 */
#include "overlayicon/OverlayRules.h"

bool OverlayApplies(OverlayKind kind, bool found, const ShellItemAttribute& r) {
  if (!found) return false;
  // Exactly the four letters, case-sensitive.
  const bool none = r.m_strPermissionType == u"NONE";
  switch (kind) {
    case OverlayKind::kLock: return r.m_bLocked != 0;
    case OverlayKind::kReadonly: return r.m_bReadOnly != 0 && r.m_bFolder != 0;
    // This case and the next differ only in m_bSharedFolderArea, so a shared root matches exactly
    // one of them.
    case OverlayKind::kMemberReceived: return r.m_bShared != 0 && r.m_bSharedFolderArea != 0 && r.m_bShareRoot != 0;
    case OverlayKind::kMemberShared: return r.m_bShared != 0 && r.m_bSharedFolderArea == 0 && r.m_bShareRoot != 0;
    case OverlayKind::kUrlShare: return r.m_bHasLink != 0 && !none;
    case OverlayKind::kAccessRestriction: return r.m_bFolder != 0 && none;
  }
  return false;
}
