// Copy and paste in the edit control through the CLIPBOARD selection of a
// real X server, with a second client of that server as the other program.
#include <gtest/gtest.h>

#include "ControlTestSupport.h"
#include "Platform/Controls.h"
#include "Platform/X11/X11.h"
#include "Platform/X11/tests/OtherClient.h"
#include "testsupport/VirtualDisplay.h"

using namespace ControlTest;

namespace {

TEST(EditX11Clipboard, CopyToAnotherClientAndPasteFromIt) {
  testsupport::VirtualDisplay server(320, 200);
  ASSERT_TRUE(server.started()) << server.Describe();
  ASSERT_TRUE(Platform::X11::Install(server.Name()));
  {
    Parent parent;
    HWND window = MakeParent(parent);
    HWND edit = CreateWindowExW(0, u"Edit", u"copy me", WS_CHILD | WS_VISIBLE, 10, 10, 200, 24, window, nullptr,
                                nullptr, nullptr);
    SetFocus(edit);
    Drain();
    SendMessageW(edit, EM_SETSEL, 5, -1);
    Chord(VK_CONTROL, 'C');
    std::optional<OtherClient::Converted> copied = OtherClient::ReadSelection(server.Name(), "UTF8_STRING");
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->bytes, "me");

    OtherClient::SelectionOwner other(server.Name(), {{"UTF8_STRING", "\xED\x95\x9C pasted"}});
    ASSERT_TRUE(other.owned());
    SendMessageW(edit, EM_SETSEL, 0, -1);
    Chord(VK_CONTROL, 'V');
    EXPECT_EQ(TextOf(edit), u"한 pasted");
    DestroyWindow(window);
    Drain();
    CurrentParent() = nullptr;
  }
  Platform::X11::Uninstall();
}

}  // namespace
