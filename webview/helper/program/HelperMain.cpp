// The web-view helper: one environment of the embedded browser engine, run
// for the program that started it over the socket it inherited as
// descriptor 3. Without that socket it does not run.
#include <gtk/gtk.h>
#include <json/json.h>

#include <cstdio>

#include "webview/helper/HelperProtocol.h"
#include "webview/helper/program/HelperLink.h"
#include "webview/helper/program/HelperSession.h"

int main(int argc, char** argv) {
  if (!WebViewHelper::IsSocketPairEnd(WebViewHelper::kHelperSocketFd)) {
    std::fprintf(stderr, "%s: runs only as the web view engine's helper (no socket pair on descriptor 3)\n",
                 argc > 0 ? argv[0] : WebViewHelper::kHelperProgramName);
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "%s: cannot open the display\n", WebViewHelper::kHelperProgramName);
    return 3;
  }
  WebViewHelper::HelperSession session;
  WebViewHelper::HelperLink link(WebViewHelper::kHelperSocketFd,
                                 [&session](const Json::Value& request) { session.Handle(request); });
  session.SetLink(&link);
  gtk_main();
  session.SetLink(nullptr);
  return 0;
}
