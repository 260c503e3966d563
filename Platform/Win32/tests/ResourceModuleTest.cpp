/*
 * Checks string tables that are loaded from text files of identifier=text lines through the Win32
 * resource calls. The first test follows one module from loading through lookups to its release
 * and the use of the dead handle. The second feeds files and flags that must be refused, each with
 * its own last error.
 */
#include <gtest/gtest.h>

#include "Platform/Win32/Error.h"
#include "Platform/Win32/ResourceModule.h"
#include "TempRoot.h"

using ResourceModule = TempRoot;

TEST_F(ResourceModule, LoadsTextsByIdentifier) {
  // The file mixes what the parser must accept: a byte order mark, a comment, a blank line, blanks
  // around an identifier, both line endings, escapes, and a second equals sign that belongs to the
  // text.
  WriteNative("ko.txt",
              "\xEF\xBB\xBF# language module\r\n"
              "1001=\xEB\x93\x9C\xEB\x9D\xBC\xEC\x9D\xB4\xEB\xB8\x8C\r\n"
              "\r\n"
              "  1002 =Two\\nlines\\tand a \\\\ backslash = kept\r\n"
              "1003=\r\n"
              "65535=last\n");
  HMODULE module = LoadLibraryExW(W(u"ko.txt").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  WCHAR buffer[64];
  // The result counts UTF-16 units without the terminator: four syllables give 4.
  EXPECT_EQ(LoadStringW(module, 1001, buffer, 64), 4);
  EXPECT_EQ(std::u16string(buffer), u"\uB4DC\uB77C\uC774\uBE0C");
  EXPECT_EQ(LoadStringW(module, 1002, buffer, 64), 34);
  EXPECT_EQ(std::u16string(buffer), u"Two\nlines\tand a \\ backslash = kept");
  EXPECT_EQ(LoadStringW(module, 65535, buffer, 64), 4);

  // An entry with empty text (1003) answers just like identifiers that are absent (1004 and 0).
  for (UINT id : {1003u, 1004u, 0u}) {
    SetLastError(0);
    buffer[0] = u'x';
    EXPECT_EQ(LoadStringW(module, id, buffer, 64), 0) << id;
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  }
  // Cut to the buffer, always terminated.
  EXPECT_EQ(LoadStringW(module, 1002, buffer, 4), 3);
  // A buffer of 4 holds three characters and the terminator.
  EXPECT_EQ(std::u16string(buffer), u"Two");
  EXPECT_TRUE(FreeLibrary(module));
  // The first call ended the handle, so a second release fails, and so does a lookup through it.
  EXPECT_FALSE(FreeLibrary(module));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(LoadStringW(module, 1001, buffer, 64), 0);
  EXPECT_EQ(LoadStringW(nullptr, 1001, buffer, 64), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

TEST_F(ResourceModule, RefusesWhatItCannotLoad) {
  struct Case {
    const char* content;  // null: no file
    DWORD flags;
    DWORD error;
  };
  const Case cases[] = {
      {nullptr, LOAD_LIBRARY_AS_DATAFILE, ERROR_MOD_NOT_FOUND},
      {"1=a\n", 0, ERROR_NOT_SUPPORTED},
      {"1=a\n1=b\n", LOAD_LIBRARY_AS_IMAGE_RESOURCE, ERROR_BAD_EXE_FORMAT},   // twice
      {"no equals sign\n", LOAD_LIBRARY_AS_DATAFILE, ERROR_BAD_EXE_FORMAT},
      {"65536=a\n", LOAD_LIBRARY_AS_DATAFILE, ERROR_BAD_EXE_FORMAT},
      {"-1=a\n", LOAD_LIBRARY_AS_DATAFILE, ERROR_BAD_EXE_FORMAT},
      {"1=bad \\q escape\n", LOAD_LIBRARY_AS_DATAFILE, ERROR_BAD_EXE_FORMAT},
      {"1=\xFF\xFE\n", LOAD_LIBRARY_AS_DATAFILE, ERROR_BAD_EXE_FORMAT},      // not UTF-8
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "m" + std::to_string(n++) + ".txt";
    // The first case writes nothing, so m0.txt does not exist when it is loaded.
    if (c.content) WriteNative(name, c.content);
    std::u16string path = W(std::u16string(name.begin(), name.end()));
    // Cleared so that an error left by the previous case cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryExW(path.c_str(), nullptr, c.flags), nullptr) << name;
    EXPECT_EQ(GetLastError(), c.error) << name;
  }
}
