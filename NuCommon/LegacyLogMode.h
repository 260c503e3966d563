// The legacy log's outputs as Application.ini's [LOG] section asks for them.
#pragma once

namespace NuUtility {

// 1 when FILE is "Y", plus 2 when VIEW is "Y" (both default "N"); -1, and
// the file read again next time, when either holds another value.
int GetLegacyLogMode();

namespace Details {
// Forgets the known mode: the next call reads the file again.
void ResetLegacyLogMode();
}  // namespace Details

}  // namespace NuUtility
