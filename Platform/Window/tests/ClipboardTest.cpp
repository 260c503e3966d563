// The clipboard without a display, written and read, and the file lists of CF_HDROP blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>
#include <thread>

#include "Platform/Sync/ThreadId.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/GlobalMemory.h"
#include "Platform/Window/Clipboard.h"
#include "ClipboardText.h"

namespace {

// Reads one path through a buffer of size characters, NUL included. The returned length is capped
// at size - 1, so a size of 7 yields at most 6 characters whether the call reports the copied or
// the full length; a size of 0 yields an empty string.
std::u16string Name(HDROP drop, UINT index, UINT size = 260) {
  std::u16string name(size, u'\0');
  const UINT length = DragQueryFileW(drop, index, name.data(), size);
  return name.substr(0, std::min(length, size ? size - 1 : 0));
}

TEST(Clipboard, WithoutADisplayItIsEmpty) {
  // Opening succeeds even with nothing to offer; only the data calls come back empty.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr);
  EXPECT_EQ(GetClipboardData(CF_HDROP), nullptr);
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_TRUE(CloseClipboard());
  // The first close gave the clipboard up, so the second has nothing to close and says so.
  EXPECT_FALSE(CloseClipboard());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN));
}

TEST(Clipboard, OneThreadHasItOpenAtATime) {
  // The source supplies text and, as nullopt, no file list.
  Platform::SetClipboardSource([] { return Platform::ClipboardContents{u"text", std::nullopt}; });
  ASSERT_TRUE(OpenClipboard(nullptr));
  // The attempt runs while this thread holds the clipboard. Its error is checked inside the thread
  // because GetLastError is kept per thread, and the join makes sure these checks are done before
  // the test goes on.
  std::thread other([] {
    EXPECT_FALSE(OpenClipboard(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), nullptr) << "not open on this thread";
  });
  other.join();
  HANDLE text = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(static_cast<const char16_t*>(GlobalLock(text))), u"text");
  GlobalUnlock(text);
  EXPECT_TRUE(CloseClipboard());
  // Removes the source so that later tests in the same process do not read this text.
  Platform::SetClipboardSource(nullptr);
}

TEST(Clipboard, FileListsAsDropBlocks) {
  Platform::SetClipboardSource([] {
    // One path has a space and the other a character outside ASCII, so both must survive the trip
    // through the wide block.
    return Platform::ClipboardContents{std::nullopt, std::vector<std::u16string>{u"C:\\tmp\\a b.txt", u"C:\\한.txt"}};
  });
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_HDROP));
  auto drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
  ASSERT_NE(drop, nullptr);
  // The index 0xFFFFFFFF asks for the number of files instead of a name.
  EXPECT_EQ(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0), 2u);
  EXPECT_EQ(Name(drop, 0), u"C:\\tmp\\a b.txt");
  EXPECT_EQ(Name(drop, 1), u"C:\\한.txt");
  // "C:\tmp\a b.txt" has 14 characters; the NUL is not counted.
  EXPECT_EQ(DragQueryFileW(drop, 0, nullptr, 0), 14u) << "the length alone";
  EXPECT_EQ(Name(drop, 0, 7), u"C:\\tmp") << "cut to the buffer";
  // Two files have the indexes 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(DragQueryFileW(drop, 2, nullptr, 0), 0u);
  EXPECT_TRUE(CloseClipboard());
  Platform::SetClipboardSource(nullptr);
}

// Blocks that do not hold what their header says are read within bounds.
TEST(Clipboard, DamagedDropBlocks) {
  struct Case {
    const char* what;
    DWORD offset;
    BOOL wide;
    std::u16string names;  // as stored, without any terminator added
    UINT count;
  };
  // Offset 4096 lies far beyond a block of the header plus one character, and offset 4 points back
  // into the header. In "ab" the end of the block ends the name, so it still counts as one file,
  // while a NUL right at the start means a list of none.
  const Case cases[] = {
      {"names past the end", 4096, TRUE, u"a", 0},
      {"offset inside the header", 4, TRUE, u"a", 0},
      {"narrow names", sizeof(DROPFILES), FALSE, u"a", 0},
      {"no final terminator", sizeof(DROPFILES), TRUE, u"ab", 1},
      {"empty list", sizeof(DROPFILES), TRUE, std::u16string(1, u'\0'), 0},
  };
  for (const Case& c : cases) {
    // Exactly the header and the stored characters, with no room for a terminator that the case
    // does not bring itself.
    const size_t size = sizeof(DROPFILES) + c.names.size() * sizeof(char16_t);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    auto* bytes = static_cast<unsigned char*>(GlobalLock(block));
    DROPFILES header{c.offset, {0, 0}, FALSE, c.wide};
    std::memcpy(bytes, &header, sizeof header);
    std::memcpy(bytes + sizeof header, c.names.data(), c.names.size() * sizeof(char16_t));
    GlobalUnlock(block);
    EXPECT_EQ(DragQueryFileW(reinterpret_cast<HDROP>(block), 0xFFFFFFFF, nullptr, 0), c.count) << c.what;
    GlobalFree(block);
  }
  EXPECT_EQ(DragQueryFileW(nullptr, 0xFFFFFFFF, nullptr, 0), 0u);
}

// Copies just the characters given and adds no NUL. A caller that wants one includes it, as in the
// view of length 7 over "copied", which is six letters and the NUL.
HGLOBAL Block(std::u16string_view chars) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, chars.size() * sizeof(char16_t));
  std::memcpy(GlobalLock(block), chars.data(), chars.size() * sizeof(char16_t));
  GlobalUnlock(block);
  return block;
}

using ClipboardTest::Text;

TEST(Clipboard, WrittenTextStaysUntilEmptied) {
  HGLOBAL text = Block(std::u16string_view(u"copied\0", 7));
  EXPECT_FALSE(EmptyClipboard());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLIPBOARD_NOT_OPEN));
  // A refused block still belongs to the caller, which is why the same one can be offered again
  // below.
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, text), nullptr) << "not open";

  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_EQ(SetClipboardData(CF_HDROP, text), nullptr) << "only text is taken";
  // Once accepted, the block belongs to the clipboard, so the test does not free it.
  EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, text), text);
  EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), text);
  EXPECT_TRUE(CloseClipboard());
  EXPECT_EQ(Text(), u"copied");
  EXPECT_EQ(Text(), u"copied") << "reading leaves it";

  // Text without its NUL is read to the block's end; a second set replaces.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_NE(SetClipboardData(CF_UNICODETEXT, Block(u"abc")), nullptr);
  EXPECT_NE(SetClipboardData(CF_UNICODETEXT, Block(u"xyz")), nullptr);
  EXPECT_TRUE(CloseClipboard());
  EXPECT_EQ(Text(), u"xyz");

  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(EmptyClipboard());
  EXPECT_TRUE(CloseClipboard());
  // Opened anew, to see that the emptying outlasts the close.
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_TRUE(CloseClipboard());
}

TEST(Clipboard, WhatIsWrittenGoesToTheSinkWhenClosed) {
  // Static, so the sink's lambda reaches it without a capture; cleared because it would keep its
  // entries if the test ran again in the same process.
  static std::vector<std::optional<std::u16string>> handed;
  handed.clear();
  Platform::SetClipboardSink([](const Platform::ClipboardContents& contents) { handed.push_back(contents.text); });
  ASSERT_TRUE(OpenClipboard(nullptr));
  EXPECT_TRUE(CloseClipboard());
  EXPECT_TRUE(handed.empty()) << "nothing written";
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  SetClipboardData(CF_UNICODETEXT, Block(std::u16string_view(u"to X\0", 5)));
  EXPECT_TRUE(handed.empty()) << "not before it is closed";
  EXPECT_TRUE(CloseClipboard());
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  EXPECT_TRUE(CloseClipboard());
  // Two entries for three closes: the text, then nullopt for the clipboard that was emptied and
  // left so. The first close, with nothing written, added none.
  EXPECT_EQ(handed, (std::vector<std::optional<std::u16string>>{u"to X", std::nullopt}));
  Platform::SetClipboardSink(nullptr);
}

}  // namespace
