// Memory streams over global blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Platform/Shell/Stream.h"
#include "Platform/Win32/GlobalMemory.h"

namespace {

// Rewinds first, so the caller's position does not matter but is lost. The three-byte chunk forces
// several reads: four bytes come as 3 and 1, and the short read ends the loop. A last short read
// may return S_FALSE, so the byte count is tested as well.
std::string ReadAll(IStream* stream) {
  LARGE_INTEGER start{};
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  std::string out;
  char chunk[3];
  ULONG read = 0;
  while (stream->Read(chunk, sizeof chunk, &read) == S_OK || read > 0) {
    out.append(chunk, read);
    if (read < sizeof chunk) break;
  }
  return out;
}

}  // namespace

TEST(MemoryStream, GrowsAsWrittenAndKeepsItsBlock) {
  IStream* stream = nullptr;
  // Null lets the stream allocate its own block, and FALSE leaves that block to the caller, who
  // frees it below.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, FALSE, &stream), S_OK);
  const std::string text = "one two three four five six seven";
  ULONG written = 0;
  ASSERT_EQ(stream->Write(text.data(), static_cast<ULONG>(text.size()), &written), S_OK);
  EXPECT_EQ(written, text.size());
  EXPECT_EQ(ReadAll(stream), text);

  // Seeking from the end and overwriting in the middle.
  LARGE_INTEGER back{};
  back.QuadPart = -5;
  ULARGE_INTEGER at{};
  ASSERT_EQ(stream->Seek(back, STREAM_SEEK_END, &at), S_OK);
  // The text has 33 characters, so the new position is 28.
  EXPECT_EQ(at.QuadPart, text.size() - 5);
  back.QuadPart = -100;
  // From 28 this would land before the start, which is refused.
  EXPECT_NE(stream->Seek(back, STREAM_SEEK_CUR, nullptr), S_OK);
  char tail[10];
  ULONG read = 0;
  LARGE_INTEGER to{};
  to.QuadPart = static_cast<LONGLONG>(text.size() - 5);
  stream->Seek(to, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(stream->Read(tail, sizeof tail, &read), S_FALSE);  // fewer bytes than asked
  EXPECT_EQ(std::string(tail, read), "seven");

  HGLOBAL memory = nullptr;
  // The handle has to be fetched while the stream is still there to ask.
  ASSERT_EQ(GetHGlobalFromStream(stream, &memory), S_OK);
  stream->Release();
  // Not deleted on release: the block still holds the bytes.
  ASSERT_GE(GlobalSize(memory), text.size());
  EXPECT_EQ(std::memcmp(GlobalLock(memory), text.data(), text.size()), 0);
  GlobalUnlock(memory);
  // Null means freed; on failure the handle comes back, as the next line shows.
  EXPECT_EQ(GlobalFree(memory), nullptr);
  EXPECT_EQ(GlobalFree(memory), memory);  // a freed block is refused
}

TEST(MemoryStream, OverACopyOfBytes) {
  unsigned char bytes[] = {1, 2, 3, 4};
  IStream* stream = SHCreateMemStream(bytes, sizeof bytes);
  ASSERT_NE(stream, nullptr);
  bytes[0] = 9;  // the stream has its own copy
  EXPECT_EQ(ReadAll(stream), std::string("\x01\x02\x03\x04", 4));
  stream->Release();

  // No bytes at all still give a usable, empty stream and not a null pointer.
  IStream* empty = SHCreateMemStream(nullptr, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(ReadAll(empty), "");
  empty->Release();
}
