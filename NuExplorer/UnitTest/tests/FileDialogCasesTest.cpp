// The file-dialog cases over the layer's picker, its choices answered by the
// test: what each dialog was asked to show, the path shown afterwards, the
// languages the cases leave set, and the sink's type change on an open
// dialog.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "NuExplorer/UnitTest/BuiltInCases.h"
#include "NuExplorer/UnitTest/DialogEventHandler.h"
#include "OrbLog/OrbLog.h"
#include "Platform/Controls/Picker.h"
#include "Platform/Shell/Com.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/UILanguage.h"
#include "Platform/Window/MessageBox.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempDir.h"

namespace {

std::string Utf8(const std::u16string& text) { return ToUtf8Text(text); }

class FileDialogCases : public ::testing::Test {
 protected:
  void SetUp() override {
    // The paths below are built from this folder, so a failure to create it stops the test here.
    ASSERT_FALSE(m_folder.Path().empty());
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // dialog can return its path.
    std::ofstream(m_folder.File("문서.doc")) << "document";
    m_chosen = Platform::FromNativePath(m_folder.File("문서.doc"));
    // Throws away boxes left by earlier tests, so that later counts include only those of the case
    // under test.
    Platform::Headless::TakeMessageBoxes();
  }
  // The installed source holds a pointer to this fixture and must be gone before the fixture is
  // destroyed.
  void TearDown() override { Platform::SetPickerSource(nullptr); }

  // The picker answers `choice` (nothing: Cancel) and keeps each request.
  void Answer(std::optional<std::u16string> choice) {
    // The choice is captured by value because the source is called after Answer has returned; the
    // requests go to the fixture, which outlives the case.
    Platform::SetPickerSource([this, choice](const Platform::PickerRequest& request) {
      m_requests.push_back(request);
      return choice;
    });
  }

  testsupport::TempDir m_folder;
  std::u16string m_chosen;
  std::vector<Platform::PickerRequest> m_requests;
};

TEST_F(FileDialogCases, TheClassicDialogShowsTheChosenPathAndAnswersNo) {
  Answer(m_chosen);
  // The answer is "No" whether a file is chosen or the dialog is cancelled, so only the message
  // box tells the two apart.
  EXPECT_EQ(Utf8(UnitTest::OpenFileNameCase()), "No");
  ASSERT_EQ(m_requests.size(), 1u);
  EXPECT_FALSE(m_requests[0].folders);
  EXPECT_EQ(Utf8(m_requests[0].title), "Open File");
  EXPECT_EQ(m_requests[0].masks, std::vector<std::u16string>{u"*.txt"});
  // Taking the boxes also empties the list, which is why the cancelled run below can expect none
  // at all.
  const auto boxes = Platform::Headless::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, m_chosen);
  EXPECT_EQ(Utf8(boxes[0].caption), "File Path");
  EXPECT_EQ(GetMUILanguage(), 1033);

  Answer(std::nullopt);
  EXPECT_EQ(Utf8(UnitTest::OpenFileNameCase()), "No");
  EXPECT_TRUE(Platform::Headless::TakeMessageBoxes().empty());
}

TEST_F(FileDialogCases, TheFrameworkDialogRunsAfterThePreferredLanguagesAreSet) {
  Answer(std::nullopt);
  EXPECT_EQ(Utf8(UnitTest::FrameworkFileDialogCase()), "OK");
  ASSERT_EQ(m_requests.size(), 1u);
  EXPECT_FALSE(m_requests[0].folders);
  // This dialog is opened without a filter, unlike the other two, so the picker receives no masks.
  EXPECT_TRUE(m_requests[0].masks.empty());
  // Read after the case has returned: the list stays set for the process, with English ahead of
  // Korean.
  EXPECT_EQ(Platform::GetProcessPreferredUILanguageList(), (std::vector<std::u16string>{u"en-US", u"ko-KR"}));
}

TEST_F(FileDialogCases, TheItemDialogOffersWordDocumentsAndShowsTheChoiceInATaskDialog) {
  // The worker thread's language starts as the user's.
  testsupport::ScopedEnv language("LANGUAGE", "ko");
  LANGID before = 0;
  LANGID after = 0;
  std::u16string result;
  Answer(m_chosen);
  // The interface language belongs to a thread. A fresh thread starts from LANGUAGE, while the
  // test's own thread may already have been changed by an earlier case.
  std::thread worker([&] {
    before = GetThreadUILanguage();
    result = UnitTest::ItemFileDialogCase();
    after = GetThreadUILanguage();
  });
  // The locals are written by the worker without a lock, so they may be read only after the join.
  worker.join();
  EXPECT_EQ(Utf8(result), "OK");
  EXPECT_EQ(before, 1042);
  // The case switches the thread from Korean, 1042, to US English, 1033, and does not switch it
  // back.
  EXPECT_EQ(after, 1033);
  ASSERT_EQ(m_requests.size(), 1u);
  EXPECT_FALSE(m_requests[0].folders);
  EXPECT_EQ(m_requests[0].masks, std::vector<std::u16string>{u"*.doc"});
  const auto boxes = Platform::Headless::TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, m_chosen);
  EXPECT_EQ(Utf8(boxes[0].caption), "CommonFileDialogApp");
  EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONINFORMATION);

  // Cancelled, nothing is shown.
  Answer(std::nullopt);
  EXPECT_EQ(Utf8(UnitTest::ItemFileDialogCase()), "OK");
  EXPECT_TRUE(Platform::Headless::TakeMessageBoxes().empty());
}

TEST(DialogEventHandler, ATypeChangeOnAnOpenDialogChangesNothing) {
  IFileDialog* dialog = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                             reinterpret_cast<void**>(&dialog)),
            S_OK);
  const COMDLG_FILTERSPEC types[] = {{u"Word", u"*.doc"}, {u"Text", u"*.txt"}, {u"Page", u"*.htm"}, {u"All", u"*.*"}};
  ASSERT_EQ(dialog->SetFileTypes(4, types), S_OK);
  // File type indexes count from 1, so 4 selects the last entry, "All".
  ASSERT_EQ(dialog->SetFileTypeIndex(4), S_OK);
  auto* handler = new UnitTest::CDialogEventHandler;
  // The handler reports that the dialog lacks an interface it asks for, and the index read back
  // below must still be 4.
  EXPECT_EQ(handler->OnTypeChange(dialog), E_NOINTERFACE);
  UINT index = 0;
  EXPECT_EQ(dialog->GetFileTypeIndex(&index), S_OK);
  EXPECT_EQ(index, 4u);
  // Both of its interfaces are one object.
  void* events = nullptr;
  void* controls = nullptr;
  ASSERT_EQ(handler->QueryInterface(IID_IFileDialogEvents, &events), S_OK);
  ASSERT_EQ(handler->QueryInterface(IID_IFileDialogControlEvents, &controls), S_OK);
  // The new object starts with one reference and the two queries add two, making 3. The releases
  // then return 2, 1 and 0, which works out only if both interfaces share one count and
  // OnTypeChange kept no reference.
  EXPECT_EQ(static_cast<IFileDialogControlEvents*>(controls)->Release(), 2u);
  EXPECT_EQ(static_cast<IFileDialogEvents*>(events)->Release(), 1u);
  EXPECT_EQ(handler->Release(), 0u);
  dialog->Release();
}

}  // namespace
