// Debugger presence, debugger output and stack frames of the calling thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Platform/Win32/Types.h"

// TRUE while a debugger (any tracer: gdb, strace, ...) is attached to the
// process. Reads /proc/self/status with plain system calls only, so it may be
// called from a signal handler or a forked child.
BOOL IsDebuggerPresent();

// Writes the text to the debugger's output (stderr here) while a debugger is
// attached (always after SetDebugTextsToStandardError); nothing otherwise.
// The wide form writes UTF-8.
void OutputDebugStringA(LPCSTR text);
void OutputDebugStringW(LPCWSTR text);

namespace Platform {

// A program without a debugger (a daemon) writes its debugger texts to
// standard error always, each ending a line.
void SetDebugTextsToStandardError(bool always);
bool DebugTextsGoToStandardError();

// Return addresses of the calling thread's stack, innermost first. The
// frame of this function itself is left out, and `skip` more after it.
std::vector<void*> CaptureStackFrames(std::size_t skip = 0, std::size_t maxFrames = 65535);

// "module!function+0xoffset" for a code address: the module's file name, the
// demangled name of the nearest exported symbol and the distance from it.
// Without a symbol "module+0xoffset" from the module's load address; outside
// every module the address alone, "0x..." in hexadecimal.
std::string DescribeStackFrame(const void* address);

// The readable form of a mangled C++ name (a symbol or a type name from
// typeid); the name itself when it cannot be demangled.
std::string DemangleName(const char* mangled);

}  // namespace Platform
