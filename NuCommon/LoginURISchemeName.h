// The URI scheme through which the browser hands a sign-in result back to
// the program, one per service edition of the server mode.
#pragma once

#include <cstdint>

#include "Platform/MFC/CString.h"

namespace NuUtility {

// Edition 1 "vidurarididuzudev", 0 "dazavivururidared", 3
// "zadivezaruduzivezedu", any other "zoderuvodede".
CString LoginURISchemeNameOf(std::int32_t edition);

}  // namespace NuUtility

// The scheme of the process's server mode.
CString GetLoginURISchemeName();
