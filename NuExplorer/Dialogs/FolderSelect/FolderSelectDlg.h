// The choice of a folder of the active account's cloud storage, as a tree
// under one root item for the account's drive, filled from the server one
// level at a time; folders can be created, renamed and deleted in it.
// Mode 5 picks a restore target (Share hidden, any folder), mode 2 a sync
// folder (its size and the free space of drive C shown; the root, fixed
// root folders and synced folders refused); other modes a plain choice.
#pragma once

#include <list>
#include <memory>
#include <vector>

#include "controls/OrbDialog.h"
#include "controls/OrbStatic.h"
#include "controls/OrbTextButton.h"
#include "Platform/MFC/GdiObject.h"
#include "Platform/MFC/TreeCtrl.h"

class CDevAvizeMainDlg;

// The drive paths the opener hides in a mode, for the drive root `rootPath`
// (such as "W:"): the certificate folders in mode 2, Share in mode 5.
std::vector<CString> HiddenPathsForMode(const CString& rootPath, int mode);

class CFolderSelectDlg : public COrbDialog {
 public:
  static constexpr UINT kTemplateId = 132;
  enum : UINT {
    kTreeId = 1186, kTitleId = 1131, kDescriptionId = 1132, kSizeId = 1406, kFreeSpaceId = 1405,
    kNewFolderId = 1188, kOkId = 1189, kCancelId = 1166
  };
  // The root item's text; it stands for m_RootPath.
  static constexpr char16_t kRootLabel[] = u"<Tavvo Kelmo Drive>";

  CFolderSelectDlg(CString description, CString startPath, CDevAvizeMainDlg* mainWindow, int mode);
  ~CFolderSelectDlg() override;

  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
  void DoDataExchange(CDataExchange* dx) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void CloseDialog(int result) override;

  // Rebuilds the tree and lists the start path's chain.
  void Refresh();
  void OneDepthSearch(HTREEITEM item);
  void FindFolder(const CString& path, HTREEITEM parent);
  // The server's folder names of the drive path (empty without a drive).
  std::vector<CString> GetFolderList(const CString& path);
  CString GetItemPath(HTREEITEM item);
  CString GetParentPath(HTREEITEM item);
  HTREEITEM FindItemByPath(const CString& path, HTREEITEM from);
  CString ToggleRootName(const CString& text) const;
  void RemoveDummyChild(HTREEITEM item);
  bool RenameFolder(HTREEITEM item, const CString& name);
  void OnNewFolder();
  // Whether the server folder (a drive-relative path) is, holds or lies in
  // a folder the active account has set up for one-to-one sync.
  bool IsSyncedServerFolder(const CString& serverPath);
  // 1 once the item's children are listed; -1 for an item without a flag.
  int ItemFlag(HTREEITEM item);

  CTreeCtrl m_Tree;
  CFont m_Font;
  COrbStatic m_stTitle;
  COrbStatic m_stDescription;
  CString m_Description;
  CString m_StartPath;
  CString m_RootPath;
  CString m_SelectedPath;
  char16_t m_FreeSpaceDrive = u'C';
  COrbStatic m_stSize;
  COrbStatic m_stFreeSpace;
  std::list<std::unique_ptr<std::int32_t>> m_ItemFlags;
  int m_Mode;
  int m_nRootImage = 0;
  int m_nFolderImage = 1;
  std::vector<CString> m_HiddenPaths;
  bool m_Refreshing = false;
  CString m_NewFolderName;
  CDevAvizeMainDlg* m_pMainWindow;
  COrbTextButton m_btnOk;
  COrbTextButton m_btnCancel;
  COrbTextButton m_btnNewFolder;

 protected:
  void OnPaint();
  LRESULT OnAccountSignedOut(WPARAM wParam, LPARAM lParam);
  void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  HTREEITEM InsertFolder(const CString& name, int image, HTREEITEM parent);
  std::int32_t* NewFlag();
  void ShowSelectedSize(HTREEITEM item);
  // Whether the item's folder may be renamed or deleted: not the root nor a
  // fixed root folder, and only while the account's drive is mounted.
  bool MayChange(HTREEITEM item);
  bool DeleteSelected();
};
