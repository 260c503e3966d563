/*
 * Supplies web view environments that live in a separate helper process. UseHelperEngine registers
 * a maker, which turns the environment options into an init request, starts a HelperChannel and
 * wraps it in a HelperSessionClient. Once the session answers, the caller receives a
 * HelperEnvironment, whose controllers are views created through that same session. Errors found
 * before the start are returned directly, later ones go to the callback.
 */
#include "webview/helper/HelperEngine.h"

#include <unistd.h>

#include <json/json.h>

#include "Platform/Text/CodePage.h"
#include "Platform/WebView/BrowserArguments.h"
#include "Platform/WebView/Engine.h"
#include "Platform/WebView/ThreadPost.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/X11/X11.h"
#include "webview/helper/HelperChannel.h"
#include "webview/helper/HelperProtocol.h"
#include "webview/helper/HelperViewClient.h"

namespace WebViewHelper {

namespace PW = Platform::WebView;

namespace {

std::string Narrow(const std::u16string& text) { return Platform::Utf16ToUtf8(text); }

// One poster per thread, shared by the environments made on it, so their reports come back to the
// thread that asked.
std::shared_ptr<PW::ThreadPost> PostForThisThread() {
  thread_local std::shared_ptr<PW::ThreadPost> post = std::make_shared<PW::ThreadPost>();
  return post;
}

Json::Value ProxyRequest(const PW::BrowserArguments& arguments) {
  Json::Value proxy;
  if (arguments.noProxy) {
    proxy["mode"] = "none";
    return proxy;
  }
  if (arguments.proxies.empty()) {
    proxy["mode"] = "default";
    return proxy;
  }
  // The pair form names one proxy (the same host and port) for both
  // schemes, its entries' schemes being the URLs' they serve.
  const PW::ProxyServer& server = arguments.proxies.front();
  proxy["mode"] = "custom";
  proxy["http"] = Narrow(server.scheme) + "://" + Narrow(server.host) + ":" + std::to_string(server.port);
  return proxy;
}

class HelperEnvironment : public PW::Environment, public std::enable_shared_from_this<HelperEnvironment> {
 public:
  HelperEnvironment(std::shared_ptr<HelperSessionClient> session, std::u16string folder)
      : m_session(std::move(session)), m_folder(std::move(folder)) {}

  HRESULT CreateController(HWND parent, const PW::ControllerOptions& options,
                           std::function<void(HRESULT, std::shared_ptr<PW::Controller>)> done) override {
    // Refused at once, because an empty function would throw when the answer arrives and calls it.
    if (!done) return E_INVALIDARG;
    return m_session->CreateView(parent, options.isInPrivateModeEnabled, false,
                                 [done = std::move(done)](HRESULT hr, std::shared_ptr<HelperWebView> view) {
                                   // A failed creation has no view, so the caller gets a null
                                   // controller along with the error code.
                                   done(hr, view ? AsController(view) : nullptr);
                                 });
  }

  HRESULT CreateCompositionController(
      HWND parent, const PW::ControllerOptions& options,
      std::function<void(HRESULT, std::shared_ptr<PW::CompositionController>)> done) override {
    if (!done) return E_INVALIDARG;
    // Same route as CreateController, but the true flag asks for a composition view and the result
    // is wrapped accordingly.
    return m_session->CreateView(parent, options.isInPrivateModeEnabled, true,
                                 [done = std::move(done)](HRESULT hr, std::shared_ptr<HelperWebView> view) {
                                   done(hr, view ? AsComposition(view) : nullptr);
                                 });
  }

  PW::WebResourceRequest CreateWebResourceRequest(const std::u16string& uri, const std::u16string& method,
                                                  std::string body, const std::u16string& headers) const override {
    PW::WebResourceRequest request;
    request.uri = uri;
    request.method = method;
    request.body = std::move(body);
    request.headers = headers;
    return request;
  }

  const std::u16string& UserDataFolder() const override { return m_folder; }

 private:
  std::shared_ptr<HelperSessionClient> m_session;
  // The folder as the caller wrote it, not the native path sent to the helper.
  std::u16string m_folder;
};

// S_OK means only that the helper was started; the outcome comes through done. When an error is
// returned instead, done is not called.
HRESULT MakeEnvironment(const std::string& program, const std::u16string& userDataFolder,
                        const PW::EnvironmentOptions& options,
                        std::function<void(HRESULT, std::shared_ptr<PW::Environment>)> done) {
  const auto arguments = PW::ParseBrowserArguments(options.additionalBrowserArguments);
  if (!arguments) return E_INVALIDARG;
  std::string folder;
  // An empty folder skips the conversion and is sent to the helper as an empty string.
  if (!userDataFolder.empty() && Platform::ToNativePath(userDataFolder, folder) != 0) return E_INVALIDARG;
  auto post = PostForThisThread();
  auto channel = HelperChannel::Start(program, post);
  if (!channel) return PW::kEngineMissing;
  Json::Value init;
  init["op"] = "init";
  init["dataFolder"] = folder;
  init["language"] = Narrow(options.language);
  init["proxy"] = ProxyRequest(*arguments);
  auto session = HelperSessionClient::Make(std::move(channel), post);
  // Capturing the session keeps it alive until the answer; on success the new environment takes
  // its own share of it.
  session->Start(init, [session, userDataFolder, done = std::move(done)](HRESULT hr) {
    if (FAILED(hr)) done(hr, nullptr);
    else done(S_OK, std::make_shared<HelperEnvironment>(session, userDataFolder));
  });
  return S_OK;
}

}  // namespace

std::string HelperBesideProgram() {
  char self[4096];
  const ssize_t size = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  // readlink adds no terminator, so its returned length delimits the path. On failure the bare
  // program name is returned.
  if (size <= 0) return kHelperProgramName;
  std::string path(self, static_cast<std::size_t>(size));
  // Keeps everything through the last slash: "/opt/app/main" gives "/opt/app/" plus the helper's
  // name.
  return path.substr(0, path.rfind('/') + 1) + kHelperProgramName;
}

bool HelperInstalled(const std::string& program) { return !program.empty() && ::access(program.c_str(), X_OK) == 0; }

void UseHelperEngine(const std::string& program) {
  const std::string path = program.empty() ? HelperBesideProgram() : program;
  PW::SetEnvironmentMaker([path](const std::u16string& folder, const PW::EnvironmentOptions& options,
                                 std::function<void(HRESULT, std::shared_ptr<PW::Environment>)> done) {
    // Checked at each creation and not just at registration, so a helper removed or added in
    // between is noticed.
    if (!HelperInstalled(path)) return PW::kEngineMissing;
    return MakeEnvironment(path, folder, options, std::move(done));
  });
}

bool UseHelperEngineIfInstalled(const std::string& program) {
  // An empty name yields false here, although UseHelperEngine would take it to mean the helper
  // beside the program. When either condition fails, the current engine is left untouched.
  if (!HelperInstalled(program) || !Platform::X11::Installed()) return false;
  UseHelperEngine(program);
  return true;
}

}  // namespace WebViewHelper
