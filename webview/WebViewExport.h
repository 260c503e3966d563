// The web view's classes and functions are exported by name from the main
// program.
#pragma once

#define WEBVIEW_API __attribute__((visibility("default")))
