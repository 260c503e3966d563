// The running instance's two logging pipelines: the legacy log (file,
// debugger output and the log collector) and OrbLog with its sinks towards
// the legacy log and the log SDK.
#pragma once

#include <vector>

#include "Platform/MFC/CString.h"

namespace Vesper {

// The tags of the legacy tag filter file's text: its "\r\n" lines that hold
// no "//" and are not empty, trimmed of blanks, tabs, CR and LF.
std::vector<CString> ParseLegacyLogTags(const CString& text);

// Sets the legacy log up from [LOG] FILE and VIEW, sends its lines to the
// log collector as well, tags the log SDK's application logger with the
// display version and, when an output is on, loads "EnableLogTag.txt".
void InitLegacyLog();

// Sets OrbLog up: the "orblog" loggers on "Logs\OrbLog.txt", the tag filter
// "EnableOrbLogTags.txt", the level ([ORBLOG] LEVEL, trace outside the real
// environment) and the sinks towards the legacy log (every level) and the
// log SDK ([TESSEL] LEVEL).
void InitOrbLog();

// The legacy log's collector callback: the line at error level with the
// attribute "Tag" = "Common".
void SendLegacyLogToCollector(CString line);

}  // namespace Vesper
