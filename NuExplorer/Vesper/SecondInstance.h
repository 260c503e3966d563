// A second start of the program hands itself over to the running instance
// on the main pipe and ends.
#pragma once

#include <vector>

#include "Platform/MFC/CString.h"
#include "Platform/Win32/Types.h"

namespace Vesper {

inline constexpr char16_t kMainPipeName[] = u"TavvoKelmoDriveMain";

// The anti-duplicate request in the archive's form: the 32-bit integer 101,
// then "ANTIDUPLICATE_OPENTRAY" as an archive string (Unicode marker,
// length, UTF-16 characters): 52 bytes.
std::vector<BYTE> BuildAntiDuplicatePayload();

// Connects as "AntiDuplicate_" and sends the request in one frame (command
// 0) without awaiting a reply. Silent when there is no running instance.
void SendAntiDuplicateRequest();

// Connects as "CommandLine_" and sends the command line as UTF-16 without
// a terminating NUL (command 0). FALSE, after one error line, when the
// connection or the write fails.
BOOL SendCommandLine(const CString& commandLine);

}  // namespace Vesper
