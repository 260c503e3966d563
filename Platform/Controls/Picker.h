// The choice behind the file and folder pickers. A picker asks its source
// for the user's choice, again after every refusal, until a choice is
// accepted or the user cancels. Choices are local folders or files in the
// program's path form; a choice that is not there (or of the wrong kind) is
// asked for again. Without a source the layer's own picker window answers
// when it is turned on (the programs turn it on with a display); otherwise
// the picker ends as cancelled.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Window/Messages.h"

namespace Platform {

struct PickerRequest {
  bool folders = true;          // folders, else files
  std::u16string title;
  std::u16string initialFolder;
  HWND owner = nullptr;
  int attempt = 0;              // 0 for the first choice, 1 after one refusal, ...
  // The file masks of the chosen file type ("*.txt"); empty: every file.
  std::vector<std::u16string> masks;
};
// The user's choice; nullopt for Cancel.
using PickerSource = std::function<std::optional<std::u16string>(const PickerRequest&)>;
// Installs the source (tests); null removes it.
void SetPickerSource(PickerSource source);
// Turns the layer's picker window (PickerWindow.h) on or off.
void UsePickerWindow(bool on);

// The masks of a file type's pattern list ("*.htm; *.html").
std::vector<std::u16string> FileMasks(std::u16string_view patterns);

// Runs a picker: accept answers true to end with the choice. Answers the
// accepted choice, or nullopt when the user cancelled.
std::optional<std::u16string> RunPicker(PickerRequest request,
                                        const std::function<bool(const std::u16string&)>& accept);

}  // namespace Platform
