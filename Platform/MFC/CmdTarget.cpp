/*
 * Looks up a message, command or notification in the static tables of an object's class chain,
 * starting at GetMessageMap's map and following the base links, and runs the first matching entry
 * whose handler accepts it.
 */
#include "Platform/MFC/CmdTarget.h"

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{AfxEnd, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

BOOL CCmdTarget::DispatchEntry(UINT kind, UINT message, UINT id, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  const bool ranged = kind == AfxCommand || kind == AfxNotify;
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->nKind != AfxEnd; ++entry) {
      if (entry->nKind != kind || entry->nMessage != message) continue;
      // Both ends count: nID 100 with nLastID 102 takes 100, 101 and 102.
      if (ranged && (id < entry->nID || id > entry->nLastID)) continue;
      LRESULT answer = 0;
      // A handler that returns false declines, so the search goes on through later entries and
      // base maps, and result stays unwritten.
      if (entry->pfn(this, wParam, lParam, &answer)) {
        if (result) *result = answer;
        return TRUE;
      }
    }
  }
  return FALSE;
}

BOOL CCmdTarget::OnCmdMsg(UINT id, int code, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  return DispatchEntry(AfxCommand, static_cast<UINT>(code), id, wParam, lParam, result);
}
