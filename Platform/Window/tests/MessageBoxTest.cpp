/*
 * Checks the two ways MessageBoxW gets its answer: without a presenter it records the box and
 * returns the default button, and with one it returns what Show returns. The record outlives a
 * single test and TakeMessageBoxes empties it, so the headless tests take it to begin or end with
 * none left.
 */
#include <gtest/gtest.h>

#include "Platform/Window/MessageBox.h"

namespace {

class RecordingPresenter final : public Platform::MessageBoxPresenter {
 public:
  int Show(HWND, const std::u16string& text, const std::u16string& caption, UINT type) override {
    shown.push_back({text, caption, type});
    // Without a presenter a plain MB_YESNO box answers IDYES, so IDNO proves that the answer came
    // from here.
    return IDNO;
  }
  std::vector<Platform::Headless::ShownMessageBox> shown;
};

TEST(MessageBoxTest, HeadlessRecordsTheBoxAndAnswersTheDefaultButton) {
  Platform::Headless::TakeMessageBoxes();
  EXPECT_EQ(MessageBoxW(nullptr, u"Text", u"Title", MB_OK | MB_ICONWARNING), IDOK);
  EXPECT_EQ(MessageBoxW(nullptr, u"Question", nullptr, MB_YESNO), IDYES);
  const auto shown = Platform::Headless::TakeMessageBoxes();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, u"Text");
  EXPECT_EQ(shown[0].caption, u"Title");
  EXPECT_EQ(shown[0].type, MB_OK | MB_ICONWARNING);
  // A null caption is recorded as an empty string.
  EXPECT_EQ(shown[1].caption, u"");
  EXPECT_TRUE(Platform::Headless::TakeMessageBoxes().empty());
}

TEST(MessageBoxTest, HeadlessAnswersTheSecondButtonWhenItIsTheDefault) {
  // MB_OK has no second button, so there MB_DEFBUTTON2 still has to answer IDOK.
  struct Case {
    UINT type;
    int answer;
  } cases[] = {
      {MB_YESNO, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_OKCANCEL, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2 | MB_ICONWARNING, IDCANCEL},
      {MB_OK | MB_DEFBUTTON2, IDOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(MessageBoxW(nullptr, u"Question", u"", c.type), c.answer);
  }
  Platform::Headless::TakeMessageBoxes();
}

TEST(MessageBoxTest, AnInstalledPresenterShowsTheBoxInstead) {
  RecordingPresenter presenter;
  Platform::SetMessageBoxPresenter(&presenter);
  EXPECT_EQ(MessageBoxW(nullptr, u"Drawn", u"T", MB_YESNO), IDNO);
  // The presenter lives on this test's stack, so it has to be uninstalled before the test ends.
  Platform::SetMessageBoxPresenter(nullptr);
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(presenter.shown[0].text, u"Drawn");
  EXPECT_TRUE(Platform::Headless::TakeMessageBoxes().empty());
}

}  // namespace
