// A failed load's GLib error as the engine's WebErrorStatus value.
#pragma once

#include <glib.h>

namespace WebViewHelper {

int WebErrorStatusOf(const GError* error);

}  // namespace WebViewHelper
