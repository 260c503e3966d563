// The file dialogs under a chosen interface language: the classic open
// dialog, the class library's, and the item dialog with its event sink.
#include "NuExplorer/UnitTest/BuiltInCases.h"
#include "NuExplorer/UnitTest/DialogEventHandler.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Controls/ItemDialog.h"
#include "Platform/Controls/OpenFileName.h"
#include "Platform/Controls/TaskDialog.h"
#include "Platform/MFC/FileDialog.h"
#include "Platform/Shell/Com.h"
#include "Platform/Shell/KnownFolder.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/UILanguage.h"
#include "Platform/Window/MessageBox.h"

namespace UnitTest {

namespace {

// 1033 is 0x0409, the language identifier of US English.
constexpr LANGID kEnglishUs = 1033;

// The order matters: the dialog counts types from 1, so SetFileTypeIndex(1) in ShowDocumentDialog
// picks the first entry, which matches the default extension doc.
const COMDLG_FILTERSPEC kDocumentTypes[] = {
    {u"Word Document (*.doc)", u"*.doc"},
    {u"Web Page (*.htm; *.html)", u"*.htm;*.html"},
    {u"Text Document (*.txt)", u"*.txt"},
    {u"All Documents (*.*)", u"*.*"},
};

// The chosen item's path in a task dialog.
HRESULT ShowChosenPath(IFileDialog* dialog) {
  // GetResult has an item only after Show succeeded, so ShowDocumentDialog calls this last.
  IShellItem* item = nullptr;
  HRESULT hr = dialog->GetResult(&item);
  if (FAILED(hr)) return hr;
  LPWSTR path = nullptr;
  hr = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (SUCCEEDED(hr)) {
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.pszWindowTitle = u"CommonFileDialogApp";
    config.pszMainInstruction = path;
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszMainIcon = TD_INFORMATION_ICON;
    hr = TaskDialogIndirect(&config, nullptr, nullptr, nullptr);
    // The path was allocated by the shell and belongs to the caller. It is freed only after the
    // task dialog returns, because config points at it rather than holding a copy.
    CoTaskMemFree(path);
  }
  item->Release();
  return hr;
}

// Each step runs only if the one before succeeded, and the first failure is returned. A cancelled
// dialog makes Show fail, so no path is shown then.
HRESULT ShowDocumentDialog(IFileDialog* dialog) {
  DWORD options = 0;
  HRESULT hr = dialog->GetOptions(&options);
  // The flag is added to the options already set, which keeps the defaults. It limits the choice
  // to items with a file system path, which ShowChosenPath asks for.
  if (SUCCEEDED(hr)) hr = dialog->SetOptions(options | FOS_FORCEFILESYSTEM);
  if (SUCCEEDED(hr)) hr = dialog->SetFileTypes(static_cast<UINT>(std::size(kDocumentTypes)), kDocumentTypes);
  if (SUCCEEDED(hr)) hr = dialog->SetFileTypeIndex(1);
  if (SUCCEEDED(hr)) hr = dialog->SetDefaultExtension(u"doc");
  if (SUCCEEDED(hr)) hr = dialog->Show(nullptr);
  if (SUCCEEDED(hr)) hr = ShowChosenPath(dialog);
  return hr;
}

}  // namespace

std::u16string OpenFileNameCase() {
  InitMUILanguage(kEnglishUs);
  // The zeroed buffer matters: its text on entry is the initial file name, and an empty one means
  // none.
  char16_t file[256] = {};
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  // Pairs of label and pattern, each ended by a null. The literal's own terminator adds the second
  // null that closes the list.
  ofn.lpstrFilter = u"Text Files (*.txt)\0*.txt\0All Files (*.*)\0*.*\0";
  ofn.lpstrFile = file;
  // The size is in characters, 256 here, not in bytes.
  ofn.nMaxFile = static_cast<DWORD>(std::size(file));
  ofn.lpstrTitle = u"Open File";
  ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
  if (GetOpenFileNameW(&ofn)) MessageBoxW(nullptr, file, u"File Path", MB_OK);
  return u"No";
}

std::u16string FrameworkFileDialogCase() {
  // The language list ends with two nulls, the last being the literal's own. The setting covers
  // the whole process, where ItemFileDialogCase changes just its thread. A failure is logged and
  // the dialog still opens.
  ULONG count = 0;
  if (!SetProcessPreferredUILanguages(MUI_LANGUAGE_NAME, u"en-US\0ko-KR\0", &count))
    OrbLogger(u"Debug").Write(OrbLog::LogLevel::Debug, "Failed to set preferred UI languages : {}", GetLastError());
  CFileDialog dialog(TRUE, nullptr, nullptr, OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, nullptr, nullptr);
  dialog.DoModal();
  return u"OK";
}

std::u16string ItemFileDialogCase() {
  SetThreadUILanguage(kEnglishUs);
  IFileDialog* dialog = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                              reinterpret_cast<void**>(&dialog))))
    return u"OK";
  auto* handler = new CDialogEventHandler;
  IFileDialogEvents* events = nullptr;
  HRESULT hr = handler->QueryInterface(IID_IFileDialogEvents, reinterpret_cast<void**>(&events));
  // The handler starts with one reference and a successful QueryInterface adds a second. Dropping
  // the first leaves events as the sole owner here; had the query failed, this call would destroy
  // the handler.
  handler->Release();
  if (SUCCEEDED(hr)) {
    DWORD cookie = 0;
    if (SUCCEEDED(dialog->Advise(events, &cookie))) {
      ShowDocumentDialog(dialog);
      // Unadvise comes before both releases, so the dialog lets go of the sink while both still
      // exist.
      dialog->Unadvise(cookie);
    }
    events->Release();
  }
  dialog->Release();
  return u"OK";
}

}  // namespace UnitTest
