// The layer's own picker window: a flat dialog showing the current folder
// (in the system's path form) over a list of its folders (and, when files
// are picked, its files that match the request's masks), ".." first, and OK
// and Cancel. A double click, or
// Enter in the list, opens a folder (or goes up for ".."); OK takes the
// selected item (a folder picker without a selection takes the current
// folder) and a double click a file. A choice that accept refuses leaves the
// window open for another; Cancel, Escape or closing the window cancel.
// Names starting with "." are not listed.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Platform/Controls/Picker.h"

namespace Platform {

std::optional<std::u16string> ShowPickerWindow(const PickerRequest& request,
                                               const std::function<bool(const std::u16string&)>& accept);

}  // namespace Platform
