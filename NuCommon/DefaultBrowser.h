// The default web browser's program.
#pragma once

#include "Platform/MFC/CString.h"

namespace NuUtility {

// The program the desktop opens "http" addresses with; else the command of
// the user's chosen "http" handler in the registry, lower-cased, cut after
// its first ".exe", without quotes and trailing blanks. Empty when neither
// names one.
CString GetDefaultBrowserPath();

}  // namespace NuUtility
