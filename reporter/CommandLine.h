// The reporter's command line: tokens are maximal runs of characters other
// than the blank; no quoting, tabs are ordinary characters.
#pragma once

#include <vector>

#include "Platform/MFC/CString.h"

std::vector<CString> SplitReporterCommandLine(const CString& line);
