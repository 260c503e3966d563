// The X11 back end against a real X server: windows of two UI threads, their
// pixels, clicks and keys through XTest, Expose, WM_DELETE_WINDOW, colour
// keys, opacity, window icons and frame drags.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cairo.h>

#include "Platform/Gdi/tests/SolidPng.h"
#include "Platform/Dialog/Resources.h"
#include "Platform/Gdi.h"
#include "Platform/Window.h"
#include "Platform/Window/Desktop.h"
#include "Platform/Window/Layered.h"
#include "Platform/X11/X11.h"
#include "testsupport/VirtualDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

// An icon of one colour, from a PNG compiled in as icon resource id.
HICON SolidIcon(int id, int size, double r, double g, double b) {
  // Guards the list and the registration, as icons may be made from several threads. The resource
  // is registered by pointer, and the unique_ptr keeps each PNG's bytes at one address while the
  // vector grows.
  static std::mutex mutex;
  static std::vector<std::unique_ptr<std::string>> kept;  // resources live as long as the program
  auto png = std::make_unique<std::string>(Platform::Testing::SolidPng(size, size, r, g, b));
  {
    std::lock_guard lock(mutex);
    Platform::AddResource(RT_GROUP_ICON, MAKEINTRESOURCEW(id), png->data(), static_cast<DWORD>(png->size()));
    kept.push_back(std::move(png));
  }
  return static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, 0));
}

// Carries a pointer to a std::function in lParam. It has to be sent, not posted, because the
// function belongs to the waiting caller.
constexpr UINT kRunOnThread = WM_APP + 1;

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// One recorded message. For WM_PAINT both parameters are 0 and paint holds the invalid rectangle;
// for the others paint is empty.
struct Seen {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  RECT paint;  // WM_PAINT's rectangle
};

// A top-level window on a thread of its own, filled with one colour, that
// records what it gets.
class UiThread {
 public:
  // The tests fill this with designated initializers, which must follow the order of the fields. A
  // hitTest other than HTCLIENT is the answer for every point of the window.
  struct Options {
    RECT rect{};
    COLORREF fill = RGB(0, 0, 0);
    DWORD exStyle = 0;
    LRESULT hitTest = HTCLIENT;
    LPCWSTR className = u"X11TestWindow";  // registered with this class's procedure
  };

  // Returns once the window exists, though it may not be shown or painted yet; the fixture's
  // WaitShown waits for that. The class is registered before the thread starts, since Run creates
  // the window from it.
  explicit UiThread(Options options) : m_options(options) {
    static std::once_flag once;
    std::call_once(once, [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &UiThread::Proc;
      wc.lpszClassName = u"X11TestWindow";
      RegisterClassExW(&wc);
    });
    // Started in the body and not in the initializer list: m_mutex and m_changed are declared
    // after m_thread, and Run needs both.
    m_thread = std::thread([this] { Run(); });
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_window != nullptr; });
  }

  // WM_CLOSE destroys the window, WM_DESTROY posts the quit message, and that ends the loop in
  // Run. The join keeps the members alive until the thread has finished with them. If the window
  // was closed before, the loop has ended already and the join just returns.
  ~UiThread() {
    PostMessageW(m_window, WM_CLOSE, 0, 0);
    m_thread.join();
  }

  // Needs no lock: m_window is set once, before the constructor returns, and does not change
  // afterwards, even when the window is destroyed.
  HWND Window() const { return m_window; }
  static WNDPROC Procedure() { return &Proc; }

  // Runs call on the window's thread and waits for it.
  void OnThread(const std::function<void()>& call) {
    // SendMessageW comes back after Proc has run the call, so the pointer to it, and whatever it
    // captured by reference, stay valid long enough.
    SendMessageW(m_window, kRunOnThread, 0, reinterpret_cast<LPARAM>(&call));
  }

  // Tests pred against all messages recorded since the last Clear, then again after each new one,
  // for up to 20 s. pred runs with m_mutex held, so it must not call Take, Clear or SetFill.
  bool WaitFor(const std::function<bool(const std::vector<Seen>&)>& pred) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, 20s, [&] { return pred(m_seen); });
  }
  // A message recorded before the call counts too; call Clear first to wait for a new one.
  bool WaitForMessage(UINT message) {
    return WaitFor([&](const std::vector<Seen>& seen) {
      return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) { return s.message == message; });
    });
  }
  // Copies the matching messages in the order they came and leaves the record as it is; Clear is
  // what empties it.
  std::vector<Seen> Take(UINT message) {
    std::lock_guard lock(m_mutex);
    std::vector<Seen> out;
    for (const Seen& s : m_seen)
      if (s.message == message) out.push_back(s);
    return out;
  }
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_seen.clear();
  }
  // Changes the colour for the next WM_PAINT but causes none; the caller invalidates the window.
  void SetFill(COLORREF fill) {
    std::lock_guard lock(m_mutex);
    m_options.fill = fill;
  }

 private:
  void Run() {
    const RECT& r = m_options.rect;
    // The last argument hands this to Proc, which stores it at WM_NCCREATE.
    HWND window = CreateWindowExW(m_options.exStyle, m_options.className, u"test", WS_POPUP, r.left, r.top,
                                  r.right - r.left, r.bottom - r.top, nullptr, nullptr, nullptr, this);
    {
      std::lock_guard lock(m_mutex);
      // Lets the constructor go on. It is set under the lock so that the waiting thread cannot
      // miss the change between its check and its wait.
      m_window = window;
    }
    m_changed.notify_all();
    ShowWindow(window, SW_SHOW);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  void Note(UINT message, WPARAM wParam, LPARAM lParam, RECT paint = {}) {
    {
      std::lock_guard lock(m_mutex);
      m_seen.push_back({message, wParam, lParam, paint});
    }
    m_changed.notify_all();
  }

  static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Ties the window to its UiThread. Messages that come earlier, and windows created with a null
    // parameter such as the child in ForeignWindowEmbeddedInAChild, have no UiThread and get the
    // default handling. Destroying such a child therefore does not post the quit message.
    if (message == WM_NCCREATE)
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
    auto* self = reinterpret_cast<UiThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
      case kRunOnThread: (*reinterpret_cast<const std::function<void()>*>(lParam))(); return 0;
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        COLORREF fill;
        {
          // SetFill runs on the test's thread, so the colour is copied under the lock, which is
          // released before any drawing.
          std::lock_guard lock(self->m_mutex);
          fill = self->m_options.fill;
        }
        HBRUSH brush = CreateSolidBrush(fill);
        RECT client;
        GetClientRect(window, &client);
        FillRect(dc, &client, brush);
        DeleteObject(brush);
        EndPaint(window, &ps);
        // Recorded after EndPaint, so whoever waits for WM_PAINT knows that this paint is
        // complete.
        self->Note(message, 0, 0, ps.rcPaint);
        return 0;
      }
      case WM_NCHITTEST:
        if (self->m_options.hitTest != HTCLIENT) return self->m_options.hitTest;
        break;
      case WM_CLOSE:
        // Recorded before the window goes, while self is still at hand; WM_DESTROY then ends the
        // thread's loop.
        self->Note(message, wParam, lParam);
        DestroyWindow(window);
        return 0;
      case WM_DESTROY: PostQuitMessage(0); return 0;
      case WM_LBUTTONDOWN:
      case WM_LBUTTONUP:
      case WM_RBUTTONDOWN:
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN:
      // Recorded and then passed on to DefWindowProcW, so that the default handling of clicks and
      // keys still takes place.
      case WM_CHAR: self->Note(message, wParam, lParam); break;
      case WM_NCLBUTTONDOWN: {
        // Noted once handled: a caption press has started its drag by then.
        const LRESULT result = DefWindowProcW(window, message, wParam, lParam);
        self->Note(message, wParam, lParam);
        return result;
      }
      default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  Options m_options;
  std::thread m_thread;
  // Guards m_seen, m_window while it is being set, and the fill in m_options.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Seen> m_seen;
  HWND m_window = nullptr;
};

// Gives each test a display server of its own, with the back end installed on it. m_display is a
// second, independent client that makes input and reads back what the server holds. The UiThreads
// are locals of the tests, so their windows are gone before TearDown uninstalls the back end.
class X11Backend : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failure here skips the test's body but not TearDown, which is why that one checks
    // m_display for null.
    ASSERT_TRUE(m_server.started()) << m_server.Describe();
    ASSERT_TRUE(Platform::X11::Install(m_server.Name())) << m_server.Describe();
    m_display = XOpenDisplay(m_server.Name().c_str());
    ASSERT_NE(m_display, nullptr);
  }
  void TearDown() override {
    Platform::X11::Uninstall();
    if (m_display) XCloseDisplay(m_display);
  }

  // The screen's pixel at (x, y) as a COLORREF.
  COLORREF ScreenPixel(int x, int y) {
    // Reading from the root window gives what is visible at that point, whichever client's window
    // it belongs to.
    XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return CLR_INVALID;
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    // The server's pixel has red in the high byte and a COLORREF has it in the low one: 0xFF0000
    // becomes RGB(255, 0, 0), which is 0x0000FF.
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }

  // Waits for the window's first paint and for the display to show it.
  void WaitShown(UiThread& ui) {
    // A failed ASSERT in this helper leaves the helper alone; the test that called it goes on,
    // marked as failed.
    ASSERT_TRUE(ui.WaitForMessage(WM_PAINT));
    ASSERT_NE(Platform::X11::NativeWindow(ui.Window()), 0u);
    // The Expose that mapping caused is handled, its paint done and shown.
    ASSERT_TRUE(Platform::X11::SyncWindow(ui.Window()));
    Settle(ui);
  }

  // Paints what is invalid now and waits until the display shows it.
  void Settle(UiThread& ui) {
    // UpdateWindow runs on the window's own thread, so the paint is done when OnThread returns.
    // What remains is to wait for the display.
    ui.OnThread([&] { UpdateWindow(ui.Window()); });
    ASSERT_TRUE(Platform::X11::SyncWindow(ui.Window()));
  }

  // Takes screen coordinates. After the XSync the server has handled the input, but the window's
  // thread may not have, so tests still wait for the message they expect.
  void Click(int x, int y, unsigned int button = 1) {
    XTestFakeMotionEvent(m_display, DefaultScreen(m_display), x, y, CurrentTime);
    XTestFakeButtonEvent(m_display, button, True, CurrentTime);
    XTestFakeButtonEvent(m_display, button, False, CurrentTime);
    XSync(m_display, False);
  }

  // XTest wants a key code, so the symbol is looked up in the server's current keyboard mapping.
  // Presses and releases are separate calls, which lets a test hold Alt down during another key.
  void Key(KeySym symbol, bool down) {
    XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, symbol), down ? True : False, CurrentTime);
    XSync(m_display, False);
  }

  // ScreenWorkAreaAndDpi expects exactly this size.
  testsupport::VirtualDisplay m_server{640, 480};
  Display* m_display = nullptr;
};

TEST_F(X11Backend, TwoUiThreadsPaintAndTakeClicksAtOnce) {
  UiThread left({.rect = {20, 20, 220, 170}, .fill = RGB(200, 30, 30)});
  UiThread right({.rect = {300, 40, 500, 190}, .fill = RGB(30, 30, 200)});
  WaitShown(left);
  WaitShown(right);
  // Each thread has a display connection of its own.
  EXPECT_NE(Platform::X11::NativeWindow(left.Window()), Platform::X11::NativeWindow(right.Window()));
  // The windows span x from 20 to 220 and from 300 to 500, so 120 and 400 lie inside them and 260
  // in the gap.
  EXPECT_EQ(ScreenPixel(120, 100), RGB(200, 30, 30));
  EXPECT_EQ(ScreenPixel(400, 100), RGB(30, 30, 200));
  EXPECT_EQ(ScreenPixel(260, 100), RGB(0, 0, 0)) << "the root between them";

  // Clicks alternate between the windows while both threads run.
  constexpr int kClicks = 5;
  // Each click has a position of its own, so a lost, doubled or misplaced one shows. The left
  // window starts at (20, 20), so screen (30 + i, 30 + i) is client (10 + i, 10 + i). The right
  // one starts at (300, 40), so (310 + i, 50 + 2i) is client (10 + i, 10 + 2i).
  for (int i = 0; i < kClicks; ++i) {
    Click(30 + i, 30 + i);
    Click(310 + i, 50 + 2 * i);
  }
  // Counts releases, the last message of each click: once the fifth is recorded, all five presses
  // are too.
  auto downs = [](UiThread& ui) {
    return ui.WaitFor([](const std::vector<Seen>& seen) {
      return std::count_if(seen.begin(), seen.end(), [](const Seen& s) { return s.message == WM_LBUTTONUP; }) ==
             kClicks;
    });
  };
  ASSERT_TRUE(downs(left));
  ASSERT_TRUE(downs(right));
  const std::vector<Seen> l = left.Take(WM_LBUTTONDOWN);
  const std::vector<Seen> r = right.Take(WM_LBUTTONDOWN);
  ASSERT_EQ(l.size(), static_cast<size_t>(kClicks));
  ASSERT_EQ(r.size(), static_cast<size_t>(kClicks));
  for (int i = 0; i < kClicks; ++i) {
    // Client coordinates of each window.
    EXPECT_EQ(GET_X_LPARAM(l[i].lParam), 10 + i);
    EXPECT_EQ(GET_Y_LPARAM(l[i].lParam), 10 + i);
    EXPECT_EQ(GET_X_LPARAM(r[i].lParam), 10 + i);
    EXPECT_EQ(GET_Y_LPARAM(r[i].lParam), 10 + 2 * i);
  }

  // A repaint reaches the screen.
  right.SetFill(RGB(20, 160, 20));
  InvalidateRect(right.Window(), nullptr, FALSE);
  Settle(right);
  EXPECT_EQ(ScreenPixel(400, 100), RGB(20, 160, 20));
}

TEST_F(X11Backend, ExposeAsksForThatRectangle) {
  UiThread ui({.rect = {50, 60, 250, 210}, .fill = RGB(90, 90, 90)});
  WaitShown(ui);
  // Drops the first paints, so that the one counted below comes from XClearArea.
  ui.Clear();
  // The final True asks the server for an Expose of the cleared area. X takes a position and a
  // size, so 30 by 40 at (10, 20) becomes the rectangle {10, 20, 40, 60}.
  XClearArea(m_display, Platform::X11::NativeWindow(ui.Window()), 10, 20, 30, 40, True);
  XSync(m_display, False);
  ASSERT_TRUE(ui.WaitForMessage(WM_PAINT));
  const std::vector<Seen> paints = ui.Take(WM_PAINT);
  ASSERT_EQ(paints.size(), 1u);
  const RECT expected{10, 20, 40, 60};
  EXPECT_TRUE(SameRect(paints[0].paint, expected))
      << paints[0].paint.left << "," << paints[0].paint.top << "," << paints[0].paint.right << ","
      << paints[0].paint.bottom;
}

TEST_F(X11Backend, KeysAndCloseRequests) {
  UiThread ui({.rect = {50, 60, 250, 210}});
  WaitShown(ui);
  SetForegroundWindow(ui.Window());
  // The server sends key events to the window with the X input focus, so it is set here directly.
  XSetInputFocus(m_display, Platform::X11::NativeWindow(ui.Window()), RevertToParent, CurrentTime);
  XSync(m_display, False);

  // A plain letter gives WM_KEYDOWN and, translated, WM_CHAR.
  Key(XK_a, true);
  Key(XK_a, false);
  // WM_CHAR comes out of translating WM_KEYDOWN, so once it is recorded the key press is as well.
  ASSERT_TRUE(ui.WaitForMessage(WM_CHAR));
  EXPECT_EQ(ui.Take(WM_KEYDOWN).at(0).wParam, static_cast<WPARAM>('A'));
  EXPECT_EQ(ui.Take(WM_CHAR).at(0).wParam, static_cast<WPARAM>('a'));

  // A key without a key code of ours gives its text.
  ui.Clear();
  Key(XK_bracketleft, true);
  Key(XK_bracketleft, false);
  ASSERT_TRUE(ui.WaitForMessage(WM_CHAR));
  EXPECT_EQ(ui.Take(WM_CHAR).at(0).wParam, static_cast<WPARAM>('['));
  EXPECT_TRUE(ui.Take(WM_KEYDOWN).empty());

  // Alt+F4 is a system key.
  Key(XK_Alt_L, true);
  Key(XK_F4, true);
  Key(XK_F4, false);
  Key(XK_Alt_L, false);
  ASSERT_TRUE(ui.WaitFor([](const std::vector<Seen>& seen) {
    return std::any_of(seen.begin(), seen.end(),
                       [](const Seen& s) { return s.message == WM_SYSKEYDOWN && s.wParam == VK_F4; });
  }));
}

TEST_F(X11Backend, DeleteWindowRequestIsWmClose) {
  // On the heap so that the test can end the window's thread halfway and look at what is left.
  auto ui = std::make_unique<UiThread>(UiThread::Options{.rect = {50, 60, 250, 210}});
  WaitShown(*ui);
  // Kept now, because the id is still needed after the window is gone.
  const ::Window native = Platform::X11::NativeWindow(ui->Window());
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = native;
  event.xclient.message_type = XInternAtom(m_display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(m_display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window,
  // here the back end.
  XSendEvent(m_display, native, False, NoEventMask, &event);
  XSync(m_display, False);
  ASSERT_TRUE(ui->WaitForMessage(WM_CLOSE));
  // Joins the window's thread, so the destruction is over before the server is asked about the
  // window.
  ui.reset();
  // The window went, and with it the X window.
  XWindowAttributes attributes;
  // The query below is meant to fail with an X error, and Xlib's default handler would end the
  // program on it.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  EXPECT_FALSE(XGetWindowAttributes(m_display, native, &attributes));
}

TEST_F(X11Backend, ColourKeyShowsWhatIsBehindAndAlphaSetsOpacity) {
  // A red window of another client lies behind.
  const ::Window behind = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 300, 300, 0, 0, 0xFF0000);
  XMapWindow(m_display, behind);
  XSync(m_display, False);

  UiThread ui({.rect = {50, 50, 250, 250}, .fill = RGB(255, 0, 255), .exStyle = WS_EX_LAYERED});
  WaitShown(ui);
  EXPECT_EQ(ScreenPixel(150, 150), RGB(255, 0, 255)) << "no key yet";

  // The key equals the fill, so the whole window is cut out and the red behind it shows.
  ASSERT_TRUE(SetLayeredWindowAttributes(ui.Window(), RGB(255, 0, 255), 0, LWA_COLORKEY));
  Settle(ui);
  EXPECT_EQ(ScreenPixel(150, 150), RGB(255, 0, 0));

  // Other colours stay: the key cuts only its own pixels.
  ui.SetFill(RGB(0, 0, 255));
  InvalidateRect(ui.Window(), nullptr, FALSE);
  Settle(ui);
  EXPECT_EQ(ScreenPixel(150, 150), RGB(0, 0, 255));

  // A constant alpha becomes the window's opacity.
  ASSERT_TRUE(SetLayeredWindowAttributes(ui.Window(), 0, 128, LWA_ALPHA));
  Settle(ui);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(m_display, Platform::X11::NativeWindow(ui.Window()),
                               XInternAtom(m_display, "_NET_WM_WINDOW_OPACITY", False), 0, 1, False, XA_CARDINAL,
                               &type, &format, &count, &after, &data),
            Success);
  ASSERT_EQ(count, 1u);
  // Alpha 0 to 255 is spread over the 32 bits of the property: 128 gives 0x80808080. Xlib hands
  // the value out as a long, so the mask keeps its low 32 bits.
  EXPECT_EQ(*reinterpret_cast<unsigned long*>(data) & 0xFFFFFFFFul, 128ul * 0xFFFFFFFFul / 255);
  XFree(data);
  // Without a compositor the window is drawn opaque.
  EXPECT_EQ(ScreenPixel(150, 150), RGB(0, 0, 255));
  XDestroyWindow(m_display, behind);
}

TEST_F(X11Backend, CaptionDragWithoutWindowManagerFollowsThePointer) {
  UiThread ui({.rect = {100, 100, 300, 200}, .hitTest = HTCAPTION});
  WaitShown(ui);
  XTestFakeMotionEvent(m_display, DefaultScreen(m_display), 150, 120, CurrentTime);
  XTestFakeButtonEvent(m_display, 1, True, CurrentTime);
  XSync(m_display, False);
  // The move must not start before the drag has. Proc records this message after the default
  // handling, so seeing it means the drag is on.
  ASSERT_TRUE(ui.WaitForMessage(WM_NCLBUTTONDOWN));
  XTestFakeMotionEvent(m_display, DefaultScreen(m_display), 190, 150, CurrentTime);
  XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
  XSync(m_display, False);
  // Lets the window's thread catch up with the motion and the release before the position is read.
  ASSERT_TRUE(Platform::X11::SyncWindow(ui.Window()));
  RECT rect{};
  GetWindowRect(ui.Window(), &rect);
  // The pointer goes from (150, 120) to (190, 150), by 40 and 30, so the corner moves from (100,
  // 100) to (140, 130) while the size stays 200 by 100.
  const RECT expected{140, 130, 340, 230};
  EXPECT_TRUE(SameRect(rect, expected)) << rect.left << "," << rect.top;
  int x = 0, y = 0;
  ::Window child = 0;
  // Asks the server as well, so that the X window and the rectangle kept on our side are known to
  // agree.
  XTranslateCoordinates(m_display, Platform::X11::NativeWindow(ui.Window()), DefaultRootWindow(m_display), 0, 0, &x,
                        &y, &child);
  EXPECT_EQ(x, 140);
  EXPECT_EQ(y, 130);
}

TEST_F(X11Backend, ForeignWindowEmbeddedInAChild) {
  auto ui = std::make_unique<UiThread>(UiThread::Options{.rect = {40, 40, 340, 240}});
  WaitShown(*ui);
  HWND child = nullptr;
  // A window belongs to the thread that creates it, so the child is made on its parent's thread,
  // whose loop then serves it.
  ui->OnThread([&] {
    child = CreateWindowExW(0, u"X11TestWindow", u"", WS_CHILD | WS_VISIBLE, 20, 30, 100, 60, ui->Window(), nullptr,
                            nullptr, nullptr);
  });
  ASSERT_NE(child, nullptr);
  // Another program's window, which wants to hear that it was embedded.
  const ::Window foreign = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 10, 10, 0, 0, 0x00FF00);
  XSelectInput(m_display, foreign, StructureNotifyMask);
  XSync(m_display, False);
  EXPECT_FALSE(Platform::X11::EmbedForeignWindow(child, 0x7FFFFFF0)) << "no such window";
  ASSERT_TRUE(Platform::X11::EmbedForeignWindow(child, foreign));

  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  ASSERT_TRUE(XQueryTree(m_display, foreign, &root, &parent, &children, &count));
  if (children) XFree(children);
  // The foreign window hangs directly under the top-level's X window, so its position below is the
  // child's place in there, (20, 30), and not (0, 0).
  EXPECT_EQ(parent, Platform::X11::NativeWindow(ui->Window()));
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(m_display, foreign, &attributes));
  EXPECT_EQ(attributes.x, 20);
  EXPECT_EQ(attributes.y, 30);
  EXPECT_EQ(attributes.width, 100);
  EXPECT_EQ(attributes.height, 60);
  EXPECT_EQ(attributes.map_state, IsViewable);
  // The child's corner is at screen (60, 70), so this point lies 5 pixels inside it. The green is
  // the foreign window's own background.
  EXPECT_EQ(ScreenPixel(40 + 25, 40 + 35), RGB(0, 255, 0));
  XEvent event;
  const Atom xembed = XInternAtom(m_display, "_XEMBED", False);
  bool told = false;
  // Goes through the client messages sent to the foreign window until one is the XEMBED notice: 0
  // in l[1] is the embedded notification and l[3] names the embedder.
  while (!told && XCheckTypedWindowEvent(m_display, foreign, ClientMessage, &event))
    told = event.xclient.message_type == xembed && event.xclient.data.l[1] == 0 &&
           static_cast<::Window>(event.xclient.data.l[3]) == parent;
  EXPECT_TRUE(told) << "XEMBED_EMBEDDED_NOTIFY";

  // The host grows: called again, the window follows.
  ui->OnThread([&] { SetWindowPos(child, nullptr, 10, 10, 150, 80, SWP_NOZORDER); });
  ASSERT_TRUE(Platform::X11::EmbedForeignWindow(child, foreign));
  ASSERT_TRUE(XGetWindowAttributes(m_display, foreign, &attributes));
  EXPECT_EQ(attributes.width, 150);
  EXPECT_EQ(attributes.x, 10);

  // The other program takes its window back (as when it destroys it and its
  // id comes back for a new one): embedded anew, not only moved.
  XReparentWindow(m_display, foreign, DefaultRootWindow(m_display), 0, 0);
  XSync(m_display, False);
  // Throws away notices from the earlier calls, so that one found below must come from embedding
  // again.
  while (XCheckTypedWindowEvent(m_display, foreign, ClientMessage, &event)) {
  }
  ASSERT_TRUE(Platform::X11::EmbedForeignWindow(child, foreign));
  ASSERT_TRUE(XQueryTree(m_display, foreign, &root, &parent, &children, &count));
  if (children) XFree(children);
  EXPECT_EQ(parent, Platform::X11::NativeWindow(ui->Window()));
  told = false;
  while (!told && XCheckTypedWindowEvent(m_display, foreign, ClientMessage, &event))
    told = event.xclient.message_type == xembed && event.xclient.data.l[1] == 0;
  EXPECT_TRUE(told) << "XEMBED_EMBEDDED_NOTIFY again";

  // Our window goes; the other program's stays.
  ui.reset();
  // X destroys child windows along with their parent. That the foreign window still exists, under
  // the root, shows it was moved out before our window was destroyed.
  ASSERT_TRUE(XQueryTree(m_display, foreign, &root, &parent, &children, &count));
  if (children) XFree(children);
  EXPECT_EQ(parent, DefaultRootWindow(m_display));
  XDestroyWindow(m_display, foreign);
}

TEST_F(X11Backend, ScreenWorkAreaAndDpi) {
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 640);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 480);
  EXPECT_EQ(GetDpiForSystem(), 96u) << "no Xft.dpi";
  RECT area{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
  EXPECT_TRUE(SameRect(area, RECT{0, 0, 640, 480})) << "no window manager says otherwise";

  // A panel at the top, as a window manager reports it.
  const long workArea[4] = {0, 24, 640, 456};
  XChangeProperty(m_display, DefaultRootWindow(m_display), XInternAtom(m_display, "_NET_WORKAREA", False),
                  XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(workArea), 4);
  // The scale of the desktop's resources, read when the back end starts.
  const char resources[] = "Xft.antialias:\t1\nXft.dpi:\t144\n";
  // The size leaves out the terminating zero, which is not part of the property.
  XChangeProperty(m_display, DefaultRootWindow(m_display), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(resources), sizeof resources - 1);
  XSync(m_display, False);
  // The new work area is seen without installing again; the DPI is checked after the Install
  // below.
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
  EXPECT_TRUE(SameRect(area, RECT{0, 24, 640, 480})) << area.top << "," << area.bottom;
  ASSERT_TRUE(Platform::X11::Install(m_server.Name()));
  EXPECT_EQ(GetDpiForSystem(), 144u);
  // The caption is 23 pixels at 96 DPI. Integer division makes that 34 at 144, from 34.5.
  EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION), 23 * 144 / 96);
}

}  // namespace

namespace {

// _NET_WM_ICON as cardinals, empty when the window has none.
std::vector<unsigned long> NetWmIcon(Display* display, unsigned long window) {
  // If the property is missing, Xlib reports success with no data and format 0, so out stays
  // empty.
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 20, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && format == 32) {
    // Format-32 data comes as an array of longs, whatever their size, so the values must not be
    // read as 32-bit integers.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    out.assign(values, values + count);
  }
  if (data) XFree(data);
  return out;
}

// Each image of the property: its size and its first pixel.
struct IconImage {
  // The pixel is 0xAARRGGBB, so opaque red is 0xFFFF0000.
  unsigned long width, height, firstPixel;
  bool operator==(const IconImage&) const = default;
};
// The property is a row of images, each a width, a height and then width times height pixels.
// After a 32 by 32 image the next one starts at 2 + 1024 = 1026. An image cut short at the end is
// left out.
std::vector<IconImage> Images(const std::vector<unsigned long>& cardinals) {
  std::vector<IconImage> out;
  for (size_t at = 0; at + 2 < cardinals.size();) {
    const unsigned long w = cardinals[at], h = cardinals[at + 1];
    if (at + 2 + w * h > cardinals.size()) break;
    out.push_back({w, h, cardinals[at + 2] & 0xFFFFFFFFul});
    at += 2 + w * h;
  }
  return out;
}

TEST_F(X11Backend, WindowIconsBecomeNetWmIcon) {
  HICON red32 = SolidIcon(9101, 32, 1, 0, 0);
  HICON blue16 = SolidIcon(9102, 16, 0, 0, 1);
  HICON green48 = SolidIcon(9103, 48, 0, 1, 0);
  ASSERT_TRUE(red32 && blue16 && green48);

  // A class icon is there from the start.
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = UiThread::Procedure();
  wc.lpszClassName = u"X11IconWindow";
  wc.hIcon = green48;
  RegisterClassExW(&wc);
  {
    // Uses the class registered above with UiThread's own procedure, so it records messages like
    // the others. The block ends this window before the next one is made.
    UiThread classIcon({.rect = {10, 10, 60, 60}, .className = u"X11IconWindow"});
    WaitShown(classIcon);
    EXPECT_EQ(Images(NetWmIcon(m_display, Platform::X11::NativeWindow(classIcon.Window()))),
              (std::vector<IconImage>{{48, 48, 0xFF00FF00}}));
  }

  UiThread ui({.rect = {100, 100, 200, 200}});
  WaitShown(ui);
  const unsigned long native = Platform::X11::NativeWindow(ui.Window());
  EXPECT_TRUE(NetWmIcon(m_display, native).empty()) << "no icon yet";

  // The steps run on one window and build on each other, so their order matters: the small icon
  // joins the big one, stays when the big one is removed, and leaves no icon when it goes too.
  struct Step {
    WPARAM kind;
    HICON icon;
    std::vector<IconImage> expected;  // big first
  };
  const Step steps[] = {
      {ICON_BIG, red32, {{32, 32, 0xFFFF0000}}},
      {ICON_SMALL, blue16, {{32, 32, 0xFFFF0000}, {16, 16, 0xFF0000FF}}},
      {ICON_BIG, nullptr, {{16, 16, 0xFF0000FF}}},
      {ICON_SMALL, nullptr, {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << (step.kind == ICON_BIG ? "big " : "small ") << step.icon);
    // Sent from the window's own thread, so the icon has been handled when OnThread returns; the
    // sync then makes sure the server has the property before it is read.
    ui.OnThread([&] { SendMessageW(ui.Window(), WM_SETICON, step.kind, reinterpret_cast<LPARAM>(step.icon)); });
    ASSERT_TRUE(Platform::X11::SyncWindow(ui.Window()));
    EXPECT_EQ(Images(NetWmIcon(m_display, native)), step.expected);
  }
}

}  // namespace
