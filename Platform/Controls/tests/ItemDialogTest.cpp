// The common item dialog for opening, over a temporary folder tree with
// scripted choices, and an event sink of two interfaces found through the
// shell's interface table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Controls.h"
#include "Platform/Shell/Com.h"
#include "Platform/Shell/FileOperation.h"
#include "Platform/Shell/KnownFolder.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

namespace {

// Takes a choice when judge says so; counts its own references.
class Sink : public IFileDialogEvents, public IFileDialogControlEvents {
 public:
  // Whatever judge answers goes back to the dialog as OnFileOk's result: S_OK lets the choice
  // stand, S_FALSE has the picker ask again.
  explicit Sink(std::function<HRESULT(IFileDialog*)> judge) : m_judge(std::move(judge)) {}
  IFACEMETHODIMP QueryInterface(REFIID iid, void** object) override {
    // Each entry pairs an interface id with the offset of that base inside Sink, and the null
    // entry ends the search. QISearch adds a reference on the pointer it hands out, so whoever
    // asks must release it.
    static const QITAB table[] = {QITABENT(Sink, IFileDialogEvents), QITABENT(Sink, IFileDialogControlEvents),
                                  {nullptr, 0}};
    return QISearch(this, table, iid, object);
  }
  IFACEMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  IFACEMETHODIMP_(ULONG) Release() override {
    // The count is copied first because refs is gone once the object deletes itself. This also
    // means a Sink has to be made with new.
    const ULONG left = --refs;
    if (left == 0) delete this;
    return left;
  }
  IFACEMETHODIMP OnFileOk(IFileDialog* dialog) override { return m_judge(dialog); }
  IFACEMETHODIMP OnFolderChanging(IFileDialog*, IShellItem*) override { return S_OK; }
  IFACEMETHODIMP OnFolderChange(IFileDialog*) override { return S_OK; }
  IFACEMETHODIMP OnSelectionChange(IFileDialog*) override { return S_OK; }
  IFACEMETHODIMP OnShareViolation(IFileDialog*, IShellItem*, FDE_SHAREVIOLATION_RESPONSE*) override { return S_OK; }
  IFACEMETHODIMP OnTypeChange(IFileDialog*) override { return S_OK; }
  IFACEMETHODIMP OnOverwrite(IFileDialog*, IShellItem*, FDE_OVERWRITE_RESPONSE*) override { return S_OK; }
  IFACEMETHODIMP OnItemSelected(IFileDialogCustomize*, DWORD, DWORD) override { return S_OK; }
  IFACEMETHODIMP OnButtonClicked(IFileDialogCustomize*, DWORD) override { return S_OK; }
  IFACEMETHODIMP OnCheckButtonToggled(IFileDialogCustomize*, DWORD, BOOL) override { return S_OK; }
  IFACEMETHODIMP OnControlActivating(IFileDialogCustomize*, DWORD) override { return S_OK; }

  // Starts at one for the creator. It is public so that a test can see whether the dialog holds a
  // reference of its own.
  ULONG refs = 1;

 private:
  std::function<HRESULT(IFileDialog*)> m_judge;
};

// A failed call gives an empty string. The name starts as null, so freeing it is harmless then
// too, and the text is copied before the free.
std::u16string Name(IShellItem* item, SIGDN form) {
  LPWSTR name = nullptr;
  std::u16string text;
  if (SUCCEEDED(item->GetDisplayName(form, &name))) text = name;
  CoTaskMemFree(name);
  return text;
}

// "(none)" means the dialog has no result, while an empty string means there is an item but no
// file system path for it. The item comes with a reference, released here once the path is copied.
std::u16string ResultPath(IFileDialog* dialog) {
  IShellItem* item = nullptr;
  if (FAILED(dialog->GetResult(&item))) return u"(none)";
  LPWSTR name = nullptr;
  std::u16string path;
  if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &name))) path = name;
  CoTaskMemFree(name);
  item->Release();
  return path;
}

class ItemDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.File("tree/docs"));
    std::ofstream(dir.File("tree/docs/a.doc")) << "a";
    std::ofstream(dir.File("tree/docs/b.txt")) << "b";
    ASSERT_EQ(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                               reinterpret_cast<void**>(&dialog)),
              S_OK);
  }
  // dialog is null when SetUp failed to make it or a test has already released it. The picker
  // source captures this, so it must be taken away before the fixture is destroyed.
  void TearDown() override {
    if (dialog) dialog->Release();
    Platform::SetPickerSource(nullptr);
  }
  std::u16string Path(const std::string& relative) { return Platform::FromNativePath(dir.File(relative)); }
  // The user picks these in turn; past the end they cancel.
  void Script(std::vector<std::u16string> choices) {
    // The choices are copied into the source, which outlives the call to Script. With two choices,
    // attempts 0 and 1 return them and attempt 2 cancels.
    Platform::SetPickerSource([this, choices](const Platform::PickerRequest& request) -> std::optional<std::u16string> {
      asked.push_back(request);
      if (static_cast<std::size_t>(request.attempt) >= choices.size()) return std::nullopt;
      return choices[static_cast<std::size_t>(request.attempt)];
    });
  }

  testsupport::TempDir dir{"kd-itemdialog"};
  IFileDialog* dialog = nullptr;
  // Grows over successive Show calls, so a test that looks at one Show clears it first.
  std::vector<Platform::PickerRequest> asked;
};

TEST_F(ItemDialogTest, MadeByCoCreateInstanceWithTheInterfacesItHas) {
  IUnknown* object = nullptr;
  EXPECT_EQ(dialog->QueryInterface(IID_IFileOpenDialog, reinterpret_cast<void**>(&object)), S_OK);
  object->Release();
  // object still holds the old address from the query above, so finding null afterwards proves
  // that a failed query clears it.
  EXPECT_EQ(dialog->QueryInterface(IID_IFileSaveDialog, reinterpret_cast<void**>(&object)), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(dialog->QueryInterface(IID_IFileDialogCustomize, reinterpret_cast<void**>(&object)), E_NOINTERFACE);
  EXPECT_EQ(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_ALL, IID_IShellItem,
                             reinterpret_cast<void**>(&object)),
            E_NOINTERFACE);
  // An interface id stands in the class's place here, so no class is found; just above, the class
  // is found but lacks the interface.
  EXPECT_EQ(CoCreateInstance(IID_IShellItem, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);
  DWORD options = 0;
  ASSERT_EQ(dialog->GetOptions(&options), S_OK);
  EXPECT_EQ(options & FOS_FILEMUSTEXIST, FOS_FILEMUSTEXIST);
}

TEST_F(ItemDialogTest, ChoosesAFileOrAFolderWithTheTitleAndFolderGiven) {
  struct Case {
    const char* name;
    DWORD options;
    std::vector<std::string> choices;  // relative to the fixture's folder
    std::string expected;              // empty: cancelled
  };
  // A choice of the wrong kind makes the picker ask again. In the second case the folder tree/docs
  // is passed over and b.txt, given on the next attempt, becomes the result; with FOS_PICKFOLDERS
  // it is the file that is passed over.
  const Case cases[] = {
      {"a file", FOS_FORCEFILESYSTEM, {"tree/docs/a.doc"}, "tree/docs/a.doc"},
      {"a folder is not a file", 0, {"tree/docs", "tree/docs/b.txt"}, "tree/docs/b.txt"},
      {"a folder", FOS_PICKFOLDERS, {"tree/docs/a.doc", "tree/docs"}, "tree/docs"},
      {"cancelled", 0, {}, ""},
  };
  IShellItem* start = nullptr;
  ASSERT_EQ(SHCreateItemFromParsingName(Path("tree").c_str(), nullptr, IID_IShellItem,
                                        reinterpret_cast<void**>(&start)),
            S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    std::vector<std::u16string> choices;
    for (const std::string& choice : c.choices) choices.push_back(Path(choice));
    Script(choices);
    // One dialog serves all the cases, so the options must replace the earlier ones: the cancelled
    // case follows the one with FOS_PICKFOLDERS and still expects a request for files.
    dialog->SetOptions(c.options);
    dialog->SetTitle(u"Pick one");
    dialog->SetFolder(start);
    const HRESULT hr = dialog->Show(nullptr);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].folders, (c.options & FOS_PICKFOLDERS) != 0);
    EXPECT_EQ(asked[0].title, u"Pick one");
    EXPECT_EQ(asked[0].initialFolder, Path("tree"));
    if (c.expected.empty()) {
      EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_CANCELLED));
      // The case before this one ended with tree/docs chosen, so a cancelled Show must also drop
      // the earlier result.
      EXPECT_EQ(ResultPath(dialog), u"(none)");
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(ResultPath(dialog), Path(c.expected));
    }
  }
  EXPECT_EQ(Name(start, SIGDN_NORMALDISPLAY), u"tree");
  EXPECT_EQ(Name(start, SIGDN_DESKTOPABSOLUTEPARSING), Path("tree"));
  start->Release();
}

TEST_F(ItemDialogTest, ASinkThatRefusesKeepsThePickerOpen) {
  std::vector<std::u16string> judged;
  auto* sink = new Sink([&](IFileDialog* shown) {
    // The candidate can already be read through GetResult while OnFileOk runs. It is recorded
    // before the size is tested, so the first call sees 1 and refuses, and the second sees 2 and
    // accepts.
    judged.push_back(ResultPath(shown));
    return judged.size() == 1 ? S_FALSE : S_OK;
  });
  IFileDialogEvents* events = nullptr;
  ASSERT_EQ(sink->QueryInterface(IID_IFileDialogEvents, reinterpret_cast<void**>(&events)), S_OK);
  IFileDialogControlEvents* controls = nullptr;
  ASSERT_EQ(events->QueryInterface(IID_IFileDialogControlEvents, reinterpret_cast<void**>(&controls)), S_OK);
  EXPECT_EQ(static_cast<Sink*>(controls), sink) << "the second part is the same object";
  controls->Release();
  sink->Release();  // the creation reference

  DWORD cookie = 0;
  ASSERT_EQ(dialog->Advise(events, &cookie), S_OK);
  // One reference is left from the query for events and one belongs to the dialog, the creation
  // and controls references having been released.
  EXPECT_EQ(sink->refs, 2u);
  Script({Path("tree/docs/a.doc"), Path("tree/docs/b.txt")});
  ASSERT_EQ(dialog->Show(nullptr), S_OK);
  EXPECT_EQ(judged, (std::vector<std::u16string>{Path("tree/docs/a.doc"), Path("tree/docs/b.txt")}));
  EXPECT_EQ(ResultPath(dialog), Path("tree/docs/b.txt"));
  // A wrong cookie must leave the sink advised, since the right one still works on the next line.
  EXPECT_EQ(dialog->Unadvise(cookie + 1), E_INVALIDARG);
  EXPECT_EQ(dialog->Unadvise(cookie), S_OK);
  EXPECT_EQ(sink->refs, 1u);

  // A sink still advised is let go with the dialog.
  ASSERT_EQ(dialog->Advise(events, &cookie), S_OK);
  dialog->Release();
  // Keeps TearDown from releasing the dialog a second time.
  dialog = nullptr;
  EXPECT_EQ(sink->refs, 1u);
  // The last reference: this deletes the sink, so refs can't be read after it.
  events->Release();
}

TEST_F(ItemDialogTest, TheChosenFileTypeGivesThePickersMasks) {
  const COMDLG_FILTERSPEC types[] = {{u"Word Document (*.doc)", u"*.doc"}, {u"Web Page (*.htm; *.html)", u"*.htm; *.html"}};
  EXPECT_EQ(dialog->SetFileTypes(1, nullptr), E_INVALIDARG);
  EXPECT_EQ(dialog->SetFileTypes(2, types), S_OK);
  EXPECT_EQ(dialog->SetDefaultExtension(u"doc"), S_OK);
  struct Case {
    UINT index;
    std::vector<std::u16string> masks;
  };
  // Type indexes count from one: 2 means the web page entry, whose masks are split at the
  // semicolon without the space. Index 0 gives the first entry's masks, and 3, past the end, is
  // accepted but gives none.
  for (const Case& c : {Case{0, {u"*.doc"}}, Case{2, {u"*.htm", u"*.html"}}, Case{3, {}}}) {
    SCOPED_TRACE(c.index);
    asked.clear();
    // With no choices the first request is answered by a cancel, yet it is recorded with its
    // masks, so exactly one is expected.
    Script({});
    EXPECT_EQ(dialog->SetFileTypeIndex(c.index), S_OK);
    UINT index = 99;
    EXPECT_EQ(dialog->GetFileTypeIndex(&index), S_OK);
    EXPECT_EQ(index, c.index);
    dialog->Show(nullptr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].masks, c.masks);
  }
  // Each Show above was cancelled, so the null pointer is reported ahead of the missing result.
  EXPECT_EQ(dialog->GetResult(nullptr), E_POINTER);
}

}  // namespace
