// Paths of the served local folder: a request never leaves it.
#include <gtest/gtest.h>

#include "Platform/Text/CodePage.h"
#include "Platform/WebView/VirtualHost.h"

using Platform::WebView::MapVirtualHostPath;

TEST(VirtualHost, MapsPathsBelowTheFolderAndRefusesEveryWayOut) {
  const std::u16string folder = u"C:\\app\\LoginRes";
  struct Case {
    const char* path;
    const char* file;  // null: refused
  };
  // Percent signs are decoded before the check, so %2e%2e counts as "..", and a separator, a zero
  // or a cut-off escape refuses the path. Even the doubly encoded %252e%252e is refused. Repeated
  // slashes fold into one, and three dots are a plain name.
  const Case cases[] = {
      {"/index.html", "C:\\app\\LoginRes\\index.html"},
      {"/pages/first%20page.html", "C:\\app\\LoginRes\\pages\\first page.html"},
      {"//pages///a.js", "C:\\app\\LoginRes\\pages\\a.js"},
      {"/a/.../b", "C:\\app\\LoginRes\\a\\...\\b"},
      {"/../secret", nullptr},
      {"/a/../../secret", nullptr},
      {"/./a", nullptr},
      {"/%2e%2e/secret", nullptr},
      {"/%2E./secret", nullptr},
      {"/.%2e/secret", nullptr},
      {"/%252e%252e/secret", nullptr},
      {"/a%2f..%2fsecret", nullptr},
      {"/a%5c..%5csecret", nullptr},
      {"/..\\secret", nullptr},
      {"/C:%5csecret", nullptr},
      {"/a%00.html", nullptr},
      {"/a%2", nullptr},
      {"/a%zz", nullptr},
      {"/", nullptr},
      {"", nullptr},
      {"relative", nullptr},
  };
  for (const Case& c : cases) {
    const auto file = MapVirtualHostPath(folder, c.path);
    if (c.file) {
      // ASSERT, because the next line reads the value: a path refused by mistake ends the test
      // here instead of reading an empty optional.
      ASSERT_TRUE(file) << c.path;
      EXPECT_EQ(Platform::Utf16ToUtf8(*file), c.file) << c.path;
    } else {
      EXPECT_FALSE(file) << c.path << " -> " << (file ? Platform::Utf16ToUtf8(*file) : "");
    }
  }
}
