/*
 * Builds a dialog template in memory, runs it modally and returns the path the user settled on.
 * One Picker on the stack of ShowPickerWindow holds the state, and the dialog procedure keeps its
 * address in DWLP_USER. Changing folder rebuilds the rows and the list control together, so an
 * index in the list is also an index into rows. OK, Enter and double clicks lead either to Open,
 * which lists another folder, or to Choose, which ends the dialog once accept agrees.
 */
#include "Platform/Controls/PickerWindow.h"

#include <algorithm>
#include <vector>

#include "Platform/Controls/CommonControls.h"
#include "Platform/Controls/ListView.h"
#include "Platform/Dialog.h"
#include "Platform/Dialog/TemplateWriter.h"
#include "Platform/Shell/ShellFolders.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Window.h"

namespace Platform {

namespace {

constexpr WORD kPathId = 100, kListId = 101;

enum class Kind : LPARAM { up, folder, file };

struct Row {
  Kind kind;
  std::u16string name;
};

// request and accept point at the arguments of ShowPickerWindow, which outlive the modal dialog
// that uses them.
struct Picker {
  const PickerRequest* request = nullptr;
  const std::function<bool(const std::u16string&)>* accept = nullptr;
  std::u16string folder;  // the folder listed
  std::vector<Row> rows;
  std::u16string chosen;
};

bool IsFolder(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A backslash is added only where one is needed: "C:\" and "a" give "C:\a", and "C:\a" and "b"
// give "C:\a\b".
std::u16string Join(const std::u16string& folder, const std::u16string& name) {
  return folder.empty() || folder.back() == u'\\' ? folder + name : folder + u'\\' + name;
}

// The folder above, or nothing at the top of a drive.
std::optional<std::u16string> Parent(const std::u16string& folder) {
  const std::size_t slash = folder.find_last_of(u'\\');
  if (slash == std::u16string::npos || slash + 1 == folder.size()) return std::nullopt;
  // The first backslash belongs to the drive's root and is kept: "C:\a" gives "C:\", while
  // "C:\a\b" gives "C:\a". For "C:\" itself the last backslash ends the string, so the test above
  // has already answered nothing.
  return folder.substr(0, folder.find_first_of(u'\\') == slash ? slash + 1 : slash);
}

// Only A to Z are folded; other characters compare by their code unit, independent of the locale.
bool LessFolded(const std::u16string& a, const std::u16string& b) {
  auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; };
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char16_t x, char16_t y) { return fold(x) < fold(y); });
}

// Whether a file name matches the file type's masks ("*.*" takes every name).
bool Shown(const PickerRequest& request, const std::u16string& name) {
  if (request.masks.empty()) return true;
  return std::any_of(request.masks.begin(), request.masks.end(), [&](const std::u16string& mask) {
    return mask == u"*.*" || MatchFileMask(mask, name);
  });
}

void List(HWND dialog, Picker& p) {
  p.rows.clear();
  if (Parent(p.folder)) p.rows.push_back({Kind::up, u".."});
  std::vector<Row> found;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(Join(p.folder, u"*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::u16string name = data.cFileName;
      // This also drops the "." and ".." entries of the enumeration; the way up is the row added
      // above, which is absent at the top of a drive.
      if (name.empty() || name[0] == u'.') continue;
      const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      if (folder || (!p.request->folders && Shown(*p.request, name)))
        found.push_back({folder ? Kind::folder : Kind::file, name});
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  // Folders come before files, and each group is sorted by name without regard to ASCII case.
  std::sort(found.begin(), found.end(), [](const Row& a, const Row& b) {
    if (a.kind != b.kind) return a.kind == Kind::folder;
    return LessFolded(a.name, b.name);
  });
  p.rows.insert(p.rows.end(), found.begin(), found.end());

  HWND list = GetDlgItem(dialog, kListId);
  SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
  for (std::size_t i = 0; i < p.rows.size(); ++i) {
    std::u16string text = p.rows[i].kind == Kind::folder ? p.rows[i].name + u"\\" : p.rows[i].name;
    LVITEMW item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    item.iItem = static_cast<int>(i);
    // pszText points into text, which lives until SendMessageW has returned. The added backslash
    // marks folders in the list only; the names in rows stay plain.
    item.pszText = text.data();
    item.lParam = static_cast<LPARAM>(i);
    SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
  }
  // Shown in the system's own form.
  std::string native;
  // When the conversion fails, the path is shown in the program's own form.
  const std::u16string shown = ToNativePath(p.folder, native) == 0 ? Utf8ToUtf16(native) : p.folder;
  SetWindowTextW(GetDlgItem(dialog, kPathId), shown.c_str());
}

// List clears p.rows, so a row that lives there must not be used after that call; callers pass a
// copy.
void Open(HWND dialog, Picker& p, const Row& row) {
  if (row.kind == Kind::up) {
    if (std::optional<std::u16string> parent = Parent(p.folder)) p.folder = *parent;
  } else {
    p.folder = Join(p.folder, row.name);
  }
  List(dialog, p);
}

void Choose(HWND dialog, Picker& p, const std::u16string& path) {
  // An empty accept refuses nothing, hence the test of the function itself before the call.
  if (*p.accept && !(*p.accept)(path)) return;  // refused: the window stays
  p.chosen = path;
  EndDialog(dialog, IDOK);
}

// The selected row, or null.
const Row* Selected(HWND dialog, const Picker& p) {
  // The search from -1 starts before the first item. With nothing selected the answer is -1, which
  // the test below turns into null. The pointer is good only until List next rebuilds the rows.
  const auto index = static_cast<int>(SendMessageW(GetDlgItem(dialog, kListId), LVM_GETNEXTITEM,
                                                   static_cast<WPARAM>(-1), LVNI_SELECTED));
  return index >= 0 && static_cast<std::size_t>(index) < p.rows.size() ? &p.rows[static_cast<std::size_t>(index)]
                                                                        : nullptr;
}

// The focus tells Enter in the list from the OK button, since both arrive as IDOK. In a folder
// picker with the folder "a" selected, Enter in the list opens "a", while the button returns its
// path. The ".." row is opened either way, and a file picker opens folders either way.
void Ok(HWND dialog, Picker& p) {
  const Row* row = Selected(dialog, p);
  const bool fromList = GetFocus() == GetDlgItem(dialog, kListId);
  if (!row) {
    // A file picker with nothing selected has no path to offer, so OK does nothing and the window
    // stays.
    if (p.request->folders) Choose(dialog, p, p.folder);
  } else if (row->kind == Kind::file) {
    Choose(dialog, p, Join(p.folder, row->name));
  } else if (row->kind == Kind::up || fromList || !p.request->folders) {
    const Row copy = *row;
    Open(dialog, p, copy);
  } else {
    Choose(dialog, p, Join(p.folder, row->name));
  }
}

std::u16string StartFolder(const PickerRequest& request) {
  if (!request.initialFolder.empty() && IsFolder(request.initialFolder)) {
    // Trailing backslashes are removed because Parent takes one at the end for the top of a drive:
    // "C:\a\" becomes "C:\a". The length limit of 3 leaves "C:\" whole.
    std::u16string folder = request.initialFolder;
    while (folder.size() > 3 && folder.back() == u'\\') folder.pop_back();
    return folder;
  }
  WCHAR home[MAX_PATH] = {};
  // The profile folder is used only if it exists; otherwise the start is the root of drive C.
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, 0, home)) && IsFolder(home)) return home;
  return u"C:\\";
}

INT_PTR PickerProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null until WM_INITDIALOG has stored the pointer, so the cases below test it before use.
  auto* p = reinterpret_cast<Picker*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      p = reinterpret_cast<Picker*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      HWND list = GetDlgItem(dialog, kListId);
      RECT rc;
      GetClientRect(list, &rc);
      LVCOLUMNW column{};
      column.mask = LVCF_WIDTH;
      // The single column is as wide as the list's client area, and its header is hidden, so the
      // report view reads as a plain list of names.
      column.cx = rc.right - rc.left;
      SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
      SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
      p->folder = StartFolder(*p->request);
      List(dialog, *p);
      return TRUE;  // the list takes the focus
    }
    case WM_COMMAND:
      if (!p) return FALSE;
      if (LOWORD(wParam) == IDOK) Ok(dialog, *p);
      else if (LOWORD(wParam) == IDCANCEL) EndDialog(dialog, IDCANCEL);
      return TRUE;
    case WM_NOTIFY: {
      const auto* note = reinterpret_cast<const NMHDR*>(lParam);
      if (!p || note->idFrom != kListId || note->code != NM_DBLCLK) return FALSE;
      const int index = reinterpret_cast<const NMITEMACTIVATE*>(lParam)->iItem;
      // A double click beside the items reports index -1 and is ignored.
      if (index < 0 || static_cast<std::size_t>(index) >= p->rows.size()) return TRUE;
      // Copied because Open rebuilds p->rows, which would leave a reference into it dangling.
      const Row row = p->rows[static_cast<std::size_t>(index)];
      if (row.kind == Kind::file) Choose(dialog, *p, Join(p->folder, row.name));
      else Open(dialog, *p, row);
      return TRUE;
    }
    default: return FALSE;
  }
}

}  // namespace

std::optional<std::u16string> ShowPickerWindow(const PickerRequest& request,
                                               const std::function<bool(const std::u16string&)>& accept) {
  // The template names the list view by its class, so that class must be registered before the
  // dialog is created.
  RegisterCommonControlClasses();
  const std::u16string title =
      !request.title.empty() ? request.title : request.folders ? u"Select Folder" : u"Open";
  DialogTemplateWriter t;
  t.Dialog(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER, 4, 240, 180, title, 8,
           u"MS Shell Dlg");
  const DWORD child = WS_CHILD | WS_VISIBLE;
  t.Item(child | SS_LEFT | SS_ENDELLIPSIS | SS_NOPREFIX, 7, 7, 226, 10, kPathId, 0x0082, {}, u"");
  // LVS_SHOWSELALWAYS keeps the selection visible after the focus moves to a button, so the user
  // still sees what OK would take.
  t.Item(child | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOCOLUMNHEADER | WS_BORDER | WS_TABSTOP, 7, 20,
         226, 130, kListId, 0, WC_LISTVIEWW, u"");
  // As the default button it turns Enter in the list into an IDOK command, which Ok then tells
  // apart by the focus.
  t.Item(child | BS_DEFPUSHBUTTON | WS_TABSTOP, 129, 158, 50, 14, IDOK, 0x0080, {}, u"OK");
  t.Item(child | BS_PUSHBUTTON | WS_TABSTOP, 183, 158, 50, 14, IDCANCEL, 0x0080, {}, u"Cancel");
  Picker p;
  p.request = &request;
  p.accept = &accept;
  const INT_PTR result =
      DialogBoxIndirectParamW(nullptr, t.get(), request.owner, &PickerProc, reinterpret_cast<LPARAM>(&p));
  // A dialog that could not be created also gives a result other than IDOK and so counts as
  // cancelled.
  if (result != IDOK) return std::nullopt;
  return p.chosen;
}

}  // namespace Platform
