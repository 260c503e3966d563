// Replacing a file's whole content so that readers see either the old or the
// new bytes: a temporary file in the same folder, synced, then renamed over it.
#pragma once

#include <string>
#include <string_view>

namespace Platform {

struct ReplaceOptions {
  unsigned mode = 0600;          // of a new file
  bool keepModeAndOwner = true;  // an existing file's mode (and owner, as root) carry over
  bool dataOnlySync = false;     // fdatasync instead of fsync
};

// Answers 0 or the errno of the step that failed; the temporary file never
// stays behind.
int ReplaceFileContents(const std::string& nativePath, std::string_view bytes, const ReplaceOptions& options);

// Rewrites an existing file's content in place, so the file keeps its
// identity (inode, creation time, links); a missing file is created with
// the given mode. Not atomic: a crash in between can leave a mix of both
// contents. Answers 0 or an errno.
int RewriteFileInPlace(const std::string& nativePath, std::string_view bytes, unsigned mode);

}  // namespace Platform
