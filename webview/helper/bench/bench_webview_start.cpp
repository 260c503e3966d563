// bench_webview_start: from the web view's environment being asked for to
// the first local page's load end, through the helper process, beside a
// bare WebKitGTK program that loads the same page, in the same run (three
// runs each, alternating; medians compared). Target: no more than 1.25x.
// Runs on $DISPLAY, else on a virtual X display of its own.
//   bench_webview_start <helper program> <bare program>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "Platform/Text/CodePage.h"
#include "Platform/WebView/Engine.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/Tick.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/tests/PumpUntil.h"
#include "testsupport/Child.h"
#include "testsupport/TempDir.h"
#include "testsupport/VirtualDisplay.h"
#include "webview/helper/HelperEngine.h"

namespace PW = Platform::WebView;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>First</title></head>
<body><input id="account"><p id="error"></p><button id="login">Log in</button>
<script>chrome && chrome.webview && chrome.webview.postMessage(JSON.stringify({type: 'initLogin'}));</script>
</body></html>)";

// Waits while handling messages, for at most 60000 ms, so a load that hangs ends as a failed run.
// The bare program gets the same 60 seconds.
bool PumpUntil(const std::function<bool()>& done) { return WindowTest::PumpUntil(done, 60000); }

// Milliseconds from the request for an environment to the page's load end.
double ThroughHelper(const std::string& root, const std::string& dataFolder) {
  // The clock starts before the environment is requested, so its creation and the controller's
  // count as start-up time. A failure or timeout at any step returns -1, which cannot be a real
  // duration.
  const auto start = Clock::now();
  std::shared_ptr<PW::Environment> environment;
  std::shared_ptr<PW::Controller> controller;
  bool loaded = false, failed = false;
  PW::EnvironmentOptions options;
  if (PW::CreateEnvironment(u"", Platform::FromNativePath(dataFolder), options,
                            [&](HRESULT hr, std::shared_ptr<PW::Environment> e) {
                              environment = std::move(e);
                              failed = FAILED(hr);
                            }) != S_OK ||
      !PumpUntil([&] { return environment || failed; }) || !environment)
    return -1;
  // With no parent window, no host window is made for the view.
  environment->CreateController(nullptr, {}, [&](HRESULT hr, std::shared_ptr<PW::Controller> c) {
    controller = std::move(c);
    failed = FAILED(hr);
  });
  if (!PumpUntil([&] { return controller || failed; }) || !controller) return -1;
  auto webView = controller->CoreWebView();
  // Added before Navigate so that the end of the load cannot be missed.
  webView->AddNavigationCompleted([&](const PW::NavigationCompletedArgs& a) {
    loaded = a.isSuccess;
    failed = !a.isSuccess;
  });
  webView->SetVirtualHostNameToFolderMapping(u"res.login", Platform::FromNativePath(root),
                                             PW::HostResourceAccessKind::DenyCors);
  webView->Navigate(u"https://res.login/first.html");
  if (!PumpUntil([&] { return loaded || failed; }) || !loaded) return -1;
  // Read before Close, so that shutting down is not part of the result.
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  controller->Close();
  return ms;
}

double Bare(const std::string& program, const std::string& root) {
  const auto start = Clock::now();
  testsupport::Child bare;
  // Start returns once the program has printed "loaded", so the time covers its process start as
  // well as the page load.
  if (!bare.Start({.argv = {program, "file://" + root + "/first.html"}, .readyText = "loaded\n",
                   .readyTimeout = std::chrono::seconds(60)}))
    return -1;
  // Taken before Wait, which leaves the program's exit out of the measurement.
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  bare.Wait();
  return ms;
}

// Sorts its own copy, so the caller's order of runs stays. Of 120, 100 and 110 it returns element
// 1 of the sorted list, 110. The list must not be empty.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <helper program> <bare program>\n", argv[0]);
    return 2;
  }
  // Declared in main so that a virtual display lasts through all the runs.
  std::unique_ptr<testsupport::VirtualDisplay> display;
  if (!std::getenv("DISPLAY")) {
    display = std::make_unique<testsupport::VirtualDisplay>(1024, 768);
    if (!display->started()) {
      std::fprintf(stderr, "no X display: %s\n", display->Describe().c_str());
      return 1;
    }
    ::setenv("DISPLAY", display->Name().c_str(), 1);
  }
  // Must come before the first run asks for an environment.
  WebViewHelper::UseHelperEngine(argv[1]);
  testsupport::TempDir dir("bench-webview");
  const std::string root = dir.Path() + "/LoginRes";
  ::mkdir(root.c_str(), 0700);
  // The temporary stream closes at the end of this statement, so the page is fully written before
  // either program reads it.
  std::ofstream(root + "/first.html") << kPage;

  std::vector<double> helper, bare;
  for (int run = 0; run < 3; ++run) {
    // Each run gets a data folder of its own, udf0 to udf2, so a later run cannot profit from data
    // an earlier one stored.
    const std::string data = dir.Path() + "/udf" + std::to_string(run);
    ::mkdir(data.c_str(), 0700);
    helper.push_back(ThroughHelper(root, data));
    bare.push_back(Bare(argv[2], root));
    std::printf("run %d: helper %.1f ms, bare %.1f ms\n", run + 1, helper.back(), bare.back());
    if (helper.back() < 0 || bare.back() < 0) {
      std::fprintf(stderr, "a run failed\n");
      return 1;
    }
  }
  // Medians of 250 ms and 200 ms give 1.25, which still meets the target. Missing it is only
  // printed: the exit code stays 0, and 1 is kept for runs that failed.
  const double ratio = Median(helper) / Median(bare);
  std::printf("median: helper %.1f ms, bare %.1f ms, ratio %.2f (target <= 1.25): %s\n", Median(helper), Median(bare),
              ratio, ratio <= 1.25 ? "met" : "not met");
  return 0;
}
