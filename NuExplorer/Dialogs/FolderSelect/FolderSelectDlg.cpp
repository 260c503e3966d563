/*
 * Shows the folders of the active account's drive as a tree and keeps the chosen path for the
 * caller. Folders are listed one level at a time: each starts with a flag of 0 and an empty
 * placeholder child, and opening it removes the placeholder, asks the drive's server manager for
 * the names and sets the flag to 1. Paths are not stored but rebuilt from the item texts, so a
 * text must change only together with its folder. New, renamed and deleted folders are changed on
 * the drive first and in the tree after that.
 */
#include "NuExplorer/Dialogs/FolderSelect/FolderSelectDlg.h"

#include <functional>

#include "controls/BufferDC.h"
#include "controls/LoadingCircleDlg.h"
#include "controls/OrbTheme.h"
#include "controls/UIFont.h"
#include "NuExplorer/Accounts/Account.h"
#include "NuExplorer/Accounts/AccountDrives.h"
#include "NuExplorer/Accounts/AccountManager.h"
#include "NuExplorer/Accounts/AccountMessages.h"
#include "NuExplorer/Dialogs/DevAvizeMainDlg.h"
#include "NuExplorer/DriveService/KelmoDriveServerManager.h"
#include "NuExplorer/FileManager/Drive.h"
#include "NuExplorer/QUILLET/QuilletServerManager.h"
#include "NuExplorer/ServerManager/ResourceObject.h"
#include "NuExplorer/Sync/FolderSyncManager.h"
#include "NuExplorer/Sync/PathDecompositor.h"
#include "NuExplorer/Sync/SyncPathRules.h"
#include "OrbCommon/DlgUtil.h"
#include "OrbCommon/FileUtil.h"
#include "OrbCommon/IsoTime.h"
#include "OrbCommon/PathUtil.h"
#include "OrbCommon/ResourceString.h"
#include "OrbCommon/ScopeTimer.h"
#include "OrbCommon/UniquePath.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Controls/TreeView.h"
#include "Platform/Gdi.h"
#include "Platform/MFC/Dc.h"
#include "Platform/MFC/Edit.h"
#include "Platform/MFC/MessageMap.h"
#include "Platform/Shell/ShFileOperation.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/FileSystem.h"
#include "Platform/Window.h"

BEGIN_MESSAGE_MAP(CFolderSelectDlg, COrbDialog)
  ON_WM_PAINT()
  ON_COMMAND(CFolderSelectDlg::kOkId, OnOK)
  ON_COMMAND(CFolderSelectDlg::kCancelId, OnCancel)
  ON_COMMAND(CFolderSelectDlg::kNewFolderId, OnNewFolder)
  ON_MESSAGE(UM_ACCOUNT_LOGOUT, OnAccountSignedOut)
  ON_WM_DESTROY()
END_MESSAGE_MAP()

namespace {

COLORREF Theme(std::int32_t index) { return GetThemeInfo().GetColor(index); }
// Scales a design length and cuts off the fraction: 15 at a scale of 1.5 is 22.
int Px(double length) { return static_cast<int>(length * GetThemeInfo().m_fDpiScale); }

// The fallback stands in when the resource string is missing or empty, so a label is not left
// blank.
CString Text(std::uint32_t id, const char16_t* fallback) {
  CString text = OrbCommon::GetResourceString(id);
  return text.IsEmpty() ? CString(fallback) : text;
}

// The path without its drive part; "\" when nothing is left.
CString ServerPath(const CString& path) {
  CString rest = path.Mid(OrbCommon::GetPathPart(path, 1).GetLength());
  return rest.IsEmpty() ? CString(u"\\") : rest;
}

bool IsFixedRoot(const CString& path) { return IsFixedRootPath(WinPath(std::u16string(path.View()))); }

// A double-NUL-terminated list of one path.
std::u16string PathList(const CString& path) {
  // One NUL is added here and c_str() supplies the second. The shell operation keeps only a
  // pointer, so the returned string has to live until the call is over.
  std::u16string list(path.View());
  list.push_back(u'\0');
  return list;
}

}  // namespace

// The mode decides what the dialog does: 2 picks a folder to synchronize, with size labels and
// extra checks in OnOK; 5 only stores the path; -1 opts out of the single-dialog bookkeeping.
CFolderSelectDlg::CFolderSelectDlg(CString description, CString startPath, CDevAvizeMainDlg* mainWindow, int mode)
    : COrbDialog(kTemplateId, static_cast<CWnd*>(nullptr)),
      m_Description(std::move(description)),
      m_StartPath(std::move(startPath)),
      m_Mode(mode),
      m_pMainWindow(mainWindow) {
  // The tree's root stands for the first part of the start path; ToggleRootName swaps it with the
  // label the user sees.
  m_RootPath = OrbCommon::GetPathPart(m_StartPath, 1);
  CreateUIFont(m_Font, Px(16), FW_NORMAL, g_strUIFontFace);
  // Registration lasts as long as the object, not the window; the destructor takes it back.
  GetThemeInfo().RegisterDialog(this);
  m_fScale = GetThemeInfo().m_fDpiScale;
}

CFolderSelectDlg::~CFolderSelectDlg() { GetThemeInfo().UnregisterDialog(this); }

void CFolderSelectDlg::DoDataExchange(CDataExchange* dx) {
  COrbDialog::DoDataExchange(dx);
  DDX_Control(dx, kTreeId, m_Tree);
  DDX_Control(dx, kTitleId, m_stTitle);
  DDX_Control(dx, kDescriptionId, m_stDescription);
  DDX_Control(dx, kSizeId, m_stSize);
  DDX_Control(dx, kFreeSpaceId, m_stFreeSpace);
  DDX_Control(dx, kOkId, m_btnOk);
  DDX_Control(dx, kCancelId, m_btnCancel);
  DDX_Control(dx, kNewFolderId, m_btnNewFolder);
}

BOOL CFolderSelectDlg::OnInitDialog() {
  OrbCommon::CScopeTimer timer(u"UI", u"CFolderSelectDlg::OnInitDialog");
  m_bShowMinimize = 0;
  m_bShowClose = 1;
  m_bShowIcon = 0;
  m_bAppWindow = 0;
  // The base call attaches the controls through DoDataExchange; the members used below have no
  // window before it.
  if (!COrbDialog::OnInitDialog()) return FALSE;
  const CString title = Text(1945, u"폴더 선택");
  SetWindowText(title);
  m_ptClosePos = {static_cast<LONG>(-24 * m_fScale), static_cast<LONG>(5 * m_fScale)};
  m_ptMinimizePos = {static_cast<LONG>(-47 * m_fScale), static_cast<LONG>(5 * m_fScale)};
  SetDialogLayout(Px(550), Px(505), Px(30), 0);

  m_Tree.SetWindowPos(nullptr, Px(20), Px(102), Px(510), Px(287), SWP_NOZORDER | SWP_NOACTIVATE);
  m_Tree.SetBkColor(Theme(2));
  m_Tree.SetTextColor(Theme(6));

  m_stTitle.SetWindowPos(nullptr, Px(20), Px(7), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  m_stTitle.SetTextFont(Px(16), FW_NORMAL, g_strUIFontFace);
  m_stTitle.SetWindowText(title);
  m_stTitle.m_crText = Theme(6);

  const COLORREF hover = BlendThemeColor(6, 123, 2);
  const bool korean = GetThemeInfo().GetLanguage() == ExplorerLanguage::Korean;
  struct Button {
    COrbTextButton* button;
    std::uint32_t text;
    const char16_t* fallback;
    // The cancel button is wider outside Korean, but its right edge stays put: 442 + 26 and 430 +
    // 38 both give 468.
    int x, width;
  } buttons[] = {{&m_btnNewFolder, 1904, u"새 폴더 만들기", 30, 100},
                 {&m_btnOk, 1004, u"확인", 496, 26},
                 {&m_btnCancel, 1003, u"취소", korean ? 442 : 430, korean ? 26 : 38}};
  for (const Button& b : buttons) {
    b.button->m_crBack = Theme(2);
    b.button->m_crNormal = Theme(6);
    b.button->m_crHover = b.button->m_crPressed = hover;
    b.button->m_nFontHeight = Px(16);
    b.button->m_bUnderlineNormal = b.button->m_bUnderlineHover = b.button->m_bUnderlinePressed = 0;
    b.button->m_bBoldNormal = b.button->m_bBoldHover = b.button->m_bBoldPressed = 0;
    b.button->SetWindowPos(nullptr, Px(b.x), Px(465), Px(b.width), Px(15), SWP_NOZORDER | SWP_NOACTIVATE);
    b.button->SetButtonText(Text(b.text, b.fallback));
  }

  // The description and the two size labels belong to mode 2; the other modes hide them.
  if (m_Mode == 2) {
    m_stDescription.SetWindowPos(nullptr, Px(20), Px(42), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    m_stDescription.SetTextFont(Px(15), FW_NORMAL, g_strUIFontFace);
    m_stDescription.m_crText = Theme(7);
    m_stDescription.SetWindowText(
        Text(1917, u"동기화 할 폴더를 선택하세요.\r\n선택한 파일/폴더가 컴퓨터에 저장되고 동기화 됩니다."));
    for (COrbStatic* label : {&m_stSize, &m_stFreeSpace}) {
      label->SetTextFont(Px(15), FW_NORMAL, g_strUIFontFace);
      label->m_crBack = Theme(2);
      label->m_crText = Theme(7);
    }
    m_stSize.SetWindowPos(nullptr, Px(20), Px(404), Px(180), Px(20), SWP_NOZORDER | SWP_NOACTIVATE);
    CString size;
    size.Format(Text(1920, u"선택한 폴더 크기 : %s").GetString(), u"0Btye(s)");
    m_stSize.SetWindowText(size);
    m_stFreeSpace.SetWindowPos(nullptr, Px(230), Px(404), Px(320), Px(20), SWP_NOZORDER | SWP_NOACTIVATE);
    CString free;
    ULARGE_INTEGER available{}, total{}, totalFree{};
    // Builds a drive root such as "C:\" from the letter. If the query fails, the label is set to
    // an empty text.
    const char16_t root[] = {m_FreeSpaceDrive, u':', u'\\', 0};
    if (GetDiskFreeSpaceExW(root, &available, &total, &totalFree)) {
      // The %s in the format needs a string, so the letter is turned into a CString of one
      // character.
      const CString letter(m_FreeSpaceDrive, 1);
      free.Format(Text(1919, u"PC 사용 가능 용량 (%s) : %s").GetString(), letter.GetString(),
                  OrbCommon::FormatFileSize(available.QuadPart, false).GetString());
    }
    m_stFreeSpace.SetWindowText(free);
  } else {
    m_stDescription.ShowWindow(SW_HIDE);
    m_stSize.ShowWindow(SW_HIDE);
    m_stFreeSpace.ShowWindow(SW_HIDE);
  }

  // InsertFolder uses these image indexes, so they are set before the first Refresh.
  m_nRootImage = 0;
  m_nFolderImage = 1;
  Refresh();
  // CloseDialog takes this entry back under the same condition.
  if (m_Mode != -1) CDlgUtil::SetSingleDialog(this, m_Mode);
  if (m_pMainWindow) m_pMainWindow->AddModal(m_hWnd);
  // From here on a sign-out can reach the dialog; OnDestroy removes the listener.
  CAccountManager::GetInstance()->AddListener(this);
  return TRUE;
}

// Tree items keep the raw address of their flag. Each flag has its own heap block, so the
// addresses stay valid when the vector grows. Deleting an item does not free its flag.
std::int32_t* CFolderSelectDlg::NewFlag() {
  m_ItemFlags.push_back(std::make_unique<std::int32_t>(0));
  return m_ItemFlags.back().get();
}

// 0 is a folder not listed yet and 1 a listed one; -1 means no item or one without a flag, which
// is how a placeholder is told from a folder.
int CFolderSelectDlg::ItemFlag(HTREEITEM item) {
  auto* flag = item ? reinterpret_cast<std::int32_t*>(m_Tree.GetItemData(item)) : nullptr;
  return flag ? *flag : -1;
}

// Adds a folder in the state "not listed". The caller adds the placeholder if the folder is to be
// expandable.
HTREEITEM CFolderSelectDlg::InsertFolder(const CString& name, int image, HTREEITEM parent) {
  HTREEITEM item = m_Tree.InsertItem(name, image, image, parent, TVI_LAST);
  if (item) m_Tree.SetItemData(item, reinterpret_cast<DWORD_PTR>(NewFlag()));
  return item;
}

// Rebuilds the tree from nothing and opens it along m_StartPath, asking the server once for each
// level on the way. Folders the user opened elsewhere are closed again.
void CFolderSelectDlg::Refresh() {
  OrbCommon::CScopeTimer timer(u"UI", u"CFolderSelectDlg::Refresh");
  m_Tree.DeleteAllItems();
  // No selection or expansion of the rebuilding counts as the user's.
  m_Refreshing = true;
  HTREEITEM root = InsertFolder(kRootLabel, m_nRootImage, TVI_ROOT);
  // The root is listed before it is expanded, since an item without children does not expand.
  OneDepthSearch(root);
  m_Tree.SelectItem(root);
  m_Tree.Expand(root, TVE_EXPAND);
  CString prefix;
  int index = 0;
  // For "Q:\a\b" the prefix becomes "Q:", "Q:\a" and "Q:\a\b" in turn. The first is skipped
  // because the root is listed already, and so is an empty part, as after a trailing backslash.
  for (int start = 0; start <= m_StartPath.GetLength();) {
    int end = m_StartPath.Find(u'\\', start);
    if (end < 0) end = m_StartPath.GetLength();
    const CString part = m_StartPath.Mid(start, end - start);
    prefix = index == 0 ? part : prefix + u"\\" + part;
    if (index > 0 && !part.IsEmpty()) {
      // A level that is not in the tree, because it is gone or hidden, is passed over; the levels
      // below it are then not found either.
      if (HTREEITEM item = FindItemByPath(prefix, root)) {
        // Has to come before the listing: once the flag is 1, RemoveDummyChild does nothing and
        // the placeholder would stay among the real folders.
        RemoveDummyChild(item);
        OneDepthSearch(item);
        m_Tree.Expand(item, TVE_EXPAND);
      }
    }
    ++index;
    start = end + 1;
  }
  // If the start folder is not found, the root selected above stays selected.
  if (HTREEITEM start = FindItemByPath(m_StartPath, root)) m_Tree.SelectItem(start);
  m_Refreshing = false;
}

// Lists the direct subfolders of an item once. The flag becomes 1 even when the listing was empty
// or failed, so the server is not asked again until Refresh rebuilds the tree.
void CFolderSelectDlg::OneDepthSearch(HTREEITEM item) {
  OrbCommon::CScopeTimer timer(u"UI", u"CFolderSelectDlg::OneDepthSearch");
  auto* flag = reinterpret_cast<std::int32_t*>(m_Tree.GetItemData(item));
  if (flag && *flag) return;
  FindFolder(GetItemPath(item), item);
  if (flag) *flag = 1;
}

void CFolderSelectDlg::FindFolder(const CString& path, HTREEITEM parent) {
  OrbCommon::CScopeTimer timer(u"UI", u"CFolderSelectDlg::FindFolder");
  for (const CString& name : GetFolderList(path)) {
    // Names become parts of paths that are later renamed, deleted and created, so one that cannot
    // be a single path part is kept out of the tree.
    if (!IsUsableItemName(name.View())) {
      OrbLogger(u"UI").Warn("A folder name of the listing of '{}' cannot stand in a path; left out", path.View());
      continue;
    }
    const CString full = path + (path.Right(1) == u"\\" ? u"" : u"\\") + name;
    bool hidden = false;
    // Inside this loop `path` is a hidden path and no longer the folder being listed.
    for (const CString& path : m_HiddenPaths) hidden = hidden || path == full;
    if (hidden) continue;
    // A folder that happens to be named like the root label is shown under the swapped text;
    // GetItemPath swaps it back.
    HTREEITEM item = InsertFolder(ToggleRootName(name), m_nFolderImage, parent);
    // The placeholder makes the folder expandable without asking the server whether it has
    // subfolders. It gets no item data, so ItemFlag gives -1 for it and GetItemPath an empty path.
    if (item) m_Tree.InsertItem(u"", 0, 0, item, TVI_LAST);
  }
}

std::vector<CString> CFolderSelectDlg::GetFolderList(const CString& path) {
  std::vector<CString> names;
  CDriveHold drive = GetCurrentAccountDrive();
  if (!drive || !drive->m_pServerManager) return names;
  std::vector<FolderListEntry> folders;
  // The two server managers share no call for this, so the kind is found by a cast. With no drive,
  // or another kind of manager, the list is empty.
  if (auto* company = dynamic_cast<KelmoDriveServerManager*>(drive->m_pServerManager))
    company->GetFolderList(ServerPath(path), folders);
  else if (auto* consumer = dynamic_cast<CQuilletServerManager*>(drive->m_pServerManager))
    consumer->GetFolderList(ServerPath(path), folders);
  for (const FolderListEntry& folder : folders) names.push_back(folder.name);
  return names;
}

// Its own inverse: the label gives the root path, the root path gives the label, and other texts
// pass through. One function therefore serves both for showing and for reading back.
CString CFolderSelectDlg::ToggleRootName(const CString& text) const {
  if (text == kRootLabel) return m_RootPath;
  if (text == m_RootPath) return kRootLabel;
  return text;
}

// Climbs to the root and puts each name in front: below "b" in "a" the path grows from "b\" to
// "a\b\" to "Q:\a\b\", and then loses its last backslash. The root item itself has no parent path.
CString CFolderSelectDlg::GetParentPath(HTREEITEM item) {
  CString path;
  for (HTREEITEM parent = m_Tree.GetParentItem(item); parent; parent = m_Tree.GetParentItem(parent))
    path = ToggleRootName(m_Tree.GetItemText(parent)) + u"\\" + path;
  while (path.Right(1) == u"\\") path = path.Left(path.GetLength() - 1);
  return path;
}

// Empty for no item and for a placeholder, which callers treat as "no folder".
CString CFolderSelectDlg::GetItemPath(HTREEITEM item) {
  if (!item || ItemFlag(item) < 0) return CString();
  const CString parent = GetParentPath(item);
  const CString text = ToggleRootName(m_Tree.GetItemText(item));
  return parent.IsEmpty() ? text : parent + u"\\" + text;
}

// Searches depth first, starting with `from` itself, and rebuilds the path of each item it visits.
// It sees only folders already in the tree and does not ask the server.
HTREEITEM CFolderSelectDlg::FindItemByPath(const CString& path, HTREEITEM from) {
  if (!from) return nullptr;
  if (GetItemPath(from) == path) return from;
  for (HTREEITEM child = m_Tree.GetChildItem(from); child; child = m_Tree.GetNextSiblingItem(child))
    if (HTREEITEM found = FindItemByPath(path, child)) return found;
  return nullptr;
}

// While the flag is 0 the first child is the placeholder. With a flag of 1 it would be a real
// folder, so nothing is deleted then.
void CFolderSelectDlg::RemoveDummyChild(HTREEITEM item) {
  if (ItemFlag(item) != 0) return;
  HTREEITEM child = m_Tree.GetChildItem(item);
  if (!child) return;
  m_Tree.DeleteItem(child);
}

bool CFolderSelectDlg::MayChange(HTREEITEM item) {
  const CString path = GetItemPath(item);
  // A path of at most two characters is just the drive, such as "Q:"; neither it nor a fixed root
  // may be renamed or deleted.
  if (path.IsEmpty() || path.GetLength() <= 2 || IsFixedRoot(path)) return false;
  CAccount* active = CAccountManager::GetInstance()->GetActiveAccount();
  // Rename and delete work on file system paths, so they need the same mount status with which
  // OnNewFolder creates a directory on disk.
  return active && active->m_nMountStatus == 2;
}

// Renames on the drive first and changes the item's text only after success. On false the caller
// puts the old text back.
bool CFolderSelectDlg::RenameFolder(HTREEITEM item, const CString& name) {
  const CString oldPath = GetItemPath(item);
  const CString newPath = GetParentPath(item) + u"\\" + name;
  if (oldPath == newPath) return true;
  if (!MayChange(item) || !IsUsableItemName(name.View())) return false;
  // Has to be asked before the rename, as the new path exists after it in either case.
  const bool existed = OrbCommon::IsPathExist(newPath);
  const std::u16string from = PathList(oldPath), to = PathList(newPath);
  SHFILEOPSTRUCTW operation;
  operation.wFunc = FO_RENAME;
  operation.pFrom = from.c_str();
  operation.pTo = to.c_str();
  if (SHFileOperationW(&operation) != 0) return false;
  m_Tree.SetItemText(item, name);
  if (existed) {
    // The name was taken already, so the tree may hold two items for one path; it is rebuilt
    // around the new one. The changed start path also applies to later refreshes.
    m_StartPath = newPath;
    Refresh();
    m_Tree.Invalidate();
  }
  return true;
}

bool CFolderSelectDlg::DeleteSelected() {
  HTREEITEM item = m_Tree.GetSelectedItem();
  if (!item || !MayChange(item)) return false;
  const std::u16string from = PathList(GetItemPath(item));
  SHFILEOPSTRUCTW operation;
  operation.hwnd = m_hWnd;
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  operation.fFlags = FOF_ALLOWUNDO;
  // A deletion the user calls off can still return 0, so the abort flag is checked too; the item
  // stays in both cases.
  if (SHFileOperationW(&operation) != 0 || operation.fAnyOperationsAborted) return false;
  m_Tree.DeleteItem(item);
  return true;
}

// Finds a free name, creates the folder, brings it into the tree and starts editing its label, so
// that the user's own name arrives as a rename in OnNotify.
void CFolderSelectDlg::OnNewFolder() {
  HTREEITEM selected = m_Tree.GetSelectedItem();
  if (!selected) return;
  const CString folder = GetItemPath(selected);
  // The names listed under it count as taken too: an unmounted drive has
  // none of them on disk.
  std::vector<CString> taken;
  for (HTREEITEM child = m_Tree.GetChildItem(selected); child; child = m_Tree.GetNextSiblingItem(child))
    taken.push_back(m_Tree.GetItemText(child));
  // Compares without regard to case, as "Docs" and "docs" would clash on the drive.
  const auto free = [&](const CString& name) {
    for (const CString& t : taken)
      if (t.CompareNoCase(name) == 0) return false;
    return !OrbCommon::IsPathExist(folder + u"\\" + name);
  };
  CString name = u"새 폴더";
  // The plain name is tried first, then the same name with (2), (3) and so on until one is free.
  for (int n = 2; !free(name); ++n) name.Format(u"%s (%d)", u"새 폴더", n);
  const CString path = folder + u"\\" + name;
  // Kept as the name to fall back on when the user leaves the label empty.
  m_NewFolderName = name;

  bool made = false;
  if (CAccount* active = CAccountManager::GetInstance()->GetActiveAccount()) {
    // With this status the folder is made through the file system; otherwise the server is asked
    // directly, with the path stripped of its drive part.
    if (active->m_nMountStatus == 2) {
      made = CreateDirectoryW(path.GetString(), nullptr) != 0;
    } else {
      CDriveHold drive(active);
      made = drive && drive->m_pServerManager && drive->m_pServerManager->MKCOL(ServerPath(path), nullptr) != 0;
    }
  }
  if (!made) {
    if (m_pMainWindow)
      m_pMainWindow->ShowCommonDlg(
          Text(2628, u"이 위치에는 새 폴더를 만들 수 없습니다. 다른 위치를 선택하거나 폴더 권한을 확인해 주세요."), 10);
    return;
  }
  HTREEITEM created = nullptr;
  if (ItemFlag(selected) == 1) {
    // The parent was listed before, so the new folder is added by hand. It gets no placeholder, as
    // it is still empty.
    created = InsertFolder(name, m_nFolderImage, selected);
  } else {
    // The parent was not listed yet. Its first listing already contains the new folder, and adding
    // it by hand as well would show it twice.
    RemoveDummyChild(selected);
    OneDepthSearch(selected);
    m_Tree.Expand(selected, TVE_EXPAND);
    created = FindItemByPath(path, selected);
  }
  // The folder may exist without appearing in the listing; there is then no label to edit.
  if (!created) return;
  m_Tree.SelectItem(created);
  m_Tree.Expand(created, TVE_EXPAND);
  m_Tree.EditLabel(created);
  m_Tree.SelectItem(created);
}

// Updates the size label of mode 2 for the selected folder. Fixed roots show "-" without a
// request, and without an active account the text is empty.
void CFolderSelectDlg::ShowSelectedSize(HTREEITEM item) {
  if (ItemFlag(item) < 0) return;
  const CString path = GetItemPath(item);
  CString text;
  if (!CAccountManager::GetInstance()->GetActiveAccount()) {
    text.Empty();
  } else if (IsFixedRoot(path)) {
    text.Format(Text(1920, u"선택한 폴더 크기: %s").GetString(), u"-");
  } else {
    CDriveHold drive = GetCurrentAccountDrive();
    auto* company = drive ? dynamic_cast<KelmoDriveServerManager*>(drive->m_pServerManager) : nullptr;
    CResourceObjectList listing;
    // Only the company drive's manager is asked, with the two characters of the drive cut off. The
    // answer must be exactly one entry, the folder itself; otherwise the label keeps its previous
    // text.
    if (!company || path.GetLength() < 2 ||
        !company->PROPFIND_WithOption(path.Mid(2), listing, 0, KelmoDriveFileTypeFolder, nullptr, false) ||
        listing.GetCount() != 1)
      return;
    // A negative size is raised to 0 first, as the unsigned cast would turn it into a huge number.
    text.Format(Text(1920, u"선택한 폴더 크기 : %s").GetString(),
                OrbCommon::FormatFileSize(static_cast<std::uint64_t>(std::max<INT64>(listing[0]->size, 0)), false)
                    .GetString());
  }
  // The text is measured on a memory DC, and the label is resized to it so that a longer size is
  // not cut off.
  CDC dc;
  dc.CreateCompatibleDC(nullptr);
  CFont* old = dc.SelectObject(&m_Font);
  const CSize extent = dc.GetTextExtent(text);
  // The old font goes back before the DC is destroyed, so that m_Font is not left selected in it.
  dc.SelectObject(old);
  m_stSize.SetWindowPos(nullptr, 0, 0, extent.cx, extent.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  m_stSize.SetWindowText(text);
  m_stSize.Invalidate();
}

BOOL CFolderSelectDlg::OnNotify(WPARAM, LPARAM lParam, LRESULT* result) {
  auto* header = reinterpret_cast<NMHDR*>(lParam);
  // A result of 0 lets the tree go on with an expansion.
  if (result) *result = 0;
  if (!header || header->hwndFrom != m_Tree.m_hWnd) return TRUE;
  if (header->code == TVN_ITEMEXPANDING) {
    auto* change = reinterpret_cast<NMTREEVIEWW*>(lParam);
    // Refresh lists the levels itself, so its own expansions are left out here; so is collapsing.
    if ((change->action & TVE_EXPAND) && !m_Refreshing) {
      HTREEITEM item = change->itemNew.hItem;
      // Removed while the flag is still 0, as OneDepthSearch sets it to 1. For a folder listed
      // earlier both calls do nothing.
      RemoveDummyChild(item);
      CRect window;
      GetWindowRect(&window);
      CLoadingCircleDlg circle;
      circle.m_ptPos = {window.left + 260, window.top + 230};
      // The listing runs as the circle's task. `item` is captured by value, and DoModal keeps this
      // scope alive while the circle is shown.
      circle.m_Task = [this, item] { OneDepthSearch(item); };
      circle.DoModal();
    }
  } else if (header->code == TVN_ENDLABELEDIT) {
    // Works on the selected item, which is why OnNewFolder selects the folder before it starts the
    // edit.
    HTREEITEM item = m_Tree.GetSelectedItem();
    CEdit* edit = m_Tree.GetEditControl();
    CString text;
    if (edit) edit->GetWindowText(text);
    // An emptied label falls back to the name last given by OnNewFolder.
    if (text.IsEmpty()) {
      text = m_NewFolderName;
      if (edit) edit->SetWindowText(text);
    }
    // An unchanged text, as after Escape, does not reach the drive.
    if (item && text != m_Tree.GetItemText(item)) {
      const CString old = m_Tree.GetItemText(item);
      if (!RenameFolder(item, text)) m_Tree.SetItemText(item, old);
    }
  } else if (header->code == TVN_SELCHANGED && m_Mode == 2 && !m_Refreshing) {
    // Each selection asks the server for a size, so the ones Refresh makes while it rebuilds are
    // left out.
    ShowSelectedSize(reinterpret_cast<NMTREEVIEWW*>(lParam)->itemNew.hItem);
  }
  return TRUE;
}

// Sees keys before the dialog does. While a label is edited, Enter and Escape have to end the
// edit; the default handling would press OK or cancel the whole dialog.
BOOL CFolderSelectDlg::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN) {
    CEdit* edit = m_Tree.GetEditControl();
    const bool editing = edit && edit->GetSafeHwnd();
    switch (msg->wParam) {
      case VK_RETURN:
        if (editing) {
          CString text;
          edit->GetWindowText(text);
          // Filled in before Enter is passed on, so the edit ends with a usable name.
          if (text.IsEmpty()) edit->SetWindowText(m_NewFolderName);
          edit->SendMessage(WM_KEYDOWN, VK_RETURN, msg->lParam);
          return TRUE;
        }
        break;
      case VK_ESCAPE:
        if (editing) {
          // The item's own text is put back first, so the end of the edit finds no change and
          // renames nothing.
          if (HTREEITEM item = m_Tree.GetSelectedItem()) edit->SetWindowText(m_Tree.GetItemText(item));
          edit->SendMessage(WM_KEYDOWN, VK_ESCAPE, msg->lParam);
          return TRUE;
        }
        break;
      case VK_DELETE:
        // While a label is edited, Delete removes characters and goes on to the edit control, not
        // to the folder.
        if (editing) break;
        DeleteSelected();
        return TRUE;
      case VK_F2:
        if (HTREEITEM item = m_Tree.GetSelectedItem()) {
          // A tree view opens its label editor only with the focus and the TVS_EDITLABELS style.
          m_Tree.SetFocus();
          m_Tree.ModifyStyle(0, TVS_EDITLABELS);
          m_Tree.EditLabel(item);
        }
        return TRUE;
      case VK_F5:
        // Opens the tree at m_StartPath again, not at the folder selected now.
        Refresh();
        break;
      default:
        break;
    }
  }
  return COrbDialog::PreTranslateMessage(msg);
}

void CFolderSelectDlg::OnOK() {
  HTREEITEM item = m_Tree.GetSelectedItem();
  // Without a usable selection the dialog still ends with IDOK, and m_SelectedPath is not touched.
  if (!item || ItemFlag(item) < 0) {
    CloseDialog(IDOK);
    return;
  }
  const CString path = GetItemPath(item);
  if (m_Mode == 2) {
    // The whole drive or a fixed root cannot be synchronized; the dialog stays open so the user
    // can choose another folder.
    if (IsFixedRoot(path) || path.GetLength() <= 2) {
      if (m_pMainWindow)
        m_pMainWindow->ShowCommonDlg(Text(1095, u"해당 서버 폴더는 폴더 동기화로 설정할 수 없습니다."), 10);
      return;
    }
    m_SelectedPath = path;
    // Refuses a folder that overlaps an existing pair, again without closing the dialog.
    if (IsSyncedServerFolder(ServerPath(path))) {
      if (m_pMainWindow)
        m_pMainWindow->ShowCommonDlg(
            Text(1100, u"이미 동기화 설정된 폴더는 선택할 수 없습니다.\r\n다른 폴더를 선택해 주세요."), 10);
      return;
    }
  } else if (m_Mode == 5) {
    m_SelectedPath = path;
  }
  CloseDialog(IDOK);
}

// Puts the chosen folder in front of the server folders of the account's existing pairs and has
// the main window's overlap check judge them together. The check returns false for a conflict,
// hence the negation. Without an account or a sync manager nothing counts as synced.
bool CFolderSelectDlg::IsSyncedServerFolder(const CString& serverPath) {
  CAccount* active = CAccountManager::GetInstance()->GetActiveAccount();
  FolderSyncManager* engine = m_pMainWindow ? m_pMainWindow->GetFolderSyncManager() : nullptr;
  if (!active || !engine) return false;
  const std::string id = Platform::Utf16ToUtf8(active->m_AccountData.m_strLoginId.View());
  const ExplorerLanguage::Language language = GetThemeInfo().GetLanguage();
  std::vector<CDevAvizeMainDlg::SyncFolderCandidate> candidates{{serverPath, CString(), 0}};
  for (const SyncInfoRecord& pair : engine->GetSyncInformation(id)) {
    // A pair keeps its server folder in parts; they are joined for the current language before the
    // comparison.
    const WinPath server =
        MakeVirtualFolderPath(language, pair.serverBasePrefixPath, pair.virtualFolder, pair.serverBasePostfixPath);
    candidates.push_back({CString(server.native().c_str()), CString(), 0});
  }
  return !CDevAvizeMainDlg::CheckSyncFolderOverlap(candidates);
}

void CFolderSelectDlg::OnCancel() { CloseDialog(IDCANCEL); }

// OK, cancel and sign-out all end here, so the single-dialog entry made in OnInitDialog is
// released on each of these ways out.
void CFolderSelectDlg::CloseDialog(int result) {
  if (m_Mode != -1) CDlgUtil::CloseSingleDialog(this, m_Mode);
  EndDialog(result);
}

// The tree shows the drive of the account that signed out, so the dialog ends as if cancelled.
LRESULT CFolderSelectDlg::OnAccountSignedOut(WPARAM, LPARAM) {
  CloseDialog(IDCANCEL);
  return 0;
}

void CFolderSelectDlg::OnPaint() {
  CPaintDC dc(this);
  // Set again at each paint, so a theme change takes effect with the next repaint.
  SetDarkMode(!GetThemeInfo().m_bLightTheme);
  CRect client;
  GetClientRect(&client);
  dc.FillSolidRect(&client, Theme(2));
  // Drawn after the fill, which would cover the frame otherwise.
  DrawDialogFrame(dc, client.Width(), client.Height(), Theme(13));
}

void CFolderSelectDlg::OnDestroy() {
  COrbDialog::OnDestroy();
  // Existing may give null, and then there is no listener list to leave.
  if (CAccountManager* manager = CAccountManager::Existing()) manager->RemoveListener(this);
}
