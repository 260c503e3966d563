#include "Platform/Controls/CommonControls.h"

#include <mutex>

#include "Platform/Controls/Edit.h"
#include "Platform/Controls/ListView.h"
#include "Platform/Controls/Progress.h"
#include "Platform/Controls/TreeView.h"
#include "Platform/Controls/PopupMenu.h"

namespace Platform {

void RegisterControlClass(const char16_t* name, WNDPROC proc, UINT style) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.style = style;
  wc.cbWndExtra = sizeof(void*);
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

void RegisterCommonControlClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterEditClass();
    RegisterProgressClass();
    RegisterTreeViewClass();
    RegisterListViewClass();
  });
}

}  // namespace Platform
