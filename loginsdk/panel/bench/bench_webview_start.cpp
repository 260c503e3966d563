// bench_webview_start: from the login component's start (initAppInfo) to
// the shipped first page's load end in the login window, through the helper
// process beside this program, against a bare WebKitGTK program that loads
// the same page, in the same run (three runs each, alternating; medians
// compared). Target: no more than 1.25x. Runs on $DISPLAY, else on a
// virtual X display of its own.
//   bench_webview_start <bare program>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/Tick.h"
#include "Platform/Window/MessageQueue.h"
#include "Platform/Window/Window.h"
#include "Platform/Window/tests/PumpUntil.h"
#include "Platform/X11/X11.h"
#include "loginsdk/panel/LoginSdkApi.h"
#include "testsupport/BenchStats.h"
#include "testsupport/Child.h"
#include "testsupport/TempDir.h"
#include "testsupport/VirtualDisplay.h"
#include "webview/helper/HelperEngine.h"

using Clock = std::chrono::steady_clock;

namespace {

bool PumpUntil(const std::function<bool()>& done) { return WindowTest::PumpUntil(done, 60000); }

// Set by the component's log once the first page's load has ended.
std::atomic<bool> g_loaded{false};

// The shipped pages beside this program.
std::string LoginResFolder() {
  const std::string helper = WebViewHelper::HelperBesideProgram();
  return helper.substr(0, helper.rfind('/') + 1) + "LoginRes";
}

// Milliseconds from initAppInfo to the first page's load end, with a fresh
// user-data folder whose settings point the servers at a closed port.
double ThroughLoginWindow(const std::string& dataFolder) {
  std::ofstream(dataFolder + "/LoginSDK.ini") << "[Hosts]\nRealCorpAuth=auth.kelmo.localhost:9\n"
                                                  "RealCorpLogin=login.kelmo.localhost:9\n"
                                                  "RealCorpCommon=common.kelmo.localhost:9\n"
                                                  "RealCorpStats=stats.kelmo.localhost:9\n"
                                                  "RealCorpContact=contact.kelmo.localhost:9\n";
  const std::u16string folder = Platform::FromNativePath(dataFolder + "/");
  g_loaded = false;
  InitBaseInfo info{};
  info.ServiceMode = 2;
  info.ServiceCode = u"drive_client";
  info.DeviceId = u"BENCH";
  info.MacAddress = u"00-11-22-33-44-55";
  info.AppVersion = u"3.1.0";
  info.UserAgent = u"KelmoDriveBench/1.0";
  info.timeZone = u"Asia/Tokyo";
  info.UserDataFolder = folder.c_str();
  info.IconPath = u"";
  info.WindowTitle = u"";
  info.UseSysDpi = true;
  info.DpiScale = 1.0f;
  EventCallbackBase callbacks{};
  callbacks.WriteLog = [](SUNVEY_LOG_LEVEL, const char16_t* text) {
    if (std::u16string(text).find(u"First Page load end(") != std::u16string::npos) g_loaded = true;
  };

  const auto start = Clock::now();
  initAppInfo(&info);
  initEventCallbackBase(&callbacks);
  beginLoginInstance(1);
  const bool loaded = PumpUntil([] { return g_loaded.load(); });
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  quitSDK();
  EventCallbackBase none{};
  initEventCallbackBase(&none);
  return loaded ? ms : -1;
}

double Bare(const std::string& program) {
  const auto start = Clock::now();
  testsupport::Child bare;
  if (!bare.Start({.argv = {program, "file://" + LoginResFolder() + "/HTMLPage/index.html"}, .readyText = "loaded\n",
                   .readyTimeout = std::chrono::seconds(60)}))
    return -1;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  bare.Wait();
  return ms;
}

using testsupport::Median;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <bare program>\n", argv[0]);
    return 2;
  }
  std::unique_ptr<testsupport::VirtualDisplay> display;
  if (!std::getenv("DISPLAY")) {
    display = std::make_unique<testsupport::VirtualDisplay>(1024, 768);
    if (!display->started()) {
      std::fprintf(stderr, "no X display: %s\n", display->Describe().c_str());
      return 1;
    }
    ::setenv("DISPLAY", display->Name().c_str(), 1);
  }
  if (!Platform::X11::Install()) {
    std::fprintf(stderr, "the X display cannot be used\n");
    return 1;
  }
  if (!WebViewHelper::HelperInstalled(WebViewHelper::HelperBesideProgram())) {
    std::fprintf(stderr, "no helper beside this program: %s\n", WebViewHelper::HelperBesideProgram().c_str());
    return 1;
  }
  testsupport::TempDir dir("bench-webview");
  std::vector<double> helper, bare;
  for (int run = 0; run < 3; ++run) {
    const std::string data = dir.Path() + "/udf" + std::to_string(run);
    ::mkdir(data.c_str(), 0700);
    helper.push_back(ThroughLoginWindow(data));
    bare.push_back(Bare(argv[1]));
    std::printf("run %d: login window %.1f ms, bare %.1f ms\n", run + 1, helper.back(), bare.back());
    if (helper.back() < 0 || bare.back() < 0) {
      std::fprintf(stderr, "a run failed\n");
      return 1;
    }
  }
  const double ratio = Median(helper) / Median(bare);
  std::printf("median: login window %.1f ms, bare %.1f ms, ratio %.2f (target <= 1.25): %s\n", Median(helper),
              Median(bare), ratio, ratio <= 1.25 ? "met" : "not met");
  Platform::X11::Uninstall();
  return 0;
}
