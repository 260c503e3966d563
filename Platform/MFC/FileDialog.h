// The class library's file and folder pickers over the layer's picker: every
// choice passes OnFileNameOK, which keeps the picker open by answering TRUE.
#pragma once

#include <optional>

#include "Platform/Controls/OpenFileName.h"
#include "Platform/Controls/Picker.h"
#include "Platform/MFC/CString.h"
#include "Platform/MFC/Wnd.h"

// Collects the caller's choices in m_ofn and turns its title, initial folder and filter into a
// picker request when DoModal runs. m_path starts as the given name and is overwritten by each
// choice, even one that OnFileNameOK refuses, so read it as the result only after IDOK. Strings
// placed in m_ofn are held by pointer and must live until DoModal.
class CFileDialog : public CWnd {
 public:
  explicit CFileDialog(BOOL openFile, LPCTSTR defaultExtension = nullptr, LPCTSTR fileName = nullptr,
                       DWORD flags = OFN_HIDEREADONLY, LPCTSTR filter = nullptr, CWnd* parent = nullptr)
      : m_parent(parent) {
    (void)openFile;
    m_ofn.lStructSize = sizeof m_ofn;
    m_ofn.Flags = flags;
    m_ofn.lpstrDefExt = defaultExtension;
    if (filter) {
      // "Name|*.txt|All|*.*||": the bars end the strings.
      m_filter = filter;
      for (char16_t& c : m_filter)
        if (c == u'|') c = u'\0';
      // Together with the string's own terminator this gives the double null that ends the list,
      // even if the filter lacks its closing bars: "Name|*.txt" still ends in two nulls.
      m_filter.push_back(u'\0');
      // Taken last, since push_back may move the buffer; m_filter must not change afterwards.
      m_ofn.lpstrFilter = m_filter.c_str();
    }
    if (fileName) m_path = fileName;
  }

  OPENFILENAMEW m_ofn{};

  INT_PTR DoModal() {
    Platform::PickerRequest request;
    request.folders = m_folders;
    request.owner = m_parent ? m_parent->GetSafeHwnd() : nullptr;
    if (m_ofn.lpstrTitle) request.title = m_ofn.lpstrTitle;
    if (m_ofn.lpstrInitialDir) request.initialFolder = m_ofn.lpstrInitialDir;
    request.masks = Platform::FilterMasks(m_ofn.lpstrFilter, m_ofn.nFilterIndex);
    const std::optional<std::u16string> chosen = Platform::RunPicker(request, [this](const std::u16string& path) {
      // Stored before the check, so that an override of OnFileNameOK can call GetPathName.
      m_path = path.c_str();
      // The senses are opposite: FALSE from OnFileNameOK becomes true, which accepts the choice.
      return !OnFileNameOK();
    });
    return chosen ? IDOK : IDCANCEL;
  }
  CString GetPathName() const { return m_path; }
  CString GetFolderPath() const { return m_path; }

 protected:
  // TRUE refuses the choice and keeps the picker open.
  virtual BOOL OnFileNameOK() { return FALSE; }

  bool m_folders = false;
  CWnd* m_parent = nullptr;
  CString m_path;
  std::u16string m_filter;
};

class CFolderPickerDialog : public CFileDialog {
 public:
  // The folder travels as the file name, so GetFolderPath returns it until a choice replaces it.
  // size is ignored.
  explicit CFolderPickerDialog(LPCTSTR folder = nullptr, DWORD flags = 0, CWnd* parent = nullptr, DWORD size = 0)
      : CFileDialog(TRUE, nullptr, folder, flags, nullptr, parent) {
    (void)size;
    m_folders = true;
  }
};
