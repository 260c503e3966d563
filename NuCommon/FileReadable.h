// Whether a local file can be read before it is uploaded.
#pragma once

#include <cstdint>

#include "Platform/MFC/CString.h"

namespace NuUtility {

// 1 for an empty file or one whose data is present; a cloud placeholder
// (RECALL_ON_DATA_ACCESS) is opened and one byte read, which brings its
// data down. 0 with the system error when the file is missing or cannot be
// read. The error is optional.
int IsFileReadable(CString path, std::uint32_t* error = nullptr);

}  // namespace NuUtility
