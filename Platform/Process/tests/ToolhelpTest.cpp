// The process list and process handles over /proc: parents, program paths,
// and the program file a process runs, pinned against replacement.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Platform/Process/Toolhelp.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/Child.h"
#include "testsupport/TempDir.h"

namespace {

std::string SelfExe() { return std::filesystem::read_symlink("/proc/self/exe"); }

TEST(Toolhelp, TheSnapshotNamesThisProcessAndItsParent) {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
  PROCESSENTRY32W entry{};
  // The size must be set before the first call, as the Win32 interface uses it to tell the version
  // of the structure.
  entry.dwSize = sizeof entry;
  bool found = false;
  // The loop goes on after the match instead of stopping, because the check of ERROR_NO_MORE_FILES
  // below needs the list to be read to its end.
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID != static_cast<DWORD>(::getpid())) continue;
    found = true;
    EXPECT_EQ(entry.th32ParentProcessID, static_cast<DWORD>(::getppid()));
  }
  EXPECT_TRUE(found);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  CloseHandle(snapshot);
  // A snapshot that asks for nothing is refused, and with INVALID_HANDLE_VALUE, not null.
  EXPECT_EQ(CreateToolhelp32Snapshot(0, 0), INVALID_HANDLE_VALUE);
}

TEST(Toolhelp, AnOpenedProcessGivesItsProgramUntilItEnds) {
  const HANDLE self = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, GetCurrentProcessId());
  ASSERT_NE(self, nullptr);
  WCHAR path[260];
  const DWORD n = GetModuleFileNameExW(self, nullptr, path, 260);
  // The returned length does not count the terminator, so the string is built from exactly n
  // characters.
  EXPECT_EQ(std::u16string(path, n), Platform::FromNativePath(SelfExe()));
  const HANDLE image = Platform::OpenProcessImage(self);
  ASSERT_NE(image, INVALID_HANDLE_VALUE);
  char head[4] = {};
  DWORD read = 0;
  EXPECT_TRUE(ReadFile(image, head, 4, &read, nullptr));
  // The literal is in two pieces because 'E' is a hex digit and would otherwise be read as part of
  // the escape.
  EXPECT_EQ(std::string(head, 4), "\x7f" "ELF");
  CloseHandle(image);
  CloseHandle(self);

  testsupport::Child child;
  ASSERT_TRUE(child.Start({.argv = {"sleep", "30"}})) << child.Describe();
  // Opened while the child still runs, so the later failures come from its end and not from the
  // open.
  const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(child.Pid()));
  ASSERT_NE(process, nullptr);
  child.Stop();
  EXPECT_EQ(GetModuleFileNameExW(process, nullptr, path, 260), 0u) << "the process has ended";
  EXPECT_EQ(Platform::OpenProcessImage(process), INVALID_HANDLE_VALUE);
  CloseHandle(process);
  // Once the child has been stopped, its number opens nothing any more.
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(child.Pid())), nullptr);
}

TEST(Toolhelp, AProgramFileReplacedSinceTheStartIsNotHandedOut) {
  testsupport::TempDir dir("toolhelp");
  const std::string program = dir.File("sleeper");
  // A private copy, so the test can replace the program file without touching the system's.
  std::filesystem::copy_file("/bin/sleep", program);
  testsupport::Child child;
  ASSERT_TRUE(child.Start({.argv = {program, "30"}})) << child.Describe();
  const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(child.Pid()));
  ASSERT_NE(process, nullptr);
  // The new file is written beside the old one and renamed over it. The path then names a
  // different file, while the process goes on running the old one. Linux refuses to write into a
  // program file that is being run, so overwriting it in place would not work.
  std::filesystem::copy_file("/bin/true", program + ".new");
  std::filesystem::rename(program + ".new", program);
  EXPECT_EQ(Platform::OpenProcessImage(process), INVALID_HANDLE_VALUE);
  CloseHandle(process);
}

}  // namespace
