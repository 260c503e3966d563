/*
 * Supplies what the control classes share: registering a class with room for a state pointer,
 * sending WM_NOTIFY to the parent, and registering the four classes together.
 */
#include "Platform/Controls/CommonControls.h"

#include <mutex>

#include "Platform/Controls/Edit.h"
#include "Platform/Controls/ListView.h"
#include "Platform/Controls/Progress.h"
#include "Platform/Controls/TreeView.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Controls/PopupMenu.h"

namespace Platform {

void RegisterControlClass(const char16_t* name, WNDPROC proc, UINT style) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = style;
  // Room for the one pointer a control keeps at offset 0.
  wc.cbWndExtra = sizeof(void*);
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

LRESULT NotifyParent(HWND window, NMHDR& header, UINT code) {
  header.hwndFrom = window;
  header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(window));
  header.code = code;
  HWND parent = GetParent(window);
  return parent ? SendMessageW(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header)) : 0;
}

void RegisterCommonControlClasses() {
  // Makes repeated calls harmless, also from several threads at once.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterEditClass();
    RegisterProgressClass();
    RegisterTreeViewClass();
    RegisterListViewClass();
  });
}

}  // namespace Platform
