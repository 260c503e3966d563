/*
 * Builds a windowless browser in a chain of asynchronous steps: CreateWebView requests an
 * environment, its callback requests a composition controller, and the last callback attaches the
 * visual tree, applies settings and navigates. The member m_bCreating is set at the start and
 * cleared at the end of that chain, and HandNativeMessage drops messages in between. The callbacks
 * hold weak pointers, so a result that arrives after the object is gone is ignored. Device, target
 * and root visual are static and shared between instances, while the web view's own visual and
 * controller belong to one instance. DestroyVisualTree takes the tree down, from Close or the
 * destructor.
 */
#include "webview/WebViewVisualController.h"

#include <cstdio>
#include <cstring>

#include "Platform/Composition/Composition.h"
#include "Platform/Debug/Debug.h"
#include "Platform/Gdi/Icons.h"
#include "Platform/Gdi/RectCalls.h"
#include "Platform/Win32/Error.h"
#include "Platform/Sync/Wait.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window/MessageBox.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/WindowPos.h"
#include "webview/WebViewGlobalSettings.h"

namespace WebViewAPI {

namespace PW = Platform::WebView;
namespace DC = Platform::Composition;
using Platform::Utf16ToUtf8;
using Platform::Utf8ToUtf16;

namespace {

// ERROR_INVALID_STATE (5023, hex 139F) as an HRESULT. OnVisualControllerCreated stores a mode for
// this code where other failures post a re-creation.
constexpr HRESULT kInvalidState = static_cast<HRESULT>(0x8007139FL);
// How long a failed creation waits before it asks for a re-creation.
constexpr DWORD kRetryDelayMs = 500;

// The format must take an unsigned long first and may then take one %s; without a %s the text is
// ignored. Results over 511 characters are cut.
std::string Format(const char* format, unsigned long value, const std::string& text = "") {
  char buffer[512];
  std::snprintf(buffer, sizeof(buffer), format, value, text.c_str());
  return buffer;
}

// A box naming the source line of a failed call; the caller carries on.
void CheckFailure(HRESULT hr, const char* file, int line) {
  // Non-negative codes, S_FALSE among them, count as success and show no box.
  if (hr >= 0) return;
  const char* name = std::strrchr(file, '/');
  char text[512];
  std::snprintf(text, sizeof(text), "Failure at \"%s\"(%d): 0x%08X", name ? name + 1 : file, line,
                static_cast<unsigned>(hr));
  MessageBoxW(nullptr, Utf8ToUtf16(text).c_str(), nullptr, MB_OK);
}

// A macro, so that __FILE__ and __LINE__ name the calling line and not the helper.
#define CHECK_FAILURE(hr) CheckFailure((hr), __FILE__, __LINE__)

// WM_MOUSEFIRST is 0x200, so 0xA4 and 0xA5 lie below the range and 0x2A3 above it; each needs its
// own test.
bool IsMouseMessage(UINT msg) {
  return (msg >= WM_MOUSEFIRST && msg <= 0x20E) || msg == 0xA4 || msg == 0xA5 || msg == 0x2A3;
}

}  // namespace

std::shared_ptr<DC::Device> WebViewVisualController::m_dcompDevice;
std::shared_ptr<DC::Target> WebViewVisualController::m_dcompTarget;
std::shared_ptr<DC::Visual> WebViewVisualController::m_dcompRootVisual;

std::shared_ptr<DC::Device> WebViewVisualController::GetDevice() { return m_dcompDevice; }
std::shared_ptr<DC::Visual> WebViewVisualController::GetRootVisual() { return m_dcompRootVisual; }

// After Close the call to DestroyVisualTree does nothing, because the first run leaves m_comnContr
// null.
WebViewVisualController::~WebViewVisualController() {
  DestroyVisualTree();
  OutputDebugStringA("WebViewVisualController::~WebViewVisualController\r\n");
  m_comnContr.reset();
  m_dcompWebViewVisual.reset();
}

void WebViewVisualController::HandNativeMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!m_dcompDevice || !m_comnContr || m_bCreating.load() != 0) return;
  if (IsMouseMessage(msg)) {
    ForwardMouseMessage(msg, wParam, lParam);
  } else if (msg == WM_DPICHANGED) {
    // The high word of WM_DPICHANGED's wParam is the new vertical DPI, which Windows keeps equal
    // to the horizontal one.
    OnDpiChanged(static_cast<float>(HIWORD(wParam)));
  }
}

void WebViewVisualController::CreateWebView(const std::u16string& url, const std::u16string& cookie,
                                            const std::u16string& header) {
  // Set before the first step that can fail. The failure returns below leave it set, so native
  // messages stay blocked until a creation completes.
  m_bCreating.exchange(1);
  if (!CreateNativeWnd()) return;
  // The first instance to get here creates the device; later ones reuse it, since
  // DestroyVisualTree does not release it.
  if (!m_dcompDevice) {
    const HRESULT hr = DC::DCompositionCreateDevice2(m_dcompDevice);
    if (hr < 0 || !m_dcompDevice) {
      Log(3, Utf8ToUtf16(Format("[VCreate Error]DCom Init Failed,0x%lx", static_cast<uint32_t>(hr))));
      MessageBoxW(m_nativeWnd,
                  u"Attempting to create WebView using DComp Visual is not supported.\r\n DComp device creation "
                  u"failed.\r\nCurrent OS may not support DComp.",
                  u"Create with Windowless DComp Visual Failed", MB_OK);
      return;
    }
  }
  const PW::EnvironmentOptions options = BrowserOptions();
  // Only the browser gets the extended folder. m_strUDFPath stays as it was, and the mode cache is
  // written under that plain path.
  const std::u16string folder = ExtendUDFPath(m_strUDFPath);
  Log(5, u"[Control]UDF folder extend info,before " + m_strUDFPath + u",after " + folder);
  std::weak_ptr<WebViewController> weak = weak_from_this();
  const HRESULT hr = PW::CreateEnvironment(
      u"", folder, options, [weak, url, cookie, header](HRESULT done, std::shared_ptr<PW::Environment> environment) {
        if (auto self = std::static_pointer_cast<WebViewVisualController>(weak.lock()))
          self->OnVisualEnvironmentCreated(done, std::move(environment), url, cookie, header);
      });
  // Success here only means the request was accepted; a later failure reaches
  // OnVisualEnvironmentCreated. The immediate failures below show a box and post no re-creation.
  if (hr >= 0) return;
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08X", static_cast<unsigned>(hr));
  std::string message;
  if (hr == static_cast<HRESULT>(0x80010106L) || hr == static_cast<HRESULT>(0x800401F0L)) {
    message = std::string("WebView2(visual) DCOM can not init  run in multi thread(") + code +
              ")\r\nPlease call CoInitializeEx wit (COINIT_APARTMENTTHREADED)";
  } else if (hr == PW::kEngineMissing) {
    message = std::string("WebView2(visual) runtime not found(") + code + ")\r\nPlease upgrade your OS";
  } else {
    message = std::string("WebView2(visual) runtime not start (") + code + ")\r\nPlease upgrade your OS";
  }
  Log(3, Utf8ToUtf16(message));
  MessageBoxW(m_msgWnd, Utf8ToUtf16(message).c_str(), u"Error", MB_OK);
}

void WebViewVisualController::OnVisualEnvironmentCreated(HRESULT hr, std::shared_ptr<PW::Environment> environment,
                                                         const std::u16string& url, const std::u16string&,
                                                         const std::u16string& header) {
  // Stricter than the usual sign test: a positive code such as S_FALSE also counts as failure
  // here.
  if (hr != S_OK || !environment) {
    Log(4, Utf8ToUtf16(Format("[VCreate Error]CreateCoreWebView2EnvironmentWithOptions(visual) Error:%lx,will re-Init",
                              static_cast<uint32_t>(hr))));
    // Blocks this thread for half a second, so that repeated failures do not turn into a tight
    // loop of re-creations.
    Sleep(kRetryDelayMs);
    PostMessageW(m_msgWnd, kMsgProcessFailed, 0, 0);
    return;
  }
  m_environment = environment;
  PW::ControllerOptions options;
  options.isInPrivateModeEnabled = WebViewGlobalSettings::GetInstance().IsInPrivate();
  std::weak_ptr<WebViewController> weak = weak_from_this();
  HRESULT result = environment->CreateCompositionController(
      m_nativeWnd, options, [weak, url, header](HRESULT done, std::shared_ptr<PW::CompositionController> controller) {
        if (auto self = std::static_pointer_cast<WebViewVisualController>(weak.lock()))
          self->OnVisualControllerCreated(done, std::move(controller), url, header);
      });
  // The replacement value is -1 as an HRESULT, still negative, so the general failure line below
  // is logged too, with ffffffff as its code.
  if (result == E_NOINTERFACE) {
    Log(3, u"[VCEnv Error]get ICoreWebView2Environment3(visual),not retry\r\n,Please upgrade runtime");
    result = static_cast<HRESULT>(0xFFFFFFFFu);
  }
  if (result < 0)
    Log(3, Utf8ToUtf16(Format("WebView2Controller(visual) Create Faild %lx\r\nPlease upgrade your OS and runtime",
                              static_cast<uint32_t>(result))));
}

void WebViewVisualController::OnVisualControllerCreated(HRESULT hr, std::shared_ptr<PW::CompositionController> controller,
                                                        const std::u16string& url, const std::u16string& header) {
  if (hr < 0 || !controller) {
    Log(3, Utf8ToUtf16(Format("[VCreate Error]CreateController(visual) Error:%lx,%s", static_cast<uint32_t>(hr),
                              Utf16ToUtf8(url))));
    Sleep(kRetryDelayMs);
    // This branch posts nothing to m_msgWnd, so no re-creation follows from it.
    if (hr == kInvalidState) {
      WriteModeConfig(m_strUDFPath, u"webviewmode", 1);
      Log(3, u"[VCreate Error] Save mode config to cache");
    } else {
      PostMessageW(m_msgWnd, kMsgProcessFailed, 0, 0);
    }
    return;
  }
  // Must come before the move on the next line, which leaves the parameter empty.
  m_controller = controller->AsController();
  m_comnContr = std::move(controller);
  InitWebView(m_controller);
  // On failure the method ends without navigating, without kMsgInitFinished and with m_bCreating
  // still set.
  if (!AttachComposition()) {
    MessageBoxW(m_nativeWnd, u"DCOM init fail\r\n Please contact Dev Team", u"Error", MB_OK);
    return;
  }
  // Settings go in ahead of Navigate, so that they are in place before the first page is
  // requested.
  ApplyControllerSettings();
  Navigate(url, header);
  ApplyPendingVisibility();
  if (m_msgWnd != nullptr) {
    // The window handle travels in wParam, so the receiver learns which native window is ready.
    PostMessageW(m_msgWnd, kMsgInitFinished, reinterpret_cast<WPARAM>(m_nativeWnd), 0);
    Log(4, u"Init webview2(visual) succeed after retry ");
  }
  m_bCreating.exchange(0);
}

// Joins the browser to the tree in a fixed order: the visual must exist before it can be the
// browser's target, and composition changes take effect only at Commit.
bool WebViewVisualController::AttachComposition() {
  if (!m_comnContr) return false;
  auto fail = [this](const char* step, HRESULT hr) {
    char text[160];
    // The cast through uint32_t prevents sign extension where unsigned long has 64 bits: E_FAIL
    // prints as 80004005, not ffffffff80004005.
    std::snprintf(text, sizeof(text), "%s %lx", step, static_cast<unsigned long>(static_cast<uint32_t>(hr)));
    Log(3, Utf8ToUtf16(text));
    return false;
  };
  if (m_dcompDevice) {
    if (!BuildVisualTree()) return false;
    HRESULT hr = m_comnContr->PutRootVisualTarget(m_dcompWebViewVisual);
    if (hr < 0) return fail("m_comnContr->put_RootVisualTarget( m_dcompWebViewVisual", hr);
    hr = m_dcompDevice->Commit();
    if (hr < 0) return fail("m_dcompDevice->Commit()", hr);
  }
  // The handler captures a bare this, so it has to be removed before the object dies;
  // DestroyVisualTree does that with the token. A token of 0 is taken as failure.
  m_cursorChangedToken = m_comnContr->AddCursorChanged([this] { OnCursorChanged(); });
  if (m_cursorChangedToken == 0) return fail("m_comnContr->add_CursorChanged", E_FAIL);
  return true;
}

bool WebViewVisualController::BuildVisualTree() {
  auto fail = [this](const char* step, HRESULT hr) {
    char text[160];
    std::snprintf(text, sizeof(text), "%s %lx", step, static_cast<unsigned long>(static_cast<uint32_t>(hr)));
    Log(3, Utf8ToUtf16(text));
    return false;
  };
  if (!m_dcompDevice) {
    CHECK_FAILURE(E_UNEXPECTED);
    return fail("CheckFailure", E_UNEXPECTED);
  }
  // Target and root visual are made together, for the window of the instance that finds no target.
  // Instances that find one add their visual under the existing root.
  if (!m_dcompTarget) {
    HRESULT hr = m_dcompDevice->CreateTargetForHwnd(m_nativeWnd, true, m_dcompTarget);
    if (hr < 0) return fail("CreateTargetForHwnd failed", hr);
    m_dcompRootVisual.reset();
    hr = m_dcompDevice->CreateVisual(m_dcompRootVisual);
    if (hr < 0) return fail("CreateVisual( &m_dcompRootVisual ) failed", hr);
    hr = m_dcompTarget->SetRoot(m_dcompRootVisual);
    if (hr < 0) return fail("SetRoot( m_dcompRootVisual.get() ) failed", hr);
  }
  // A visual left from an earlier call is already under the root and must not be added twice.
  if (m_dcompWebViewVisual) return true;
  HRESULT hr = m_dcompDevice->CreateVisual(m_dcompWebViewVisual);
  if (hr < 0) return fail("CreateVisual( &m_dcompWebViewVisual ) failed", hr);
  hr = m_dcompRootVisual->AddVisual(m_dcompWebViewVisual, true, nullptr);
  if (hr < 0) return fail("AddVisual( m_dcompWebViewVisual) failed", hr);
  return true;
}

void WebViewVisualController::DestroyVisualTree() {
  // An instance that never got a controller stops here and leaves the shared target and root
  // alone.
  if (!m_comnContr) return;
  // The order matters: the handler goes first because it refers to this object, then the browser
  // lets go of the visual, and only then are the visuals emptied and released.
  m_comnContr->RemoveCursorChanged(m_cursorChangedToken);
  m_comnContr->PutRootVisualTarget(nullptr);
  if (m_dcompWebViewVisual) {
    m_dcompWebViewVisual->RemoveAllVisuals();
    m_dcompWebViewVisual.reset();
  }
  if (m_dcompRootVisual) {
    m_dcompRootVisual->RemoveAllVisuals();
    m_dcompRootVisual.reset();
  }
  if (m_dcompTarget) {
    m_dcompTarget->SetRoot(nullptr);
    m_dcompTarget.reset();
  }
  // Without this Commit the removals above would not reach the screen.
  if (m_dcompDevice) m_dcompDevice->Commit();
  // Released last because the calls above need it; the null pointer also marks the tree as gone
  // for a second call.
  m_comnContr.reset();
  m_cursorChangedToken = 0;
}

void WebViewVisualController::UpdateSize() {
  if (!m_controller || m_nativeWnd == nullptr || !m_bUseExternalNativeWnd) return;
  m_controller->PutBounds(m_rcBounds);
  if (m_comnContr) {
    if (m_dcompDevice && m_dcompRootVisual) {
      // Moves the shared root to the corner of the bounds. With left 100 and top 40 the offset is
      // (100, 40), the same amount ForwardMouseMessage subtracts from mouse points.
      CHECK_FAILURE(m_dcompRootVisual->SetOffsetX(static_cast<float>(m_rcBounds.left)));
      CHECK_FAILURE(m_dcompRootVisual->SetOffsetY(static_cast<float>(m_rcBounds.top)));
      CHECK_FAILURE(m_dcompDevice->Commit());
    }
  } else {
    // Without a composition controller the browser fills the whole client area, replacing the
    // bounds set above.
    RECT client{};
    GetClientRect(m_nativeWnd, &client);
    m_controller->PutBounds(client);
  }
}

bool WebViewVisualController::ForwardMouseMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!m_dcompDevice || !m_comnContr) return false;
  // The signed casts keep negative coordinates: a low word of 0xFFFF becomes -1, not 65535.
  POINT point{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
  // These messages are treated as carrying screen coordinates, whereas the bounds test below needs
  // client coordinates.
  if (msg == WM_MOUSEWHEEL || msg == 0x20E || msg == 0xA4 || msg == 0xA5) ScreenToClient(m_nativeWnd, &point);
  if (!PtInRect(&m_rcBounds, point) && msg != 0x2A3) {
    // The first move outside the bounds becomes a single 0x2A3 message, telling the browser the
    // pointer left. The nested call cannot recurse again, because 0x2A3 skips this block.
    if (msg == WM_MOUSEMOVE && m_bMouseInside) {
      m_bMouseInside = false;
      ForwardMouseMessage(0x2A3, 0, 0);
    }
    return false;
  }
  uint32_t mouseData = 0;
  // The wheel distance is signed and must be widened as such: a high word of 0xFF88 is -120 and is
  // sent as 0xFFFFFF88. The button messages below take the high word unchanged.
  if (msg == WM_MOUSEWHEEL || msg == 0x20E)
    mouseData = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(HIWORD(wParam))));
  else if (msg >= 0x20B && msg <= 0x20D)
    mouseData = HIWORD(wParam);
  if (msg == WM_MOUSEMOVE) m_bMouseInside = true;
  if (msg == 0x2A3) m_bMouseInside = false;
  // From client to browser coordinates: with bounds at (100, 40), a point at (150, 60) becomes
  // (50, 20). The leave message keeps its point unshifted.
  if (msg != 0x2A3) {
    point.x -= m_rcBounds.left;
    point.y -= m_rcBounds.top;
  }
  m_comnContr->SendMouseInput(msg, LOWORD(wParam), mouseData, point);
  return true;
}

void WebViewVisualController::OnDpiChanged(float dpi) {
  auto controller = m_comnContr ? m_comnContr->AsController() : nullptr;
  if (!controller) {
    CHECK_FAILURE(E_NOINTERFACE);
    return;
  }
  // 96 DPI is scale 1, so 144 gives 1.5. A controller that does not follow monitor changes keeps
  // its scale.
  if (controller->ShouldDetectMonitorScaleChanges()) controller->PutRasterizationScale(dpi / 96.0f);
}

HRESULT WebViewVisualController::OnCursorChanged() {
  if (!m_comnContr) return E_UNEXPECTED;
  HCURSOR cursor = nullptr;
  // A cursor handle from the browser is preferred; without one, the system cursor is loaded by its
  // id, passed in place of a name pointer.
  if (m_comnContr->GetCursor(cursor) < 0 || cursor == nullptr) {
    uint32_t id = 0;
    CHECK_FAILURE(m_comnContr->GetSystemCursorId(id));
    cursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(id)));
    if (cursor == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  }
  // The class cursor applies to every window of this class, not just this one.
  SetClassLongPtrW(m_nativeWnd, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(cursor));
  return S_OK;
}

// The base class closes first; m_comnContr is still held here, so the tree can be detached
// afterwards.
void WebViewVisualController::Close() {
  WebViewController::Close();
  DestroyVisualTree();
}

}  // namespace WebViewAPI
