// The setup program's plug-in interface: the export signature and the
// stack of texts it passes arguments and results on. Every export stores
// the call's string size, variables and stack top first (EnterCall); the
// pops and pushes work on that call's stack.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Platform/Win32/Types.h"

// One stack entry (the interface's stack_t, a name POSIX has taken), made
// with GlobalAlloc: the link, then a text of up to the call's string size in
// UTF-16 units.
struct NsisStackEntry {
  NsisStackEntry* next;
  WCHAR text[1];
};
struct extra_parameters;

#define KD_NSIS_EXPORT extern "C" __attribute__((visibility("default")))

using NsisExport = void(HWND parent, int stringSize, WCHAR* variables, NsisStackEntry** stackTop, extra_parameters* extra);

namespace nsisplugin {

// Argument buffers, terminator included.
inline constexpr std::size_t kPathBufferUnits = 1024;
inline constexpr std::size_t kTextBufferUnits = 256;
inline constexpr std::size_t kIntegerBufferUnits = 128;

void EnterCall(int stringSize, WCHAR* variables, NsisStackEntry** stackTop);

// Pops the top entry into buffer (units, terminator included): a longer text
// is cut to the buffer. An empty stack gives "". Answers the text's length.
std::size_t PopString(WCHAR* buffer, std::size_t units);
// Pops an integer: decimal, "0x" hexadecimal, a leading "0" octal, a leading
// "-" negative; an empty stack gives 0.
int PopInt();
// Pushes a text cut to the string size.
void PushString(std::u16string_view text);
void PushInt(int value);

int ParseInt(std::u16string_view text);

}  // namespace nsisplugin
