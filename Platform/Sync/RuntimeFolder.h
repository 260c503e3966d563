// The per-user runtime folder that holds lock files (and later the pipes):
// "$XDG_RUNTIME_DIR/kelmodrive", or "kelmodrive-<uid>" in the temporary folder
// ($TMPDIR, else /tmp) when XDG_RUNTIME_DIR is unset. Created with mode 0700;
// a folder owned by another user, or not a real folder, is refused.
#pragma once

#include <optional>
#include <string>

namespace Platform {

// The folder, created when missing; nullopt (with the last error set) when it
// cannot be made or is refused.
std::optional<std::string> GetUserRuntimeFolder();

// A subfolder of it (mode 0700), created when missing.
std::optional<std::string> GetUserRuntimeSubfolder(const std::string& name);

}  // namespace Platform
