/*
 * Answers message boxes without showing them. MessageBoxW works out the default button, lets the
 * front of the scripted queue override it, then records and logs the box. The queue and the record
 * are shared by all threads under one mutex.
 */
#include "Platform/Dialog/MessageBox.h"

#include <algorithm>
#include <deque>
#include <string>
#include <mutex>

#include "Platform/Text/CodePage.h"
#include "Platform/Window/UiLog.h"

namespace {

std::mutex g_mutex;
std::deque<int> g_answers;
std::vector<Platform::Headless::MessageBoxShown> g_shown;

// The buttons of a type, left to right.
std::vector<int> Buttons(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
  }
}

}  // namespace

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  const std::vector<int> buttons = Buttons(type);
  // The index is clamped to the last button: MB_YESNO with MB_DEFBUTTON3 gives min(2, 1) = 1, so
  // IDNO.
  const std::size_t defIndex = std::min<std::size_t>((type & MB_DEFMASK) >> 8, buttons.size() - 1);
  int answer = buttons[defIndex];
  std::lock_guard lock(g_mutex);
  if (!g_answers.empty()) {
    // A scripted answer is taken as it is, even when the type has no such button.
    answer = g_answers.front();
    g_answers.pop_front();
  }
  const std::u16string body = text ? text : u"";
  const std::u16string title = caption ? caption : u"Error";
  g_shown.push_back({owner, body, title, type, answer});
  Platform::WriteUiLog(u"message box \"" + title + u"\": \"" + body + u"\" answered " +
                       Platform::Utf8ToUtf16(std::to_string(answer)));
  return answer;
}

namespace Platform::Headless {

void ScriptMessageBoxAnswers(std::vector<int> answers) {
  std::lock_guard lock(g_mutex);
  // Replaces answers still waiting instead of adding to them.
  g_answers.assign(answers.begin(), answers.end());
}

std::vector<MessageBoxShown> TakeMessageBoxes() {
  std::lock_guard lock(g_mutex);
  std::vector<MessageBoxShown> out;
  // Swapping empties the record, so each box is handed out once.
  out.swap(g_shown);
  return out;
}

}  // namespace Platform::Headless
