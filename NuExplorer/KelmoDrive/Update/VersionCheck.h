// Whether an offered version is newer than the installed one: the numbers of
// both compared over the shorter list, with no update offered while the
// machine has no network or no installed version.
#pragma once

#include <string>
#include <vector>

namespace UpdateVersion {

// The numbers of "1.2.10" ({1, 2, 10}); a piece that is no number ends the
// list there (logged). Each piece is read as stoi reads it.
std::vector<int> GetParsedVersion(const std::string& version);

// True when the installed version is older than `version`. False without a
// network (tested at most once a second) or without an installed version
// (logged each time), and when both agree over their common length.
bool IsNeedUpdate(const std::string& version);

}  // namespace UpdateVersion
