#include <gtest/gtest.h>

#include "Platform/Window/MessageBox.h"

namespace {

class RecordingPresenter final : public Platform::MessageBoxPresenter {
 public:
  int Show(HWND, const std::u16string& text, const std::u16string& caption, UINT type) override {
    shown.push_back({text, caption, type});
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
  EXPECT_EQ(shown[1].caption, u"");
  EXPECT_TRUE(Platform::Headless::TakeMessageBoxes().empty());
}

TEST(MessageBoxTest, AnInstalledPresenterShowsTheBoxInstead) {
  RecordingPresenter presenter;
  Platform::SetMessageBoxPresenter(&presenter);
  EXPECT_EQ(MessageBoxW(nullptr, u"Drawn", u"T", MB_YESNO), IDNO);
  Platform::SetMessageBoxPresenter(nullptr);
  ASSERT_EQ(presenter.shown.size(), 1u);
  EXPECT_EQ(presenter.shown[0].text, u"Drawn");
  EXPECT_TRUE(Platform::Headless::TakeMessageBoxes().empty());
}

}  // namespace
