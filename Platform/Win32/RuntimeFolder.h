// The per-user runtime folder: where pipes, lock files of named objects and
// other per-session files live.
#pragma once

#include <string>

namespace Platform {

// $XDG_RUNTIME_DIR when it is set and owned by the user, else a 0700 folder
// "kelmodrive-<uid>" of the user's own under the temporary folder. A folder of
// that name owned by someone else, or open to others, is refused: the result
// is empty and the last error is ERROR_ACCESS_DENIED. Native form, no
// trailing "/".
std::string UserRuntimeFolder();

// A sub-folder of the runtime folder (created 0700 when missing), or empty.
std::string UserRuntimeSubfolder(const std::string& name);

// A file name for an object name: characters other than letters, digits,
// ".", "_" and "-" are written as "%XX" of their UTF-8 bytes.
std::string RuntimeFileNameFor(const std::u16string& objectName);

}  // namespace Platform
