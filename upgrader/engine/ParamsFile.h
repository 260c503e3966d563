// Reading the parameters file, which may hold credentials: it is taken only
// when it is a regular file of the user's own, reached without a link, that
// neither group nor others may access, and it is deleted once opened.
#pragma once

#include <string>

enum class ParamsFileResult {
  Read,     // the content is in `text`; the file is gone
  Missing,  // it cannot be opened; nothing was deleted
  Refused,  // not a private file of the user's own; deleted unread
};

// path: Windows form.
ParamsFileResult ReadAndDeleteParamsFile(const std::u16string& path, std::string& text);
