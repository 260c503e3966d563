// Message boxes. Headless (the only display here) a box is not shown: it
// is recorded, logged, and answered from a script, else with its default
// button.
#pragma once

#include <string>
#include <vector>

#include "Platform/Window/Messages.h"

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_TYPEMASK 0x0000000Fu
#define MB_ICONHAND 0x00000010u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFMASK 0x00000F00u
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

namespace Platform::Headless {

struct MessageBoxShown {
  HWND owner;
  std::u16string text;
  std::u16string caption;
  UINT type;
  int answer;
};

// The answers of the next boxes, in order (any thread).
void ScriptMessageBoxAnswers(std::vector<int> answers);
// The boxes since the last call, oldest first.
std::vector<MessageBoxShown> TakeMessageBoxes();

}  // namespace Platform::Headless
