/*
 * Sets TMPDIR to usable and unusable values in turn and checks which parent folder a new TempDir
 * gets, that the folder exists, and that it is gone once the object is destroyed. The folders
 * tried out lie in a TempDir of their own.
 */
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "testsupport/ScopedEnv.h"

namespace testsupport {
namespace {

// Where a test's folder goes for each form of TMPDIR.
TEST(TempDir, LiesUnderTmpdirWhereItIsAUsableFolderElseUnderTmp) {
  TempDir base("kd-tempdir-base");
  ASSERT_FALSE(base.Path().empty());
  // A TempDir has mode 0700, which would make it unusable as TMPDIR; 0711 lets other users pass
  // through, so the first two cases can expect it as the parent.
  ASSERT_EQ(::chmod(base.Path().c_str(), 0711), 0);
  const std::string closed = base.File("private");
  ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
  struct Case {
    const char* what;
    std::optional<std::string> tmpdir;  // unset when empty
    std::string parent;
  } cases[] = {
      {"a folder", base.Path(), base.Path()},
      {"a folder with a trailing slash", base.Path() + "//", base.Path()},
      {"unset", std::nullopt, "/tmp"},
      {"empty", std::string(), "/tmp"},
      {"relative", std::string("tmp"), "/tmp"},
      {"missing", base.Path() + "/missing", "/tmp"},
      {"a file", base.File("file"), "/tmp"},
      // Programs the tests run as another user could not reach into it.
      {"a private folder", closed, "/tmp"},
  };
  // The table only holds the path; the file must exist before the loop, or this case would merely
  // repeat "missing".
  ASSERT_TRUE(WriteFile(base.File("file"), "x"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv env("TMPDIR", c.tmpdir ? c.tmpdir->c_str() : nullptr);
    std::string path;
    {
      TempDir dir("kd-tempdir-case");
      path = dir.Path();
      ASSERT_FALSE(path.empty());
      EXPECT_EQ(std::filesystem::path(path).parent_path().string(), c.parent);
      EXPECT_TRUE(std::filesystem::is_directory(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "removed with its object";
  }
}

}  // namespace
}  // namespace testsupport
