// Copies through the shell's file operation object: a folder with its
// contents under its own or a new name, files replaced, links copied as
// links and never followed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Platform/Shell/Com.h"
#include "Platform/Shell/FileOperation.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"
#include "testsupport/TempDir.h"

namespace {

// The caller owns the item and must release it. A failed EXPECT does not stop the test, so the
// result can be null then.
IShellItem* Item(const std::string& native) {
  IShellItem* item = nullptr;
  const std::u16string path = Platform::FromNativePath(native);
  EXPECT_EQ(SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem, reinterpret_cast<void**>(&item)), S_OK)
      << native;
  return item;
}

// Runs one copy from creation to result. CopyItem takes the request and PerformOperations carries
// it out, so an error from either comes back through the same value.
HRESULT Copy(const std::string& source, const std::string& folder, const char16_t* newName = nullptr) {
  IFileOperation* op = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_IFileOperation, reinterpret_cast<void**>(&op)),
            S_OK);
  IShellItem* from = Item(source);
  IShellItem* to = Item(folder);
  HRESULT hr = op->CopyItem(from, to, newName, nullptr);
  // A copy refused by CopyItem is not run, and its error is kept.
  if (SUCCEEDED(hr)) hr = op->PerformOperations();
  from->Release();
  to->Release();
  op->Release();
  return hr;
}

TEST(FileOperationCopy, AFolderArrivesWholeWithItsLinksAsLinks) {
  testsupport::TempDir dir("copy-item");
  const std::string src = dir.File("Logs");
  std::filesystem::create_directories(src + "/sub");
  testsupport::WriteFile(src + "/a.log", "a");
  testsupport::WriteFile(src + "/sub/b.txt", "b");
  testsupport::WriteFile(dir.File("secret"), "outside");
  ASSERT_EQ(::symlink(dir.File("secret").c_str(), (src + "/link").c_str()), 0);
  // Points at the folder that holds both source and target, so a copy that followed it would walk
  // into its own output.
  ASSERT_EQ(::symlink(dir.Path().c_str(), (src + "/uplink").c_str()), 0);
  std::filesystem::create_directories(dir.File("work"));
  // The target folder exists beforehand with a longer file, so the copy must merge into it, and a
  // file overwritten without being cut would not read as "a".
  testsupport::WriteFile(dir.File("work/Logs/a.log"), "older and longer");

  ASSERT_EQ(Copy(src, dir.File("work")), S_OK);
  EXPECT_EQ(testsupport::ReadFile(dir.File("work/Logs/a.log")), "a") << "an existing file is replaced";
  EXPECT_EQ(testsupport::ReadFile(dir.File("work/Logs/sub/b.txt")), "b");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("work/Logs/link")));
  // The link keeps its absolute target, outside the copied folder.
  EXPECT_EQ(std::filesystem::read_symlink(dir.File("work/Logs/link")), dir.File("secret"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("work/Logs/uplink"))) << "a linked folder is not walked";

  // The new name replaces "sub", so b.txt lies directly under Renamed.
  ASSERT_EQ(Copy(src + "/sub", dir.File("work"), u"Renamed"), S_OK);
  EXPECT_EQ(testsupport::ReadFile(dir.File("work/Renamed/b.txt")), "b");
}

TEST(FileOperationCopy, BadNamesAndVanishedSourcesFail) {
  testsupport::TempDir dir("copy-item");
  testsupport::WriteFile(dir.File("a.txt"), "a");
  std::filesystem::create_directories(dir.File("to"));
  // A null name keeps the source's name, whereas an empty one is refused, like ".." and a name
  // with a separator, before the operation is run.
  for (const char16_t* name : {u"", u"..", u"a/b"}) {
    IFileOperation* op = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_IFileOperation, reinterpret_cast<void**>(&op)),
              S_OK);
    IShellItem* from = Item(dir.File("a.txt"));
    IShellItem* to = Item(dir.File("to"));
    EXPECT_EQ(op->CopyItem(from, to, name, nullptr), E_INVALIDARG);
    from->Release();
    to->Release();
    op->Release();
  }
  // A folder that went away before the operation ran fails it.
  std::filesystem::create_directories(dir.File("gone"));
  IFileOperation* op = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_IFileOperation, reinterpret_cast<void**>(&op)),
            S_OK);
  IShellItem* from = Item(dir.File("gone"));
  IShellItem* to = Item(dir.File("to"));
  // The folder is still there, so the request is accepted; its removal on the next line must then
  // surface from PerformOperations.
  ASSERT_EQ(op->CopyItem(from, to, nullptr, nullptr), S_OK);
  std::filesystem::remove(dir.File("gone"));
  EXPECT_EQ(op->PerformOperations(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  from->Release();
  to->Release();
  op->Release();
}

}  // namespace
