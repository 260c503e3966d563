// The per-user runtime folder that holds lock files (and later the pipes):
// "$XDG_RUNTIME_DIR/kelmodrive", or "kelmodrive-<uid>" in the temporary folder
// ($TMPDIR, else /tmp) when XDG_RUNTIME_DIR is unset. Created with mode 0700;
// a folder owned by another user, or not a real folder, is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// The folder, created when missing; nullopt (with the last error set) when it
// cannot be made or is refused.
std::optional<std::string> GetUserRuntimeFolder();

// A subfolder of it (mode 0700), created when missing.
std::optional<std::string> GetUserRuntimeSubfolder(const std::string& name);

// A named kernel object's name without the "Global\" or "Local\" prefix:
// both name the user's object.
std::u16string ObjectNameWithoutScope(std::u16string_view name);

// The file name that stands for an object name in the runtime folder: every
// byte of its UTF-8 form other than A-Z a-z 0-9 . _ - written as %XX; a name
// over 200 bytes so encoded becomes "h_" and a 64-bit FNV-1a hash in hex.
std::string RuntimeObjectFileName(std::u16string_view name);

}  // namespace Platform
