/*
 * Checks GetPrivateProfileStringW and WritePrivateProfileStringW against real INI files in a
 * temporary folder. The fixture writes a file as raw bytes, hands its Windows-style path to the
 * call and compares the answer, or the file's bytes after a write. The parameterised tests run
 * once with narrow text and once with UTF-16LE, and both must give the same results. A derived
 * fixture without parameters covers file creation, failures, permissions and file identity.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Ini/Profile.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "testsupport/TempDir.h"

namespace fs = std::filesystem;

namespace {

// Writes the FF FE byte order mark, then each unit low byte first: U+4E2D becomes 2D 4E.
std::string Utf16Le(const std::u16string& text) {
  std::string out("\xFF\xFE", 2);
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

enum class Form { Ansi, Utf16 };

// The Ansi form is encoded as UTF-8, so U+00E9 goes into the file as C3 A9 and the tests expect it
// to be read back as that one character.
std::string Encode(const std::u16string& text, Form form) {
  return form == Form::Utf16 ? Utf16Le(text) : Platform::Utf16ToUtf8(text);
}

class ProfileTest : public ::testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    m_tempDir = std::make_unique<testsupport::TempDir>("kd-ini");
    ASSERT_FALSE(m_tempDir->Path().empty());
    m_root = m_tempDir->Path();
    setenv("HOME", m_root.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(m_root); }

  // The Windows form of a file in the test folder.
  std::u16string Win(const std::string& name) const {
    // /tmp/x/app.ini becomes C:\tmp\x\app.ini; the drive is simply put in front of the Unix path.
    std::u16string path = u"C:" + Platform::Utf8ToUtf16((m_root / name).string());
    for (char16_t& c : path)
      if (c == u'/') c = u'\\';
    return path;
  }
  void Put(const std::string& name, const std::string& bytes) {
    // The unnamed stream is destroyed at the end of the statement, which closes the file before a
    // profile call opens it.
    std::ofstream(m_root / name, std::ios::binary) << bytes;
  }
  std::string Get(const std::string& name) {
    std::ifstream in(m_root / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::u16string Read(const std::u16string& file, const char16_t* section, const char16_t* key,
                             const char16_t* def = u"<default>", DWORD size = 1024) {
    // One unit more than the call is told about, so that buffer[n] below stays in range even for n
    // == size. The '#' fill makes a missing terminator show.
    std::vector<char16_t> buffer(size + 1, u'#');
    DWORD n = GetPrivateProfileStringW(section, key, def, buffer.data(), size, file.c_str());
    EXPECT_EQ(buffer[n], u'\0');
    return std::u16string(buffer.data(), n);
  }
  static std::vector<std::u16string> List(const std::u16string& file, const char16_t* section, DWORD size = 1024) {
    std::vector<char16_t> buffer(size, u'#');
    DWORD n = GetPrivateProfileStringW(section, nullptr, u"", buffer.data(), size, file.c_str());
    std::vector<std::u16string> names;
    // For LOG, dev and Log the buffer holds each name with its NUL and one further NUL, and n is
    // 12: i runs 0, 4, 8 and stops at 12.
    for (DWORD i = 0; i < n;) {
      std::u16string name(buffer.data() + i);
      i += static_cast<DWORD>(name.size()) + 1;
      names.push_back(name);
    }
    return names;
  }

  std::unique_ptr<testsupport::TempDir> m_tempDir;
  fs::path m_root;
};

// Sets up one rule per line or so: text before a section, blanks around names and values, matching
// and mismatched quotes, an empty value, a commented key, and a key and a section that occur
// twice.
const std::u16string kSample =
    u"; switches\r\n"
    u"orphan=before any section\r\n"
    u"[LOG]\r\n"
    u"  FILE = Y \r\n"
    u"VIEW=N\r\n"
    u"Quoted = \"  spaced  \"\r\n"
    u"Single='x'\r\n"
    u"Mixed=\"a'\r\n"
    u"Empty=\r\n"
    u";Hidden=1\r\n"
    u"Text=caf\u00E9 \u4E2D\r\n"
    u"[ dev ]\r\n"
    u"Key=first\r\n"
    u"key=second\r\n"
    u"[Log]\r\n"
    u"Extra=in a second section of the same name\r\n";

TEST_P(ProfileTest, ReadsWithTheWindowsRules) {
  Put("app.ini", Encode(kSample, GetParam()));
  std::u16string file = Win("app.ini");
  struct Case {
    const char16_t* section;
    const char16_t* key;
    const char16_t* def;
    std::u16string expected;
  };
  // Names match without regard to case or outer blanks. One matching pair of quotes is removed, a
  // mismatched pair stays. A key with an empty value beats the default, the first of two equal
  // keys wins, and the second [Log] is not searched. A default loses its trailing blanks, and a
  // null one gives empty text.
  const Case cases[] = {
      {u"LOG", u"FILE", u"", u"Y"},
      {u"log", u"file", u"", u"Y"},
      {u" Log ", u" View", u"", u"N"},
      {u"LOG", u"Quoted", u"", u"  spaced  "},
      {u"LOG", u"Single", u"", u"x"},
      {u"LOG", u"Mixed", u"", u"\"a'"},
      {u"LOG", u"Empty", u"dflt", u""},
      {u"LOG", u";Hidden", u"dflt", u"dflt"},
      {u"LOG", u"Text", u"", u"caf\u00E9 \u4E2D"},
      {u"dev", u"KEY", u"", u"first"},
      {u"LOG", u"Extra", u"dflt", u"dflt"},
      {u"LOG", u"orphan", u"dflt", u"dflt"},
      {u"None", u"FILE", u"dflt  ", u"dflt"},
      {u"LOG", u"None", nullptr, u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Read(file, c.section, c.key, c.def), c.expected)
        << Platform::Utf16ToUtf8(c.section) << "/" << Platform::Utf16ToUtf8(c.key);
  }
  EXPECT_EQ(Read(Win("missing.ini"), u"LOG", u"FILE", u"dflt"), u"dflt");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_P(ProfileTest, ListsSectionsAndKeys) {
  Put("app.ini", Encode(kSample, GetParam()));
  std::u16string file = Win("app.ini");
  EXPECT_EQ(List(file, nullptr), (std::vector<std::u16string>{u"LOG", u"dev", u"Log"}));
  EXPECT_EQ(List(file, u"log"), (std::vector<std::u16string>{u"FILE", u"VIEW", u"Quoted", u"Single", u"Mixed",
                                                              u"Empty", u"Text"}));
  // Cut short: two NULs at the end, size - 2 characters.
  char16_t small[7];
  // The full list needs 13 units. With 7, the text may take 5, which gives LOG, its NUL and the d
  // of dev, followed by the two closing NULs.
  EXPECT_EQ(GetPrivateProfileStringW(nullptr, nullptr, u"", small, 7, file.c_str()), 5u);
  EXPECT_EQ(std::u16string(small, 7), std::u16string(u"LOG\0d\0\0", 7));
  // A name that fills the buffer up to its last character: the next name
  // gets no room at all, and nothing past the buffer is written.
  for (DWORD size : {5u, 6u}) {
    // With size 5 the room for text is 3, just LOG; with 6 it is 4, LOG and its NUL, so three NULs
    // stand in a row. The '#' units left over show where writing stopped.
    std::u16string guarded(12, u'#');
    EXPECT_EQ(GetPrivateProfileStringW(nullptr, nullptr, u"", guarded.data(), size, file.c_str()), size - 2) << size;
    EXPECT_EQ(guarded, std::u16string(u"LOG\0\0", 5) + (size == 6 ? std::u16string(1, u'\0') : u"") +
                           std::u16string(12 - size, u'#'))
        << size;
  }
}

TEST_P(ProfileTest, LongValuesAreCutToTheBuffer) {
  std::u16string big(2000, u'v');
  Put("big.ini", Encode(u"[S]\r\nK=" + big + u"\r\n", GetParam()));
  std::u16string got = Read(Win("big.ini"), u"S", u"K");
  EXPECT_EQ(got.size(), 1023u);
  EXPECT_EQ(got, big.substr(0, 1023));
}

TEST_P(ProfileTest, WritesKeepTheFormAndTheOtherLines) {
  const std::u16string before =
      u"[A]\r\n"
      u"One=1\r\n"
      u"\r\n"
      u"[B]\n"  // a line ending of the other kind stays as it is
      u"Two=2\r\n";
  Put("w.ini", Encode(before, GetParam()));
  std::u16string file = Win("w.ini");
  EXPECT_TRUE(WritePrivateProfileStringW(u"a", u"ONE", u"one", file.c_str()));       // replace, key text kept
  EXPECT_TRUE(WritePrivateProfileStringW(u"A", u"New", u"n\u00E9w", file.c_str()));  // after the last key
  EXPECT_TRUE(WritePrivateProfileStringW(u"C", u"Three", u"NULL", file.c_str()));     // new section; "NULL" is text
  // Compares the whole file, so the byte order mark, the lone LF after [B] and the blank line that
  // closes [A] are checked too.
  EXPECT_EQ(Get("w.ini"), Encode(u"[A]\r\n"
                                 u"One=one\r\n"
                                 u"New=n\u00E9w\r\n"
                                 u"\r\n"
                                 u"[B]\n"
                                 u"Two=2\r\n"
                                 u"[C]\r\n"
                                 u"Three=NULL\r\n",
                                 GetParam()));

  EXPECT_TRUE(WritePrivateProfileStringW(u"A", u"one", nullptr, file.c_str()));  // null value: the key goes
  EXPECT_TRUE(WritePrivateProfileStringW(u"b", nullptr, nullptr, file.c_str()));  // null key: the section goes
  EXPECT_EQ(Get("w.ini"), Encode(u"[A]\r\n"
                                 u"New=n\u00E9w\r\n"
                                 u"\r\n"
                                 u"[C]\r\n"
                                 u"Three=NULL\r\n",
                                 GetParam()));
  EXPECT_EQ(Read(file, u"C", u"Three"), u"NULL");
}

INSTANTIATE_TEST_SUITE_P(Forms, ProfileTest, ::testing::Values(Form::Ansi, Form::Utf16),
                         [](const auto& info) { return info.param == Form::Ansi ? "Ansi" : "Utf16Le"; });

// A separate suite lets TEST_F reuse the helpers. No parameter exists here, so its tests can't
// call GetParam.
class ProfileFileTest : public ProfileTest {};

TEST_F(ProfileFileTest, NewFilesAndFailures) {
  std::u16string file = Win("new.ini");
  EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"k", nullptr, file.c_str()));  // deleting makes no file
  EXPECT_FALSE(fs::exists(m_root / "new.ini"));
  EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"v", file.c_str()));
  EXPECT_EQ(Get("new.ini"), "[S]\r\nk=v\r\n");
  EXPECT_TRUE(WritePrivateProfileStringW(u"S", u"k2", u"v2", file.c_str()));
  EXPECT_EQ(Get("new.ini"), "[S]\r\nk=v\r\nk2=v2\r\n");

  EXPECT_FALSE(WritePrivateProfileStringW(u"S", u"k", u"v", Win("nofolder/x.ini").c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_FALSE(WritePrivateProfileStringW(nullptr, u"k", u"v", file.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // A file without a final line end, and its permissions, survive a write.
  Put("tail.ini", "[S]\nk=v");
  chmod((m_root / "tail.ini").c_str(), 0640);
  EXPECT_TRUE(WritePrivateProfileStringW(u"T", u"x", u"y", Win("tail.ini").c_str()));
  // The open last line gets its line end first, or [T] would run on behind v; the added lines use
  // LF like the rest of the file.
  EXPECT_EQ(Get("tail.ini"), "[S]\nk=v\n[T]\nx=y\n");
  struct stat st;
  ASSERT_EQ(stat((m_root / "tail.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The file stays the same file (callers key on its creation time), and no
  // other file appears beside it.
  const ino_t inode = st.st_ino;
  EXPECT_TRUE(WritePrivateProfileStringW(u"T", u"x", u"shorter", Win("tail.ini").c_str()));
  // The content gets shorter here, so an update in place has to cut off the old tail.
  EXPECT_TRUE(WritePrivateProfileStringW(u"T", nullptr, nullptr, Win("tail.ini").c_str()));
  EXPECT_EQ(Get("tail.ini"), "[S]\nk=v\n");
  ASSERT_EQ(stat((m_root / "tail.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(m_root)) ++entries;
  // new.ini and tail.ini; a leftover temporary file or a folder made for nofolder/x.ini would
  // raise the count.
  EXPECT_EQ(entries, 2);
}

}  // namespace
