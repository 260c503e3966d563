/*
 * The sink's reference counting and its two active events. Both events first ask the object they
 * are given for the interface they need, act on it, and release it before returning, so only an
 * early failure leaves without a release. QueryInterface serves the two event interfaces from one
 * table, and Release destroys the object with its last reference.
 */
#include "NuExplorer/UnitTest/DialogEventHandler.h"

#include "Platform/Shell/PropertyDescriptionList.h"

namespace UnitTest {

HRESULT CDialogEventHandler::QueryInterface(REFIID iid, void** object) {
  static const QITAB table[] = {
      QITABENT(CDialogEventHandler, IFileDialogEvents),
      QITABENT(CDialogEventHandler, IFileDialogControlEvents),
      {nullptr, nullptr},
  };
  return QISearch(this, table, iid, object);
}

ULONG CDialogEventHandler::Release() {
  // The count goes into a local because m_refs may not be read after delete this.
  const ULONG left = --m_refs;
  if (left == 0) delete this;
  return left;
}

HRESULT CDialogEventHandler::OnTypeChange(IFileDialog* dialog) {
  IFileSaveDialog* save = nullptr;
  HRESULT hr = dialog->QueryInterface(IID_IFileSaveDialog, reinterpret_cast<void**>(&save));
  if (FAILED(hr)) return hr;
  UINT index = 0;
  hr = save->GetFileTypeIndex(&index);
  if (SUCCEEDED(hr)) {
    const char16_t* properties = nullptr;
    BOOL appendDefault = FALSE;
    // File type indexes count from 1. Any index past 3 leaves properties null, so the dialog keeps
    // the properties it had and hr stays the success of GetFileTypeIndex.
    switch (index) {
      case 1:
        properties = u"prop:System.Title";
        break;
      case 2:
        properties = u"prop:System.Keywords";
        break;
      case 3:
        properties = u"prop:System.Author";
        appendDefault = TRUE;
        break;
    }
    if (properties) {
      IPropertyDescriptionList* list = nullptr;
      hr = PSGetPropertyDescriptionListFromString(properties, IID_IPropertyDescriptionList,
                                                  reinterpret_cast<void**>(&list));
      if (SUCCEEDED(hr)) {
        hr = save->SetCollectedProperties(list, appendDefault);
        // This case's own reference to the list is given up whether or not the dialog accepted it.
        list->Release();
      }
    }
  }
  save->Release();
  return hr;
}

HRESULT CDialogEventHandler::OnItemSelected(IFileDialogCustomize* customize, DWORD control, DWORD item) {
  IFileDialog* dialog = nullptr;
  HRESULT hr = customize->QueryInterface(IID_IFileDialog, reinterpret_cast<void**>(&dialog));
  if (FAILED(hr)) return hr;
  if (control == 2) {
    if (item == 1)
      hr = dialog->SetTitle(u"Longhorn Dialog");
    else if (item == 2)
      hr = dialog->SetTitle(u"Vista Dialog");
  }
  dialog->Release();
  return hr;
}

}  // namespace UnitTest
