/*
 * Checks how a command line becomes arguments and how ShellExecuteW passes such arguments to a
 * program file. The splitter is tested directly through a helper that copies its result. The
 * starts are observed through a probe program that reports the arguments it was given, and refused
 * targets are told apart by their error codes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Shell/CommandLineToArgv.h"
#include "Platform/Shell/ShellExecute.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/FormatMessage.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/ArgumentProbe.h"
#include "testsupport/TempDir.h"

namespace {

using namespace std::chrono_literals;

// Copies the strings out before the one LocalFree that releases the array. A null result fails the
// expectation but is not read, so the caller gets an empty list. The array must also end with a
// null pointer after its count entries.
std::vector<std::u16string> Split(const char16_t* line) {
  int count = -1;
  LPWSTR* argv = CommandLineToArgvW(line, &count);
  EXPECT_NE(argv, nullptr);
  std::vector<std::u16string> args;
  for (int i = 0; argv && i < count; ++i) args.emplace_back(argv[i]);
  if (argv) EXPECT_EQ(argv[count], nullptr);
  LocalFree(argv);
  return args;
}

TEST(CommandLineToArgvTest, SplitsByTheWindowsRules) {
  using Args = std::vector<std::u16string>;
  EXPECT_EQ(Split(u"C:\\tmp\\params.json"), Args{u"C:\\tmp\\params.json"});
  EXPECT_EQ(Split(u"\"C:\\Program Files\\p.json\" b"), (Args{u"C:\\Program Files\\p.json", u"b"}));
  // A backslash is plain text unless a quote follows the run: a\b stays as it is, \" gives a
  // quote, and two backslashes before a quote give one backslash while the quote still opens a
  // quoted part, so "f g" stays in one argument.
  EXPECT_EQ(Split(u"a\\b \"c\\\"d\" e\\\\\"f g\""), (Args{u"a\\b", u"c\"d", u"e\\f g"}));
  // No command line at all: the program's own path.
  Args self = Split(u"");
  ASSERT_EQ(self.size(), 1u);
  EXPECT_FALSE(self[0].empty());
}

TEST(ShellExecuteProgramTest, OpenWithParametersStartsTheProgramFileWithThem) {
  testsupport::TempDir dir("kd-shellexec");
  testsupport::ArgumentProbe probe(dir.Path(), "product prog");
  const std::u16string file = Platform::FromNativePath(probe.Program());
  HINSTANCE result = ShellExecuteW(nullptr, u"open", file.c_str(), u"nckup \"two words\"", nullptr, SW_SHOWNORMAL);
  // The handle is really a number: above 32 means started, anything lower is an error code.
  EXPECT_GT(reinterpret_cast<INT_PTR>(result), 32);
  // The program runs on its own, so its report is waited for.
  auto args = probe.NextStart(20s);
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (std::vector<std::string>{"nckup", "two words"}));

  // A missing file, or one that is no program, starts nothing.
  const std::u16string missing = Platform::FromNativePath(dir.Path() + "/missing");
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, u"open", missing.c_str(), u"nckup", nullptr, 1)),
            SE_ERR_FNF);
  testsupport::WriteFile(dir.File("data.txt"), "not a program");
  const std::u16string data = Platform::FromNativePath(dir.File("data.txt"));
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, u"open", data.c_str(), u"nckup", nullptr, 1)),
            SE_ERR_NOASSOC);
  // With parameters the target has to be a program file, so a web address is refused as well.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, u"open", u"https://example.localhost/", u"x", nullptr, 1)),
            SE_ERR_NOASSOC);
  // The one real start was taken above, so nothing more may be waiting.
  EXPECT_FALSE(probe.NextStart(0ms));
}

TEST(ShellExecuteProgramTest, OpeningAMissingFileFailsWithoutTheDesktopsOpener) {
  testsupport::TempDir dir("kd-shellexec");
  const std::u16string missing = Platform::FromNativePath(dir.Path() + "/missing.txt");
  // No parameters are given here, unlike above; the missing file still gives SE_ERR_FNF, and the
  // last error is set too.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, u"open", missing.c_str(), nullptr, nullptr, 1)), SE_ERR_FNF);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
