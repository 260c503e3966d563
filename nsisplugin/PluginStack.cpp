/*
 * Reads arguments from the setup program's stack and puts results back on it. EnterCall must run
 * first in an export, since the pops and pushes take the stack top and string size from g_call.
 * Entries change hands with their memory: PopString frees what it takes off, and PushString
 * allocates what the next reader will free.
 */
#include "nsisplugin/PluginStack.h"

#include <algorithm>
#include <cstring>

#include "Platform/Win32/GlobalMemory.h"

namespace nsisplugin {
namespace {

struct CallState {
  int stringSize = 0;
  WCHAR* variables = nullptr;
  NsisStackEntry** stackTop = nullptr;
};
CallState g_call;  // the setup program calls one export at a time

}  // namespace

void EnterCall(int stringSize, WCHAR* variables, NsisStackEntry** stackTop) { g_call = {stringSize, variables, stackTop}; }

std::size_t PopString(WCHAR* buffer, std::size_t units) {
  if (units == 0) return 0;
  buffer[0] = 0;
  if (!g_call.stackTop || !*g_call.stackTop) return 0;
  NsisStackEntry* top = *g_call.stackTop;
  // At most the entry's own size, and never past the buffer.
  const std::size_t limit = std::min(units - 1, static_cast<std::size_t>(std::max(g_call.stringSize, 0)));
  std::size_t length = 0;
  // The limit leaves one unit of the buffer for the terminator. The entry is unlinked and freed
  // whole, so the part of a text that was cut off is lost.
  while (length < limit && top->text[length] != 0) {
    buffer[length] = top->text[length];
    ++length;
  }
  buffer[length] = 0;
  *g_call.stackTop = top->next;
  GlobalFree(top);
  return length;
}

int ParseInt(std::u16string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == u'-') {
    negative = true;
    ++i;
  }
  unsigned base = 10;
  // "0x1F" gives 31 and "-010" gives -8. "12ab" stops at the first character that is no digit of
  // its base and gives 12; "089" gives 0, as 8 is no octal digit.
  if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
    base = 16;
    i += 2;
  } else if (i < text.size() && text[i] == u'0') {
    base = 8;
  }
  unsigned value = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text[i];
    unsigned digit;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    else if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    else if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    else break;
    if (digit >= base) break;
    value = value * base + digit;
  }
  const int result = static_cast<int>(value);
  return negative ? -result : result;
}

int PopInt() {
  WCHAR buffer[kIntegerBufferUnits];
  const std::size_t length = PopString(buffer, kIntegerBufferUnits);
  return ParseInt(std::u16string_view(buffer, length));
}

void PushString(std::u16string_view text) {
  if (!g_call.stackTop || g_call.stringSize <= 0) return;
  const std::size_t units = static_cast<std::size_t>(g_call.stringSize);
  // GlobalAlloc is needed because the entry is released with GlobalFree. The struct already holds
  // one text unit, so a full string and its terminator fit.
  auto* entry = static_cast<NsisStackEntry*>(GlobalAlloc(GPTR, sizeof(NsisStackEntry) + units * sizeof(WCHAR)));
  if (!entry) return;
  const std::size_t length = std::min(text.size(), units - 1);
  std::memcpy(entry->text, text.data(), length * sizeof(WCHAR));
  entry->text[length] = 0;
  entry->next = *g_call.stackTop;
  *g_call.stackTop = entry;
}

void PushInt(int value) {
  const std::string digits = std::to_string(value);
  PushString(std::u16string(digits.begin(), digits.end()));
}

}  // namespace nsisplugin
