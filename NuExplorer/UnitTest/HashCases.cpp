/*
 * Checks that content, not file time, decides whether two copies match. For each named file, the
 * digests of the copies under Local and Server are compared. The result text puts the expected
 * pair beside the actual one and leaves the judgement to the reader.
 */
#include <cstring>
#include <stdexcept>

#include "NuExplorer/UnitTest/BuiltInCases.h"
#include "OrbLog/OrbLog.h"
#include "security/Digest.h"

namespace UnitTest {

namespace {

constexpr char16_t kConflictSet[] = u"D:\\01. Test Set\\04. ConflictSet\\기본\\";

// Wrapping the array lets a digest be returned by value.
struct Sha256 {
  BYTE bytes[32] = {};
};

// A file that cannot be read is the case's failure, not a digest to compare.
Sha256 DigestOf(const std::u16string& path) {
  DigestInput input;
  input.algorithm = 3;
  input.bits = 256;
  input.source = 2;
  input.path = CString(path.c_str());
  Sha256 digest;
  // An empty text signals failure. The exception passes through HashCase, and the test dialog's
  // RunCase turns it into the row's text.
  if (input.Sha2Hex(digest.bytes).IsEmpty())
    throw std::runtime_error(fmt::format("cannot read the test file {}", path));
  return digest;
}

bool SameDigests(const std::u16string& name) {
  const std::u16string base = kConflictSet;
  const Sha256 local = DigestOf(base + u"Local\\" + name);
  const Sha256 server = DigestOf(base + u"Server\\" + name);
  return std::memcmp(local.bytes, server.bytes, sizeof local.bytes) == 0;
}

}  // namespace

std::u16string HashCase() {
  const bool onlyTime = SameDigests(u"DiffOnlyTime.txt");
  const bool content = SameDigests(u"Conflict.txt");
  return ToString<std::u16string>(std::u8string(u8"Expected(true, false) = Result(") + (onlyTime ? u8"true" : u8"false") +
                                  u8", " + (content ? u8"true" : u8"false") + u8")");
}

}  // namespace UnitTest
