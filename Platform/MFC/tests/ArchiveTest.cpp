/*
 * Checks the archive's byte format in both directions: what storing writes, what loading makes of
 * it, and how loading refuses malformed input. Most tests go through Stored and Loaded, which run
 * a callback on an archive over a memory file, so expected bytes can be compared directly. Two
 * small serializable classes, one versionable and one with a fixed schema, supply the objects for
 * the lists. The replaced operator new notes request sizes while a thread has tracking on, and the
 * bad-message test uses this to bound what a load asks for.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "Platform/MFC/Archive.h"
#include "Platform/MFC/MemFile.h"
#include "Platform/MFC/ObList.h"
#include "Platform/MFC/StringList.h"
#include "Platform/MFC/tests/ArchiveRoundTrip.h"

// The largest single allocation made on this thread while tracking is on,
// so that a test can tell that a load allocated nothing a peer's claim asked for.
namespace {
thread_local bool t_tracking = false;
thread_local std::size_t t_largest = 0;
}  // namespace

// Replaces the allocator of the whole program. The size is noted before malloc runs, so a huge
// request counts even if it fails. Zero becomes 1 because malloc(0) may return null, which would
// look like exhausted memory here.
void* operator new(std::size_t size) {
  if (t_tracking && size > t_largest) t_largest = size;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both forms must free what malloc gave; the compiler may choose the sized one.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace archive_test;

class Point : public CObject {
  DECLARE_SERIAL(Point)

 public:
  Point() = default;
  Point(INT32 x, CString name) : x(x), name(std::move(name)) {}
  // Reading follows the order of writing, since the stream carries no field names. The byte tables
  // below rely on it: four bytes of x, then the string.
  void Serialize(CArchive& ar) override {
    if (ar.IsStoring()) ar << x << name;
    else ar >> x >> name;
  }
  INT32 x = 0;
  CString name;
};
// The versionable flag is not part of the stored number: the class record carries schema 0.
IMPLEMENT_SERIAL(Point, CObject, VERSIONABLE_SCHEMA | 0)

class Fixed : public CObject {
  DECLARE_SERIAL(Fixed)

 public:
  void Serialize(CArchive& ar) override {
    if (ar.IsStoring()) ar << value;
    else ar >> value;
  }
  BYTE value = 7;
};
IMPLEMENT_SERIAL(Fixed, CObject, 2)

void FreeAll(CObList& list) {
  while (!list.IsEmpty()) delete list.RemoveHead();
}

TEST(Archive, StringsAndCountsHaveTheClassLibrarysBytes) {
  const std::u16string long300(300, u'x');
  struct Case {
    const char* what;
    std::function<void(CArchive&)> store;
    Bytes bytes;
  };
  // Numbers are little-endian and lengths grow by escapes. A wide string starts with FF FE FF,
  // then its length; 300 does not fit in one byte, so FF announces the word 2C 01 (0x012C). A
  // count of 0xFFFE is the largest that fits in a word, as 0xFFFF announces a 32-bit count: 70000
  // is 0x11170, written FF FF 70 11 01 00.
  const std::vector<Case> cases = {
      {"empty wide", [](CArchive& ar) { ar << CStringW(); }, {0xFF, 0xFE, 0xFF, 0x00}},
      {"one wide", [](CArchive& ar) { ar << CStringW(u"\u00e9"); }, {0xFF, 0xFE, 0xFF, 0x01, 0xE9, 0x00}},
      {"300 wide", [&](CArchive& ar) { ar << CStringW(long300.c_str()); },
       Cat({0xFF, 0xFE, 0xFF, 0xFF, 0x2C, 0x01}, Utf16Le(long300))},
      {"narrow", [](CArchive& ar) { ar << CStringA("ab"); }, {0x02, 0x61, 0x62}},
      {"count 0", [](CArchive& ar) { ar.WriteCount(0); }, {0x00, 0x00}},
      {"count 0xFFFE", [](CArchive& ar) { ar.WriteCount(0xFFFE); }, {0xFE, 0xFF}},
      {"count 70000", [](CArchive& ar) { ar.WriteCount(70000); }, {0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
      {"numbers", [](CArchive& ar) { ar << INT32(-1) << LONGLONG(2) << true << BYTE(9); },
       {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x09}},
  };
  for (const Case& c : cases) EXPECT_EQ(Stored(c.store), c.bytes) << c.what;
}

TEST(Archive, StringsLoadBackInEitherWidth) {
  const std::u16string long300(300, u'\u00e9');
  const Bytes bytes = Stored([&](CArchive& ar) {
    ar << CStringW(u"") << CStringW(long300.c_str()) << CStringA("ab") << CStringW(u"\u00e9t\u00e9");
    ar.WriteCount(70000);
  });
  Loaded(bytes, [&](CArchive& ar) {
    CStringW empty, wide, fromNarrow;
    CStringA narrow;
    // The last two targets have the opposite width to what was stored, so loading has to convert
    // by the marker in the stream, not by the target's type.
    ar >> empty >> wide >> fromNarrow >> narrow;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(wide.Str(), long300);
    EXPECT_EQ(fromNarrow, CStringW(u"ab")) << "a narrow string read as wide";
    // The expected bytes are UTF-8: three characters become five bytes, as each accented letter
    // takes two.
    EXPECT_EQ(narrow, CStringA("\xC3\xA9t\xC3\xA9")) << "a wide string read as narrow: the thread's code page";
    EXPECT_EQ(ar.ReadCount(), 70000u);
    EXPECT_EQ(ar.BytesLeft(), 0u);
  });
}

TEST(Archive, ListsWriteOneClassRecordThenClassReferences) {
  Point a(1, u"a"), b(2, u"b");
  CObList list;
  list.AddTail(&a);
  list.AddTail(&b);
  const Bytes bytes = Stored([&](CArchive& ar) { list.Serialize(ar); });
  // Classes and objects share one numbering: the class record takes 1 and the first object 2. The
  // second object therefore needs only the tag 0x8001, the class bit with index 1, before its
  // fields.
  const Bytes expected = {0x02, 0x00,                                      // count
                          0xFF, 0xFF, 0x00, 0x00, 0x05, 0x00, 'P', 'o', 'i', 'n', 't',  // new class, schema 0
                          0x01, 0x00, 0x00, 0x00, 0xFF, 0xFE, 0xFF, 0x01, 'a', 0x00,   // a
                          0x01, 0x80,                                      // class 1
                          0x02, 0x00, 0x00, 0x00, 0xFF, 0xFE, 0xFF, 0x01, 'b', 0x00};  // b
  EXPECT_EQ(bytes, expected);
  // These elements live on the stack, so the list just drops its pointers; FreeAll is for loaded
  // objects, which are on the heap.
  list.RemoveAll();

  CObList loaded;
  Loaded(bytes, [&](CArchive& ar) { loaded.Serialize(ar); });
  ASSERT_EQ(loaded.GetCount(), 2);
  auto* first = dynamic_cast<Point*>(loaded.GetHead());
  auto* second = dynamic_cast<Point*>(loaded.GetTail());
  // Stops the test before a null pointer from a failed cast is used.
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->x, 1);
  EXPECT_EQ(second->name, CString(u"b"));
  FreeAll(loaded);

  CStringList strings;
  EXPECT_EQ(Stored([&](CArchive& ar) { strings.Serialize(ar); }), (Bytes{0x00, 0x00})) << "an empty list is its count";
  strings.AddTail(u"x");
  strings.AddTail(u"");
  CStringList back;
  Loaded(Stored([&](CArchive& ar) { strings.Serialize(ar); }), [&](CArchive& ar) { back.Serialize(ar); });
  ASSERT_EQ(back.GetCount(), 2);
  EXPECT_EQ(back.GetHead(), CString(u"x"));
  EXPECT_TRUE(back.GetTail().IsEmpty());
}

// Messages a peer may send: each fails with the archive's exception, and
// nothing is allocated for a claim larger than the message.
TEST(Archive, BadMessagesThrowWithoutAllocatingWhatTheyClaim) {
  const Bytes pointRecord = {0xFF, 0xFF, 0x00, 0x00, 0x05, 0x00, 'P', 'o', 'i', 'n', 't'};
  struct Case {
    const char* what;
    Bytes bytes;
    int cause;
  };
  // The claims are built from the same escapes. The overlong string announces 0x7FFFFFFE
  // characters and brings one; the 15 bytes of FF run through the 1, 2, 4 and 8 byte lengths. In
  // "same object twice" the class is 1 and the first point 2, so the closing tag 02 00 names that
  // point again. It must be refused, because FreeAll would delete a repeated pointer twice.
  const std::vector<Case> cases = {
      {"truncated number", {0x01, 0x02}, CArchiveException::endOfFile},
      {"string longer than the message", {0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0x7F, 'a', 0},
       CArchiveException::endOfFile},
      {"string claims 2^64 - 1 bytes",
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       CArchiveException::endOfFile},
      {"list count beyond the bytes", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, CArchiveException::endOfFile},
      {"unknown class", {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x03, 0x00, 'B', 'a', 'd'}, CArchiveException::badClass},
      {"class name too long", {0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0x7F}, CArchiveException::badClass},
      {"class index never written", {0x01, 0x00, 0x05, 0x80}, CArchiveException::badIndex},
      {"object index never written", {0x01, 0x00, 0x05, 0x00}, CArchiveException::badIndex},
      {"same object twice", Cat(Cat({0x02, 0x00}, pointRecord), {1, 0, 0, 0, 0x01, 'a', 0x02, 0x00}),
       CArchiveException::badIndex},
      {"element cut short", Cat({0x01, 0x00}, pointRecord), CArchiveException::endOfFile},
  };
  for (const Case& c : cases) {
    CObList list;
    // Starts afresh for each case, so an earlier maximum cannot spill over.
    t_largest = 0;
    t_tracking = true;
    try {
      Loaded(c.bytes, [&](CArchive& ar) {
        // The label chooses what is loaded: this exact name reads a number, names beginning with
        // "string" read a text, and the rest read a list. Renaming a case can change what it
        // tests.
        if (c.what == std::string("truncated number") ) {
          INT32 value;
          ar >> value;
        } else if (std::string(c.what).rfind("string", 0) == 0) {
          CString text;
          ar >> text;
        } else {
          list.Serialize(ar);
        }
      });
      t_tracking = false;
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const CArchiveException& e) {
      // Tracking ends before the checks, whose own messages may allocate.
      t_tracking = false;
      EXPECT_EQ(e.m_cause, c.cause) << c.what;
    }
    // 4096 is also the buffer size Loaded gives the archive, so ordinary buffering stays within
    // the limit.
    EXPECT_LE(t_largest, 4096u) << c.what << ": allocated for a claim";
    // Elements loaded before the exception may already be in the list.
    FreeAll(list);
  }
}

TEST(Archive, SchemasAndDirectionsAreChecked) {
  // A fixed schema must match; a versionable one accepts another number.
  const Bytes fixedWrongSchema = {0x01, 0x00, 0xFF, 0xFF, 0x03, 0x00, 0x05, 0x00, 'F', 'i', 'x', 'e', 'd', 0x07};
  CObList list;
  try {
    Loaded(fixedWrongSchema, [&](CArchive& ar) { list.Serialize(ar); });
    ADD_FAILURE() << "schema 3 read as schema 2";
  } catch (const CArchiveException& e) {
    EXPECT_EQ(e.m_cause, CArchiveException::badSchema);
  }
  // The next load uses the same list and expects exactly one element, so it has to start empty.
  FreeAll(list);
  // Schema 4 against the class's 0, then x = 9 and an empty narrow string.
  const Bytes pointOtherSchema = {0x01, 0x00, 0xFF, 0xFF, 0x04, 0x00, 0x05, 0x00, 'P', 'o', 'i', 'n', 't',
                                  0x09, 0x00, 0x00, 0x00, 0x00};
  Loaded(pointOtherSchema, [&](CArchive& ar) { list.Serialize(ar); });
  ASSERT_EQ(list.GetCount(), 1);
  EXPECT_EQ(static_cast<Point*>(list.GetHead())->x, 9);
  FreeAll(list);

  // Declared before both archives, so it outlives them.
  CMemFile file;
  CArchive loading(&file, CArchive::load);
  EXPECT_THROW(loading << INT32(1), CArchiveException);
  CArchive storing(&file, CArchive::store);
  INT32 value;
  EXPECT_THROW(storing >> value, CArchiveException);
}

TEST(MemFile, GrowsInStepsDetachesAndWrapsBytesReadOnly) {
  CMemFile file(1024);
  const Bytes data(1500, 0x5A);
  // 1500 bytes exceed one step of 1024, so the buffer has to grow during the write.
  file.Write(data.data(), static_cast<UINT>(data.size()));
  EXPECT_EQ(file.GetLength(), 1500u);
  // Detach passes the buffer to the caller, who releases it with free; the file is left empty.
  BYTE* detached = file.Detach();
  EXPECT_EQ(detached[1499], 0x5A);
  std::free(detached);
  EXPECT_EQ(file.GetLength(), 0u);

  BYTE wrapped[3] = {1, 2, 3};
  CMemFile reader(wrapped, 3);
  BYTE out[4] = {};
  // Asking for 4 of 3 bytes gives a short count, not an exception.
  EXPECT_EQ(reader.Read(out, 4), 3u);
  EXPECT_EQ(out[2], 3);
  EXPECT_THROW(reader.Write(out, 1), CArchiveException) << "wrapped bytes are read-only";
}

}  // namespace
