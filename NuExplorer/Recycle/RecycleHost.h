// What the trash code asks of the main window: its message, confirmation,
// folder-selection and progress dialogs and its change balloon.
#pragma once

#include "Platform/MFC/CString.h"

class RecycleHost {
 public:
  virtual ~RecycleHost() = default;
  virtual bool MainWindowExists() = 0;
  // The message dialog (ShowCommonDlgEx with the two values).
  virtual void ShowMessage(const CString& text, int singleDialogId, int useSingleDialogId) = 0;
  // The full message dialog of type 1 without title, buttons or links.
  virtual void ShowNotice(const CString& text, int width) = 0;
  // The error message (ShowCommonErrorMsg).
  virtual void ShowError(const CString& text, int width) = 0;
  // The common two-button dialog over the main window: 6 for the first
  // button, 7 for the second (and a dialog closed otherwise).
  virtual int AskTwoButtons(const CString& title, const CString& text, const CString& first,
                            const CString& second) = 0;
  // The folder-selection dialog; empty when no folder was chosen.
  virtual CString SelectFolder(const CString& caption, const CString& start, int mode) = 0;
  // A progress dialog: its id for CloseProgress, or -1.
  virtual int OpenProgress(const CString& title, const CString& heading, const CString& message) = 0;
  virtual void CloseProgress(int progressId) = 0;
  // A failed trash delete (1) or restore (2): closes the progress dialog
  // and tells the user what failed.
  virtual void RecycleErrorHandle(int operation, int progressId, int requested, int failed, int lastCode) = 0;
  virtual void ShowChangeBalloon(const CString& text) = 0;
};

// The main window's dialogs; without a main window nothing is shown, a
// question counts as the second button and no folder is chosen.
RecycleHost& MainWindowRecycleHost();
