// The file dialog's event sink of the file-dialog case: on a save dialog a
// file-type change picks the properties collected, and a choice in the
// custom list 2 retitles the dialog; every other event is accepted as it is.
#pragma once

#include <atomic>

#include "Platform/Controls/ItemDialog.h"

namespace UnitTest {

class CDialogEventHandler final : public IFileDialogEvents, public IFileDialogControlEvents {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override;

  HRESULT OnFileOk(IFileDialog*) override { return S_OK; }
  HRESULT OnFolderChanging(IFileDialog*, IShellItem*) override { return S_OK; }
  HRESULT OnFolderChange(IFileDialog*) override { return S_OK; }
  HRESULT OnSelectionChange(IFileDialog*) override { return S_OK; }
  HRESULT OnShareViolation(IFileDialog*, IShellItem*, FDE_SHAREVIOLATION_RESPONSE*) override { return S_OK; }
  // Types 1 to 3 collect the title, the keywords, or the author with the
  // default properties; an open dialog answers the missing save interface.
  HRESULT OnTypeChange(IFileDialog* dialog) override;
  HRESULT OnOverwrite(IFileDialog*, IShellItem*, FDE_OVERWRITE_RESPONSE*) override { return S_OK; }

  HRESULT OnItemSelected(IFileDialogCustomize* customize, DWORD control, DWORD item) override;
  HRESULT OnButtonClicked(IFileDialogCustomize*, DWORD) override { return S_OK; }
  HRESULT OnCheckButtonToggled(IFileDialogCustomize*, DWORD, BOOL) override { return S_OK; }
  HRESULT OnControlActivating(IFileDialogCustomize*, DWORD) override { return S_OK; }

 private:
  ~CDialogEventHandler() override = default;
  std::atomic<ULONG> m_refs{1};
};

}  // namespace UnitTest
