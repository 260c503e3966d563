/*
 * Hands a message box to the installed presenter or, without one, records it and answers its
 * default button at once. The presenter is an atomic pointer; the recorded boxes sit in a list
 * under their own mutex until they are taken.
 */
#include "Platform/Window/MessageBox.h"

#include <atomic>
#include <mutex>

namespace Platform {
namespace {

std::atomic<MessageBoxPresenter*> g_presenter{nullptr};

struct HeadlessBoxes {
  std::mutex mutex;
  std::vector<Headless::ShownMessageBox> shown;
};

HeadlessBoxes& TheHeadlessBoxes() {
  static HeadlessBoxes boxes;
  return boxes;
}

int DefaultButton(UINT type) {
  // MB_YESNO with MB_DEFBUTTON2 is 0x104: the 0x100 part selects the second button and the low
  // digit 4 the pair, so the answer is IDNO.
  const bool second = (type & 0xF00u) == MB_DEFBUTTON2;
  switch (type & 0xFu) {
    case MB_YESNO: return second ? IDNO : IDYES;
    case MB_OKCANCEL: return second ? IDCANCEL : IDOK;
    default: return IDOK;
  }
}

}  // namespace

void SetMessageBoxPresenter(MessageBoxPresenter* presenter) { g_presenter.store(presenter); }

namespace Headless {

std::vector<ShownMessageBox> TakeMessageBoxes() {
  std::lock_guard lock(TheHeadlessBoxes().mutex);
  std::vector<ShownMessageBox> shown;
  shown.swap(TheHeadlessBoxes().shown);
  return shown;
}

}  // namespace Headless
}  // namespace Platform

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  const std::u16string body = text ? text : u"";
  const std::u16string title = caption ? caption : u"";
  // Loaded once for both test and call. The list's lock is not held while the box is open.
  if (Platform::MessageBoxPresenter* presenter = Platform::g_presenter.load()) return presenter->Show(owner, body, title, type);
  std::lock_guard lock(Platform::TheHeadlessBoxes().mutex);
  Platform::TheHeadlessBoxes().shown.push_back({body, title, type});
  return Platform::DefaultButton(type);
}
