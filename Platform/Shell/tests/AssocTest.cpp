/*
 * Checks how a URL scheme is resolved to its program through mimeapps.list and desktop entries.
 * The fixture points the system-wide XDG folders into the test's own folder and puts an executable
 * script there; each test then writes its lists and entries and queries the scheme.
 */
#include "Platform/Shell/Assoc.h"

#include <filesystem>
#include <fstream>

#include "ShellFixture.h"

namespace fs = std::filesystem;

namespace {

class Assoc : public ShellFixture {
 protected:
  void SetUp() override {
    ShellFixture::SetUp();
    ::setenv("XDG_DATA_DIRS", (root_ + "/shared").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root_ + "/etc").c_str(), 1);
    fs::create_directories(root_ + "/bin");
    fs::create_directories(root_ + "/shared/applications");
    fs::create_directories(root_ + "/etc");
    program_ = root_ + "/bin/kd-open";
    WriteFile("bin/kd-open", "#!/bin/sh\n");
    fs::permissions(program_, fs::perms::owner_all);
  }
  // The buffer starts zeroed, so a failed query that writes nothing gives an empty string; the
  // outcome itself comes back through result.
  static std::u16string Query(ASSOCSTR what, const char16_t* scheme, HRESULT* result) {
    WCHAR buffer[260] = {};
    DWORD length = 260;
    *result = AssocQueryStringW(0, what, scheme, nullptr, buffer, &length);
    return buffer;
  }
  std::string program_;
};

}  // namespace

TEST_F(Assoc, SystemListAndDataFolderEntry) {
  WriteFile("shared/applications/kd.desktop", "[Desktop Entry]\nExec=" + program_ + " %u\n");
  WriteFile("etc/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=kd.desktop\n");
  HRESULT result = 0;
  // The executable is expected in Windows form: "/x/bin/kd-open" becomes "C:\x\bin\kd-open". The
  // command line below keeps the native path and its %u.
  std::u16string windows = u"C:" + std::u16string(program_.begin(), program_.end());
  for (char16_t& c : windows)
    if (c == u'/') c = u'\\';
  EXPECT_EQ(Query(ASSOCSTR_EXECUTABLE, u"http", &result), windows);
  EXPECT_EQ(result, S_OK);
  EXPECT_EQ(Query(ASSOCSTR_COMMAND, u"http", &result), std::u16string(program_.begin(), program_.end()) + u" %u");
  // The list names a handler for http and none for https.
  Query(ASSOCSTR_EXECUTABLE, u"https", &result);
  EXPECT_EQ(result, HRESULT_ERROR_NO_ASSOCIATION);
}

TEST_F(Assoc, TheUsersListWinsAndASmallBufferIsReported) {
  WriteFile("shared/applications/kd.desktop", "[Desktop Entry]\nExec=" + program_ + "\n");
  WriteFile("shared/applications/other.desktop", "[Desktop Entry]\nExec=/nonexistent/prog\n");
  WriteFile("etc/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=kd.desktop\n");
  WriteFile("home/.config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=other.desktop\n");
  HRESULT result = 0;
  Query(ASSOCSTR_EXECUTABLE, u"http", &result);
  EXPECT_EQ(result, HRESULT_ERROR_NO_ASSOCIATION);  // the user's handler has no program
  // Rewritten between two queries, so the next one must read the list afresh to find a program.
  WriteFile("home/.config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=kd.desktop\n");
  WCHAR small[4];
  DWORD length = 4;
  EXPECT_EQ(AssocQueryStringW(0, ASSOCSTR_EXECUTABLE, u"http", nullptr, small, &length), E_POINTER);
  EXPECT_EQ(length, program_.size() + 3);  // "C:", the path and the zero
}
