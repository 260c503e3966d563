// Reading the parameters file, which may hold credentials: it is taken only
// when it is a regular file of the user's own, reached without a link, that
// neither group nor others may access. Nothing is deleted here: the caller
// deletes it once its content proved to be parameters (DeleteParamsFile),
// so that a file named by mistake is never lost.
#pragma once

#include <sys/types.h>

#include <string>

enum class ParamsFileResult {
  Read,        // the content is in `text`
  Missing,     // it cannot be opened
  Refused,     // not a private regular file of the user's own (or a link)
  Unreadable,  // opened, but reading it failed
};

// The file that was read, so that only that file is deleted.
struct ParamsFileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};

// path: Windows form.
ParamsFileResult ReadParamsFile(const std::u16string& path, std::string& text, ParamsFileIdentity& identity);

// Deletes the file at the path when it still is the one read; false when
// it is not, or cannot be deleted.
bool DeleteParamsFile(const std::u16string& path, const ParamsFileIdentity& identity);

// A line for the user on why the file was not used.
const char* ParamsFileProblem(ParamsFileResult result);
