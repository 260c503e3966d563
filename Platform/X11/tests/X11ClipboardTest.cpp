// The clipboard read from the CLIPBOARD selection of a real X server, owned
// by another client of that server.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>

#include "Platform/Win32/GlobalMemory.h"
#include "Platform/Window/Clipboard.h"
#include "Platform/X11/X11.h"
#include "testsupport/VirtualDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Owns CLIPBOARD on its own connection and answers requests for the
// targets it holds (by name), refusing others, until stopped.
class SelectionOwner {
 public:
  SelectionOwner(const std::string& display, std::map<std::string, std::string> values)
      : m_display(XOpenDisplay(display.c_str())) {
    m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
    for (auto& [target, value] : values) m_values[XInternAtom(m_display, target.c_str(), False)] = value;
    const Atom clipboard = XInternAtom(m_display, "CLIPBOARD", False);
    XSetSelectionOwner(m_display, clipboard, m_window, CurrentTime);
    XSync(m_display, False);
    m_owned = XGetSelectionOwner(m_display, clipboard) == m_window;
    pipe(m_stop);
    m_thread = std::thread([this] { Serve(); });
  }
  ~SelectionOwner() {
    [[maybe_unused]] ssize_t n = write(m_stop[1], "x", 1);
    m_thread.join();
    close(m_stop[0]);
    close(m_stop[1]);
    XCloseDisplay(m_display);
  }
  bool owned() const { return m_owned; }

 private:
  void Serve() {
    pollfd fds[2] = {{ConnectionNumber(m_display), POLLIN, 0}, {m_stop[0], POLLIN, 0}};
    for (;;) {
      while (XPending(m_display)) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type != SelectionRequest) continue;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        auto it = m_values.find(request.target);
        if (it != m_values.end()) {
          XChangeProperty(m_display, request.requestor, request.property, request.target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(it->second.data()),
                          static_cast<int>(it->second.size()));
          reply.xselection.property = request.property;
        }
        XSendEvent(m_display, request.requestor, False, NoEventMask, &reply);
        XFlush(m_display);
      }
      if (poll(fds, 2, 20000) <= 0 || (fds[1].revents & POLLIN)) return;
    }
  }

  Display* m_display;
  ::Window m_window = 0;
  std::map<Atom, std::string> m_values;
  bool m_owned = false;
  int m_stop[2] = {-1, -1};
  std::thread m_thread;
};

class X11Clipboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_server.started()) << m_server.Describe();
    ASSERT_TRUE(Platform::X11::Install(m_server.Name()));
  }
  void TearDown() override { Platform::X11::Uninstall(); }

  std::u16string Text() {
    EXPECT_TRUE(OpenClipboard(nullptr));
    std::u16string text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
      text = static_cast<const char16_t*>(GlobalLock(data));
      GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
  }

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

}  // namespace
