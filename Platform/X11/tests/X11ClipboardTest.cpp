// The clipboard as the CLIPBOARD selection of a real X server: read while
// another client of that server owns it, and offered to other clients when
// written.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Win32/GlobalMemory.h"
#include "Platform/Window/Clipboard.h"
#include "Platform/X11/X11.h"
#include "OtherClient.h"
#include "Platform/Window/tests/ClipboardText.h"
#include "testsupport/VirtualDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using OtherClient::SelectionOwner;

class X11Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_server.started()) << m_server.Describe();
    ASSERT_TRUE(Platform::X11::Install(m_server.Name()));
  }
  void TearDown() override { Platform::X11::Uninstall(); }

  static std::u16string Text() { return ClipboardTest::Text(); }
  static void Write(const std::u16string& text) { ClipboardTest::PutText(text); }

  std::vector<std::u16string> Files() {
    EXPECT_TRUE(OpenClipboard(nullptr));
    std::vector<std::u16string> files;
    if (auto drop = static_cast<HDROP>(GetClipboardData(CF_HDROP))) {
      for (UINT i = 0; i < DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0); ++i) {
        WCHAR name[260];
        DragQueryFileW(drop, i, name, 260);
        files.emplace_back(name);
      }
    }
    CloseClipboard();
    return files;
  }

  testsupport::VirtualDisplay m_server{64, 64};
};

TEST_F(X11Clipboard, TextAndFilesOfTheSelection) {
  SelectionOwner owner(m_server.Name(),
                       {{"UTF8_STRING", "확인 ok"},
                        {"text/uri-list",
                         "# copied\r\nfile:///tmp/a%20b.txt\r\nfile://localhost/home/u/%ED%95%9C.txt\r\n"
                         "http://example.invalid/x\r\nfile:///bad%zz\r\nfile:///nul%00x\r\n"}});
  ASSERT_TRUE(owner.owned());
  EXPECT_EQ(Text(), u"확인 ok");
  // file: addresses only, escapes decoded; a bad escape drops its line.
  EXPECT_EQ(Files(), (std::vector<std::u16string>{u"C:\\tmp\\a b.txt", u"C:\\home\\u\\한.txt"}));
}

TEST_F(X11Clipboard, OwnerWithoutTheFormatsOrNoOwner) {
  EXPECT_EQ(Text(), u"") << "nobody owns the selection";
  SelectionOwner owner(m_server.Name(), {{"image/png", "\x89PNG"}});
  ASSERT_TRUE(owner.owned());
  EXPECT_EQ(Text(), u"");
  EXPECT_TRUE(Files().empty());
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_HDROP));
  CloseClipboard();
}

TEST_F(X11Clipboard, WrittenTextIsOfferedToOtherClients) {
  Write(u"복사 copy");
  std::optional<OtherClient::Converted> text = OtherClient::ReadSelection(m_server.Name(), "UTF8_STRING");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->type, "UTF8_STRING");
  EXPECT_EQ(text->bytes, "\xEB\xB3\xB5\xEC\x82\xAC copy");
  std::optional<OtherClient::Converted> targets = OtherClient::ReadSelection(m_server.Name(), "TARGETS");
  ASSERT_TRUE(targets);
  EXPECT_EQ(targets->type, "ATOM");
  EXPECT_EQ(OtherClient::AtomNames(m_server.Name(), targets->bytes),
            (std::vector<std::string>{"TARGETS", "UTF8_STRING"}));
  EXPECT_FALSE(OtherClient::ReadSelection(m_server.Name(), "image/png")) << "a target not held is refused";
  EXPECT_EQ(Text(), u"복사 copy") << "and read back by the layer";
  Write(u"second");
  EXPECT_EQ(OtherClient::ReadSelection(m_server.Name(), "UTF8_STRING")->bytes, "second");
}

TEST_F(X11Clipboard, AnotherClientTakesTheSelectionOver) {
  Write(u"ours");
  {
    SelectionOwner owner(m_server.Name(), {{"UTF8_STRING", "theirs"}});
    ASSERT_TRUE(owner.owned());
    EXPECT_EQ(Text(), u"theirs");
  }
  // Its owner gone, the selection is nobody's: our old text does not return.
  EXPECT_EQ(Text(), u"");
  Write(u"ours again");
  EXPECT_EQ(OtherClient::ReadSelection(m_server.Name(), "UTF8_STRING")->bytes, "ours again");
}

TEST_F(X11Clipboard, EmptyingOrUninstallingGivesTheSelectionUp) {
  Display* display = XOpenDisplay(m_server.Name().c_str());
  ASSERT_NE(display, nullptr);
  const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
  Write(u"text");
  EXPECT_NE(XGetSelectionOwner(display, clipboard), 0u);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  CloseClipboard();
  EXPECT_EQ(XGetSelectionOwner(display, clipboard), 0u);
  EXPECT_FALSE(OtherClient::ReadSelection(m_server.Name(), "UTF8_STRING"));
  Write(u"text");
  Platform::X11::Uninstall();
  EXPECT_EQ(XGetSelectionOwner(display, clipboard), 0u) << "its window is gone";
  XCloseDisplay(display);
}

}  // namespace
