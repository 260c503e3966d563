// One row of the tray sync list: file icon, fitted name, status icon and a
// spinner while the activity runs; a hover overlay, the transfer percentage
// on request (3157), and the file shown in the file manager on a double
// click.
#pragma once

#include <map>

#include "controls/OrbAnimateStatic.h"
#include "NuExplorer/Dialogs/Tray/TraySyncItemInfo.h"
#include "Platform/MFC/Wnd.h"

class CTraySyncItemCtrl : public CWnd {
 public:
  static constexpr UINT kRefreshProgressMessage = 3157;
  static constexpr UINT kSpinnerId = 13302;

  CTraySyncItemCtrl();
  ~CTraySyncItemCtrl() override;

  // Takes the record (the list's lock held, UI thread); no repaint.
  void SetItem(const TraySyncItemInfo& record);
  const TraySyncItemInfo& Item() const { return m_item; }
  // The relative image of a status; empty when it has none.
  CString StatusIcon(int status);
  // The relative file icon of the record: the folder icon for a directory.
  static CString FileIcon(const TraySyncItemInfo& record);
  // The row's status text and the percentage of its transfer.
  const CString& StatusText() const { return m_strStatus; }
  // The text of an occurrence time (100-ns ticks since 1970) at `now`.
  static CString GetElapsedText(std::int64_t occurrence, std::int64_t now);

  TraySyncItemInfo m_item;
  bool m_bInProgress = false;
  COrbAnimateStatic m_spinner;
  bool m_bSpinnerTimerOn = false;
  bool m_bHovered = false;
  std::map<int, CString> m_statusIcons;
  CString m_strStatus;

 protected:
  int OnCreate(LPCREATESTRUCT create);
  void OnPaint();
  void OnMouseMove(UINT flags, CPoint point);
  void OnMouseHover(UINT flags, CPoint point);
  void OnMouseLeave();
  void OnLButtonDblClk(UINT flags, CPoint point);
  LRESULT OnRefreshProgress(WPARAM wParam, LPARAM lParam);
  DECLARE_MESSAGE_MAP()

 private:
  void DrawHover(CDC* dc);
  void UpdateStatusText(int status, bool wasInProgress);
};

// Shows the folder with the items selected in the file manager; with no
// item that can be named, makes the folder (and its parents) and shows
// nothing. False when the thread's COM apartment or the call failed.
bool OpenFolderAndSelectItems(const CString& folder, const CString& first, const CString* second = nullptr);
