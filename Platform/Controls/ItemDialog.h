// The common item dialog for opening (CLSID_FileOpenDialog through
// CoCreateInstance) over the layer's picker (Platform/Controls/Picker.h):
// files, or folders with FOS_PICKFOLDERS. Its title and first folder go to
// the picker; every choice is offered to the advised event sinks'
// OnFileOk, and one that answers S_FALSE keeps the picker open for another.
// The chosen file type narrows the files the picker lists; the default
// extension is kept and not applied (a chosen file exists). The dialog has no custom controls and
// there is no save dialog: IFileDialogCustomize and IFileSaveDialog are
// declared for the sinks that ask for them, and no object answers them.
#pragma once

#include "Platform/Shell/ShellItem.h"
#include "Platform/Shell/Unknown.h"
#include "Platform/Window/Messages.h"

#define FOS_OVERWRITEPROMPT 0x00000002u
#define FOS_STRICTFILETYPES 0x00000004u
#define FOS_NOCHANGEDIR 0x00000008u
#define FOS_PICKFOLDERS 0x00000020u
#define FOS_FORCEFILESYSTEM 0x00000040u
#define FOS_PATHMUSTEXIST 0x00000800u
#define FOS_FILEMUSTEXIST 0x00001000u

struct COMDLG_FILTERSPEC {
  LPCWSTR pszName;
  LPCWSTR pszSpec;
};

enum FDE_SHAREVIOLATION_RESPONSE { FDESVR_DEFAULT = 0, FDESVR_ACCEPT = 1, FDESVR_REFUSE = 2 };
enum FDE_OVERWRITE_RESPONSE { FDEOR_DEFAULT = 0, FDEOR_ACCEPT = 1, FDEOR_REFUSE = 2 };

extern const CLSID CLSID_FileOpenDialog;
extern const IID IID_IFileDialog;
extern const IID IID_IFileOpenDialog;
extern const IID IID_IFileSaveDialog;
extern const IID IID_IFileDialogEvents;
extern const IID IID_IFileDialogControlEvents;
extern const IID IID_IFileDialogCustomize;

class IFileDialogEvents;
class IPropertyDescriptionList;

class IFileDialog : public IUnknown {
 public:
  // S_OK once a choice was taken; HRESULT_FROM_WIN32(ERROR_CANCELLED) when
  // the user cancelled.
  virtual HRESULT Show(HWND owner) = 0;
  virtual HRESULT SetFileTypes(UINT count, const COMDLG_FILTERSPEC* types) = 0;
  virtual HRESULT SetFileTypeIndex(UINT index) = 0;  // 1-based
  virtual HRESULT GetFileTypeIndex(UINT* index) = 0;
  // The sink is held (AddRef) until Unadvise or the dialog's end.
  virtual HRESULT Advise(IFileDialogEvents* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  virtual HRESULT SetOptions(DWORD options) = 0;
  virtual HRESULT GetOptions(DWORD* options) = 0;
  virtual HRESULT SetFolder(IShellItem* folder) = 0;
  virtual HRESULT SetTitle(LPCWSTR title) = 0;
  // The item chosen by the last Show; E_UNEXPECTED before a choice.
  virtual HRESULT GetResult(IShellItem** item) = 0;
  virtual HRESULT SetDefaultExtension(LPCWSTR extension) = 0;
};

// One item is chosen at a time: the open dialog adds nothing to IFileDialog.
class IFileOpenDialog : public IFileDialog {};

class IFileSaveDialog : public IFileDialog {
 public:
  virtual HRESULT SetCollectedProperties(IPropertyDescriptionList* list, BOOL appendDefault) = 0;
};

class IFileDialogCustomize : public IUnknown {};

class IFileDialogEvents : public IUnknown {
 public:
  // S_OK takes the choice; S_FALSE (or a failure) keeps the dialog open.
  virtual HRESULT OnFileOk(IFileDialog* dialog) = 0;
  virtual HRESULT OnFolderChanging(IFileDialog* dialog, IShellItem* folder) = 0;
  virtual HRESULT OnFolderChange(IFileDialog* dialog) = 0;
  virtual HRESULT OnSelectionChange(IFileDialog* dialog) = 0;
  virtual HRESULT OnShareViolation(IFileDialog* dialog, IShellItem* item, FDE_SHAREVIOLATION_RESPONSE* response) = 0;
  virtual HRESULT OnTypeChange(IFileDialog* dialog) = 0;
  virtual HRESULT OnOverwrite(IFileDialog* dialog, IShellItem* item, FDE_OVERWRITE_RESPONSE* response) = 0;
};

class IFileDialogControlEvents : public IUnknown {
 public:
  virtual HRESULT OnItemSelected(IFileDialogCustomize* customize, DWORD control, DWORD item) = 0;
  virtual HRESULT OnButtonClicked(IFileDialogCustomize* customize, DWORD control) = 0;
  virtual HRESULT OnCheckButtonToggled(IFileDialogCustomize* customize, DWORD control, BOOL checked) = 0;
  virtual HRESULT OnControlActivating(IFileDialogCustomize* customize, DWORD control) = 0;
};

namespace Platform {
// A new open dialog with one reference; CoCreateInstance's maker.
IFileOpenDialog* NewFileOpenDialog();
}  // namespace Platform
