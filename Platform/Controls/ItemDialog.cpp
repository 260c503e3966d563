/*
 * Implements the file open dialog as a reference-counted object that gathers settings and hands
 * them to RunPicker when shown. During Show the picker calls back with each choice, which is
 * stored as the result and then offered to the advised sinks; a refusal makes the callback answer
 * false. Afterwards the result holds the accepted path, or nothing if the user cancelled, and
 * GetResult turns it into a shell item. Types, folder, title and options therefore have to be set
 * before Show to have an effect on it.
 */
#include "Platform/Controls/ItemDialog.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Controls/Picker.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"

const CLSID CLSID_FileOpenDialog = {0xdc1c5a9c, 0xe88a, 0x4dde, {0xa5, 0xa1, 0x60, 0xf8, 0x2a, 0x20, 0xae, 0xf7}};
const IID IID_IFileDialog = {0x42f85136, 0xdb7e, 0x439c, {0x85, 0xf1, 0xe4, 0x07, 0x5d, 0x13, 0x5f, 0xc8}};
const IID IID_IFileOpenDialog = {0xd57c7288, 0xd4ad, 0x4768, {0xbe, 0x02, 0x9d, 0x96, 0x95, 0x32, 0xd9, 0x60}};
const IID IID_IFileSaveDialog = {0x84bccd23, 0x5fde, 0x4cdb, {0xae, 0xa4, 0xaf, 0x64, 0xb8, 0x3d, 0x78, 0xab}};
const IID IID_IFileDialogEvents = {0x973510db, 0x7d7f, 0x452b, {0x89, 0x75, 0x74, 0xa8, 0x58, 0x28, 0xd3, 0x54}};
const IID IID_IFileDialogControlEvents = {0x36116642, 0xd713, 0x4b97, {0x9b, 0x83, 0x74, 0x84, 0xa9, 0xd0, 0x04, 0x33}};
const IID IID_IFileDialogCustomize = {0xe6fdd21a, 0x163f, 0x4975, {0x9c, 0x8c, 0xa6, 0x9f, 0x1b, 0xa3, 0x70, 0x34}};

namespace {

// The destructor is private, so the object ends through its reference count and cannot be deleted
// or placed on the stack by outside code.
class FileOpenDialog : public IFileOpenDialog {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    // Both dialog interfaces share one pointer, as the open dialog derives from the general one in
    // a single line. Other identifiers are left to the base class.
    if (!(iid == IID_IFileDialog) && !(iid == IID_IFileOpenDialog)) return IUnknown::QueryInterface(iid, object);
    *object = static_cast<IFileOpenDialog*>(this);
    AddRef();
    return S_OK;
  }

  HRESULT Show(HWND owner) override {
    Platform::PickerRequest request;
    request.folders = (m_options & FOS_PICKFOLDERS) != 0;
    request.title = m_title;
    request.initialFolder = m_folder;
    request.owner = owner;
    // The chosen file type, the first when none is chosen.
    const UINT type = m_typeIndex ? m_typeIndex : 1;
    // The index is 1-based, so type 2 reads m_types[1]. With no types, or an index past the last,
    // the request keeps its default masks.
    if (type <= m_types.size()) request.masks = Platform::FileMasks(m_types[type - 1].second);
    // The result is readable while the sinks judge it, as OnFileOk expects.
    const std::optional<std::u16string> chosen = Platform::RunPicker(request, [this](const std::u16string& path) {
      SetResult(path);
      return Accepted();
    });
    if (!chosen) {
      // A choice the sinks refused may still be stored from the callback; clearing it makes
      // GetResult answer E_UNEXPECTED after a cancel.
      SetResult({});
      return HRESULT_FROM_WIN32(ERROR_CANCELLED);
    }
    SetResult(*chosen);
    return S_OK;
  }

  HRESULT SetFileTypes(UINT count, const COMDLG_FILTERSPEC* types) override {
    if (count && !types) return E_INVALIDARG;
    // The strings are copied, so the caller's array need not outlive the call. The chosen index is
    // kept as it was and is checked against the new list in Show.
    m_types.clear();
    for (UINT i = 0; i < count; ++i)
      m_types.emplace_back(types[i].pszName ? types[i].pszName : u"", types[i].pszSpec ? types[i].pszSpec : u"");
    return S_OK;
  }
  HRESULT SetFileTypeIndex(UINT index) override {
    m_typeIndex = index;
    return S_OK;
  }
  HRESULT GetFileTypeIndex(UINT* index) override {
    if (!index) return E_POINTER;
    *index = m_typeIndex;
    return S_OK;
  }

  HRESULT Advise(IFileDialogEvents* sink, DWORD* cookie) override {
    if (!sink || !cookie) return E_INVALIDARG;
    sink->AddRef();
    // Cookies start at 1 and count up, so removing one sink does not change another's cookie. A
    // sink advised twice gets two cookies and two references.
    m_sinks.emplace_back(++m_lastCookie, sink);
    *cookie = m_lastCookie;
    return S_OK;
  }
  HRESULT Unadvise(DWORD cookie) override {
    for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
      if (it->first != cookie) continue;
      IFileDialogEvents* sink = it->second;
      // The entry goes before the Release, which may destroy the sink and run its code; the list
      // is already consistent by then.
      m_sinks.erase(it);
      sink->Release();
      return S_OK;
    }
    return E_INVALIDARG;
  }

  HRESULT SetOptions(DWORD options) override {
    m_options = options;
    return S_OK;
  }
  HRESULT GetOptions(DWORD* options) override {
    if (!options) return E_POINTER;
    *options = m_options;
    return S_OK;
  }
  HRESULT SetFolder(IShellItem* folder) override {
    if (!folder) return E_INVALIDARG;
    m_folder = Platform::FromNativePath(folder->NativePath());
    return S_OK;
  }
  HRESULT SetTitle(LPCWSTR title) override {
    m_title = title ? title : u"";
    return S_OK;
  }
  HRESULT GetResult(IShellItem** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    if (m_result.empty()) return E_UNEXPECTED;
    std::string native;
    if (DWORD err = Platform::ToNativePath(m_result.c_str(), native)) return HRESULT_FROM_WIN32(err);
    *item = new IShellItem(native);
    return S_OK;
  }
  HRESULT SetDefaultExtension(LPCWSTR extension) override {
    m_extension = extension ? extension : u"";
    return S_OK;
  }

 private:
  ~FileOpenDialog() override {
    for (auto& [cookie, sink] : m_sinks) sink->Release();
  }

  void SetResult(const std::u16string& path) { m_result = path; }

  // Every sink must take the choice; a sink may unadvise meanwhile.
  bool Accepted() {
    // Works on a copy, since Unadvise from within OnFileOk would invalidate iterators into
    // m_sinks. The extra reference keeps each sink alive until its turn even if it is unadvised
    // meanwhile.
    const std::vector<std::pair<DWORD, IFileDialogEvents*>> sinks = m_sinks;
    for (const auto& [cookie, sink] : sinks) sink->AddRef();
    bool accepted = true;
    for (const auto& [cookie, sink] : sinks) {
      // After the first refusal the remaining sinks are not asked, but the loop goes on so that
      // each one gives back its extra reference.
      if (accepted && sink->OnFileOk(this) != S_OK) accepted = false;
      sink->Release();
    }
    return accepted;
  }

  DWORD m_options = FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST | FOS_NOCHANGEDIR;
  std::vector<std::pair<std::u16string, std::u16string>> m_types;  // name, patterns
  // Zero means none was chosen; Show then uses the first type.
  UINT m_typeIndex = 0;
  std::u16string m_title, m_folder, m_extension, m_result;  // the extension kept, not applied
  std::vector<std::pair<DWORD, IFileDialogEvents*>> m_sinks;
  DWORD m_lastCookie = 0;
};

}  // namespace

namespace Platform {
IFileOpenDialog* NewFileOpenDialog() { return new FileOpenDialog; }
}  // namespace Platform
