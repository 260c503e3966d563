// Resource scripts: dialogs in dialog units and icons compiled into
// resources that the dialog manager and LoadIconW take, and the scripts'
// mistakes.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Platform/Dialog.h"
#include "Platform/Dialog/ResourceScript.h"
#include "Platform/Gdi.h"
#include "Platform/Gdi/Icons.h"
#include "Platform/Win32/Module.h"
#include "Platform/Win32/ResourceModule.h"
#include "Platform/Window.h"
#include "testsupport/TempDir.h"

namespace {

// Only the eight signature bytes, enough for the script compiler to accept the file as a PNG. They
// contain no zero byte, so streaming them as a C string writes all eight.
const char kPng[] = "\x89PNG\r\n\x1a\n";

// Takes one script the whole way: compile it, register the results, then load the icon and create
// the dialog through the ordinary Win32 calls.
TEST(ResourceScript, DialogAndIconBecomeResources) {
  testsupport::TempDir dir;
  // A real 1 x 1 PNG, so that LoadIconW can read it.
  static const unsigned char png[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00, 0x00, 0x00,
      0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF,
      0x89, 0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // compiler reads it.
  std::ofstream(dir.File("red.png"), std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);

  // The numeric style is joined to a name with "|", and the caption holds escaped quotes; both are
  // checked on the finished dialog. The icon path is relative to the folder passed to the
  // compiler.
  const std::string script =
      "# two resources\n"
      "icon 7101 red.png\n"
      "dialog 7102 10 20 200 100 \"Pretendard\" 9 WS_POPUP|0x00010000 \"확인 \\\"box\\\"\"\n"
      "  control 1 Button \"확인\" 140 80 50 14 WS_CHILD|WS_VISIBLE|BS_DEFPUSHBUTTON\n"
      "  control 1001 Static \"Latin text\" 7 7 186 10 WS_CHILD|WS_VISIBLE|SS_ENDELLIPSIS|SS_NOTIFY\n"
      "end\n";
  // Static, so the byte blocks whose addresses go to AddResource still exist after the test body
  // returns.
  static std::vector<Platform::CompiledResource> resources;
  std::string error;
  ASSERT_TRUE(Platform::CompileResourceScript(script, dir.Path(), &resources, &error)) << error;
  ASSERT_EQ(resources.size(), 2u);
  for (const Platform::CompiledResource& r : resources)
    Platform::AddResource(MAKEINTRESOURCEW(r.type), MAKEINTRESOURCEW(r.id), r.bytes.data(),
                          static_cast<DWORD>(r.bytes.size()));

  HICON icon = LoadIconW(nullptr, MAKEINTRESOURCEW(7101));
  EXPECT_NE(icon, nullptr);

  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(7102), RT_DIALOG);
  ASSERT_NE(found, nullptr);
  auto* tmpl = static_cast<LPCDLGTEMPLATEW>(LockResource(LoadResource(nullptr, found)));
  // No dialog procedure is given: everything checked below comes from the template alone.
  HWND dialog = CreateDialogIndirectParamW(nullptr, tmpl, nullptr, nullptr, 0);
  ASSERT_NE(dialog, nullptr);
  WCHAR text[64];
  GetWindowTextW(dialog, text, 64);
  EXPECT_EQ(std::u16string(text), u"확인 \"box\"");
  EXPECT_NE(GetWindowLongPtrW(dialog, GWL_STYLE) & 0x00010000, 0) << "a style given as a number";
  // Sizes in the dialog units of the template's font.
  RECT client{};
  GetClientRect(dialog, &client);
  // Mapping the script's 200 by 100 units through the dialog itself keeps font measurements out of
  // the test.
  RECT units{0, 0, 200, 100};
  MapDialogRect(dialog, &units);
  EXPECT_EQ(client.right, units.right);
  EXPECT_EQ(client.bottom, units.bottom);
  HWND label = GetDlgItem(dialog, 1001);
  ASSERT_NE(label, nullptr);
  GetWindowTextW(label, text, 64);
  EXPECT_EQ(std::u16string(text), u"Latin text");
  // Compared with both bits rather than with zero, so losing either style fails the check.
  EXPECT_EQ(GetWindowLongPtrW(label, GWL_STYLE) & (SS_ENDELLIPSIS | SS_NOTIFY), SS_ENDELLIPSIS | SS_NOTIFY);
  // IDOK is 1, the id of the script's first control.
  HWND ok = GetDlgItem(dialog, IDOK);
  ASSERT_NE(ok, nullptr);
  GetWindowTextW(ok, text, 64);
  EXPECT_EQ(std::u16string(text), u"확인");
  DestroyWindow(dialog);
}

TEST(ResourceScript, TheBuildCompilesTheTestsOwnScript) {
  // Nothing in this test registers id 7001, so it is found only if the build compiled the script
  // and put the result into the program.
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(7001), RT_DIALOG);
  ASSERT_NE(found, nullptr);
  HWND dialog = CreateDialogIndirectParamW(
      nullptr, static_cast<LPCDLGTEMPLATEW>(LockResource(LoadResource(nullptr, found))), nullptr, nullptr, 0);
  ASSERT_NE(dialog, nullptr);
  WCHAR text[64];
  GetWindowTextW(dialog, text, 64);
  EXPECT_EQ(std::u16string(text), u"빌드된 대화 상자");
  EXPECT_NE(GetDlgItem(dialog, IDOK), nullptr);
  DestroyWindow(dialog);
}

TEST(ResourceScript, StringsAndRegistrationScriptsAreTheModulesOwn) {
  HMODULE program = GetModuleHandleW(nullptr);
  WCHAR text[64];
  // LoadStringW returns the length without the terminator: three syllables, a space and three more
  // make 7. A missing string gives 0, as id 7999 shows.
  ASSERT_EQ(LoadStringW(program, 7003, text, 64), 7);
  EXPECT_EQ(std::u16string(text), u"모듈의 문자열");
  EXPECT_EQ(LoadStringW(program, 7999, text, 64), 0);
  HRSRC script = FindResourceW(program, MAKEINTRESOURCEW(7004), u"REGISTRY");
  ASSERT_NE(script, nullptr);
  // The length comes from SizeofResource, because a resource's bytes need not end in a zero.
  const std::string bytes(static_cast<const char*>(LockResource(LoadResource(program, script))),
                          SizeofResource(program, script));
  EXPECT_EQ(bytes, "HKCR\n{\n\tNoRemove CLSID\n}\n");
  // Type and id together form the key, so the same id under another type finds nothing.
  EXPECT_EQ(FindResourceW(program, MAKEINTRESOURCEW(7004), RT_DIALOG), nullptr);
}

// Runs each faulty script on its own and looks for a fragment of the error text. Fragments are
// enough because a message can carry more, such as a file name.
TEST(ResourceScript, MistakesNameTheirLine) {
  testsupport::TempDir dir;
  // Exists and can be read, but starts with a GIF signature, so it reaches the format check
  // instead of failing as unreadable.
  std::ofstream(dir.File("not-an-image.png")) << "GIF89a";
  std::ofstream(dir.File("ok.png"), std::ios::binary) << kPng;
  struct Case {
    const char* script;
    const char* error;
  };
  // The line number is that of the faulty entry: a repeated id is reported at its second use, and
  // a dialog without an end at the line that opened it. Id 0 gives the same message as a missing
  // argument, and a width of 99999 is refused, as a template's size fields hold only 16 bits.
  const Case cases[] = {
      {"sound 1 a.wav\n", "line 1: unknown entry 'sound'"},
      {"icon 1\n", "line 1: expected: icon ID FILE"},
      {"icon 1 missing.png\n", "line 1: cannot read"},
      {"icon 1 not-an-image.png\n", "neither a PNG nor an ICO"},
      {"icon 1 ok.png\nicon 1 ok.png\n", "line 2: icon 1 is given twice"},
      {"icon 0 ok.png\n", "line 1: expected: icon ID FILE"},
      {"registry 1\n", "line 1: expected: registry ID FILE"},
      {"registry 1 missing.rgs\n", "line 1: cannot read"},
      {"string 1 word\n", "line 1: expected: string ID"},
      {"string 1 \"a\"\nstring 1 \"b\"\n", "line 2: string 1 is given twice"},
      {"dialog 5 0 0 10 10 \"F\" 9 WS_POPUP \"open\n", "line 1: a text is not closed"},
      {"dialog 5 0 0 10 10 \"F\" 9 WS_NOSUCH \"c\"\nend\n", "line 1: a bad dialog"},
      {"dialog 5 0 0 10 10 \"F\" 9 WS_POPUP \"c\"\n", "line 1: the dialog has no end"},
      {"dialog 5 0 0 10 10 \"F\" 9 WS_POPUP \"c\"\ncontrol 1 Button x 0 0 1 1 0\nend\n", "line 2: a bad control"},
      {"dialog 5 0 0 99999 10 \"F\" 9 WS_POPUP \"c\"\nend\n", "line 1: a bad dialog place"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so that entries accepted from one script cannot count as duplicates in
    // the next.
    std::vector<Platform::CompiledResource> resources;
    std::string error;
    EXPECT_FALSE(Platform::CompileResourceScript(c.script, dir.Path(), &resources, &error)) << c.script;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.script << " -> " << error;
  }
}

}  // namespace
