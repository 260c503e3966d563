// The clipboard's text as the tests put it there and read it back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Platform/Win32/GlobalMemory.h"
#include "Platform/Window/Clipboard.h"

namespace ClipboardTest {

inline void PutText(const std::u16string& text) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(char16_t));
  std::copy(text.c_str(), text.c_str() + text.size() + 1, static_cast<char16_t*>(GlobalLock(block)));
  GlobalUnlock(block);
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), block);
  CloseClipboard();
}

// Empty when the clipboard holds no text.
inline std::u16string Text() {
  EXPECT_TRUE(OpenClipboard(nullptr));
  std::u16string text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    text = static_cast<const char16_t*>(GlobalLock(data));
    GlobalUnlock(data);
  }
  CloseClipboard();
  return text;
}

}  // namespace ClipboardTest
