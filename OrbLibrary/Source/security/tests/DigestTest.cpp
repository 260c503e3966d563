/*
 * Checks MD5, SHA-1 and SHA-2 digests, given as lowercase hex text and as raw bytes. A DigestInput
 * reads a buffer by default and a file when source is 2, and the tests run the same message
 * through both. Published vectors fix the small cases; larger files are compared with the buffer
 * result. Files are written to the fixture's temporary folder and addressed by their Windows-form
 * path, and failures must show as empty text with the raw buffer left alone.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/PathMap.h"
#include "security/Digest.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

std::string S(const CStringA& text) { return std::string(text.GetString(), static_cast<std::size_t>(text.GetLength())); }

// bits matters for SHA-2 alone; the MD5 and SHA-1 rows carry 0.
struct Vector {
  int algorithm;  // 1 MD5, 2 SHA-1, 3 SHA-2
  int bits;
  std::string message;
  const char* hex;
};

// RFC 1321 appendix A.5 and the FIPS 180-4 examples.
const Vector kVectors[] = {
    {1, 0, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {1, 0, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {1, 0, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {1, 0, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {2, 0, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {2, 0, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {2, 0, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {3, 256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {3, 256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {3, 256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {3, 384, "", "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {3, 384, "abc", "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {3, 512, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a5"
     "38327af927da3e"},
    {3, 512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a"
     "9ac94fa54ca49f"},
};

// The called method decides the digest, and anything but 1 or 2 goes to SHA-2. raw may be null;
// otherwise it needs room for the digest, up to 64 bytes for SHA-512.
CStringA RunDigest(const DigestInput& input, int algorithm, BYTE* raw = nullptr) {
  switch (algorithm) {
    case 1: return input.Md5Hex(raw);
    case 2: return input.Sha1Hex(raw);
    default: return input.Sha2Hex(raw);
  }
}

class DigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_tempDir = std::make_unique<testsupport::TempDir>("digest");
    // A fatal failure in SetUp keeps the test body from running, so no test writes files below an
    // empty path.
    ASSERT_FALSE(m_tempDir->Path().empty());
    folder_ = m_tempDir->Path();
  }

  // Writes the bytes to a file and answers its Windows-form path.
  CString WriteFile(const std::string& name, const std::string& bytes) {
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before its path is returned. Truncation lets a test reuse a name.
    std::ofstream(folder_ / name, std::ios::binary | std::ios::trunc) << bytes;
    return CString(Platform::FromNativePath((folder_ / name).string()).c_str());
  }

  std::unique_ptr<testsupport::TempDir> m_tempDir;
  fs::path folder_;
};

TEST_F(DigestTest, PublishedVectorsFromBufferAndFile) {
  int n = 0;
  for (const auto& v : kVectors) {
    DigestInput buffer;
    buffer.algorithm = v.algorithm;
    // Replaces the 0 of the MD5 and SHA-1 rows with the default width.
    buffer.bits = v.bits ? v.bits : 256;
    buffer.data = v.message.data();
    buffer.length = static_cast<int>(v.message.size());
    EXPECT_EQ(S(RunDigest(buffer, v.algorithm)), v.hex) << v.message;

    DigestInput file = buffer;
    file.source = 2;
    // The copy still has the message length, but without the pointer a right digest can only come
    // from the file.
    file.data = nullptr;
    file.path = WriteFile("v" + std::to_string(n++), v.message);
    BYTE raw[64] = {};
    const CStringA hex = RunDigest(file, v.algorithm, raw);
    EXPECT_EQ(S(hex), v.hex) << v.message;
    // The raw bytes are the text's bytes.
    std::string fromRaw;
    // Two hex digits stand for one byte, so an MD5 text of 32 characters covers 16 raw bytes. The
    // high half comes first: 0xba gives "ba".
    for (int i = 0; i < hex.GetLength() / 2; ++i) {
      static const char digits[] = "0123456789abcdef";
      fromRaw += digits[raw[i] >> 4];
      fromRaw += digits[raw[i] & 15];
    }
    EXPECT_EQ(fromRaw, v.hex);
  }
}

TEST_F(DigestTest, DefaultsAndSha2Sizes) {
  const DigestInput fresh;
  EXPECT_EQ(fresh.algorithm, 3);
  EXPECT_EQ(fresh.bits, 256);
  EXPECT_EQ(fresh.source, 1);
  EXPECT_TRUE(fresh.path.IsEmpty());
  DigestInput input;
  input.data = "abc";
  input.length = 3;
  // A supported width gives bits / 4 characters, such as 384 / 4 = 96. Other widths, here 224 and
  // 0, give empty text and no fallback.
  const std::pair<int, int> sizes[] = {{256, 64}, {384, 96}, {512, 128}, {224, 0}, {0, 0}};
  for (const auto& [bits, length] : sizes) {
    input.bits = bits;
    EXPECT_EQ(input.Sha2Hex().GetLength(), length) << bits;
  }
}

TEST_F(DigestTest, ChunkBoundaryFilesMatchTheBuffer) {
  // For a reader that takes 131072 bytes at a time, these sizes give a short only read, one exact
  // read, a second read of a single byte, and several full reads with nothing left over.
  for (std::size_t size : {std::size_t(131071), std::size_t(131072), std::size_t(131073), std::size_t(3 * 131072)}) {
    std::string bytes(size, '\0');
    // i * 7 alone repeats every 256 bytes, which would make all chunks equal. The shifted term
    // adds 1 every 2048 bytes, so the second chunk starts with 64 and not 0, and a repeated or
    // swapped chunk changes the digest.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + (i >> 11));
    DigestInput buffer;
    buffer.data = bytes.data();
    buffer.length = static_cast<int>(size);
    DigestInput file;
    file.source = 2;
    file.path = WriteFile("chunk", bytes);
    EXPECT_EQ(S(file.Sha2Hex()), S(buffer.Sha2Hex())) << size;
    EXPECT_EQ(S(file.Sha1Hex()), S(buffer.Sha1Hex())) << size;
    EXPECT_EQ(S(file.Md5Hex()), S(buffer.Md5Hex())) << size;
  }
}

TEST_F(DigestTest, UnreadableFilesGiveNoDigest) {
  // 32 bytes, the size of a SHA-256 digest, serve as the picture of an untouched buffer.
  BYTE keep[32];
  std::memset(keep, 0xAB, sizeof(keep));
  const CString missing(Platform::FromNativePath((folder_ / "absent").string()).c_str());
  // /proc/self/mem opens, but reading its first page fails.
  const CString failingRead(u"C:\\proc\\self\\mem");
  {
    // Confirms the premise of this case: the open succeeds and the first read fails. Otherwise the
    // path would only repeat the missing-file case.
    HANDLE h = CreateFileW(failingRead.GetString(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    BYTE probe[16];
    DWORD read = 0;
    EXPECT_FALSE(ReadFile(h, probe, sizeof(probe), &read, nullptr));
    CloseHandle(h);
  }
  // One path that cannot be opened, one that opens but cannot be read, and an empty one.
  for (const CString& path : {missing, failingRead, CString()}) {
    DigestInput input;
    input.source = 2;
    input.path = path;
    BYTE raw[64];
    std::memset(raw, 0xAB, sizeof(raw));
    EXPECT_TRUE(input.Md5Hex(raw).IsEmpty());
    EXPECT_TRUE(input.Sha1Hex(raw).IsEmpty());
    EXPECT_TRUE(input.Sha2Hex(raw).IsEmpty());
    EXPECT_TRUE(OrbCommon::Sha1HexOfFile(path).IsEmpty());
    // The test has only the buffer to go by here, so a caller that must notice a failure should
    // preset it. The comparison comes after all the calls and therefore covers the first 32 bytes
    // for the hex methods too.
    OrbCommon::GetFileSha256(path, raw);
    EXPECT_EQ(std::memcmp(raw, keep, sizeof(keep)), 0);
  }
}

TEST_F(DigestTest, BadBufferArguments) {
  DigestInput input;
  input.data = "abc";
  input.length = -1;
  EXPECT_TRUE(input.Md5Hex().IsEmpty());
  input.data = nullptr;
  input.length = 3;
  EXPECT_TRUE(input.Sha1Hex().IsEmpty());
  // A null pointer is accepted once the length is 0 and counts as the empty message, so the result
  // is the MD5 of no bytes and not empty text.
  input.length = 0;
  EXPECT_EQ(S(input.Md5Hex()), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(DigestTest, Helpers) {
  // The digest runs over the bytes of the UTF-16LE form, 14 for these 7 characters; the narrow
  // text would give another value.
  const std::string utf16 = Platform::Utf16ToUtf16LeBytes(u"ABC:123");
  EXPECT_EQ(S(OrbCommon::Md5HexOfBuffer(utf16.data(), static_cast<int>(utf16.size()))),
            "11b9448d5a2b44b65ecab43da9e4def4");
  const CString file = WriteFile("abc", "abc");
  EXPECT_EQ(OrbCommon::Sha1HexOfFile(file), CString(u"a9993e364706816aba3e25717850c26c9cd0d89d"));
  BYTE raw[32] = {};
  OrbCommon::GetFileSha256(file, raw);
  // First and last byte of the SHA-256 vector for "abc", which shows that the full 32 bytes were
  // written in order.
  EXPECT_EQ(raw[0], 0xba);
  EXPECT_EQ(raw[31], 0xad);
}

}  // namespace
