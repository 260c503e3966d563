/*
 * Repeats the ask and check cycle of a picker over a replaceable source. The installed source is
 * one process-wide function behind a mutex, and the switch for the built-in window is an atomic
 * flag. Whichever of the two answers, a choice must pass the kind check before the caller's accept
 * sees it.
 */
#include "Platform/Controls/Picker.h"

#include <atomic>
#include <mutex>

#include "Platform/Controls/PickerWindow.h"
#include "Platform/Win32/File.h"
#include "Platform/Win32/FileSystem.h"

namespace Platform {

namespace {

std::mutex& Lock() {
  static std::mutex mutex;
  return mutex;
}
PickerSource& Source() {
  static PickerSource source;
  return source;
}
std::atomic<bool> g_window{false};

// A path whose attributes cannot be read is neither a file nor a folder, so it fails for both
// values of folders.
bool IsKind(const std::u16string& path, bool folders) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  return ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == folders;
}

}  // namespace

void UsePickerWindow(bool on) { g_window = on; }

std::vector<std::u16string> FileMasks(std::u16string_view patterns) {
  std::vector<std::u16string> masks;
  std::size_t at = 0;
  // For "*.htm; *.html", 13 characters long, the pieces start at 0 and 6; at then becomes 14 and
  // the loop ends. Empty pieces are dropped.
  while (at <= patterns.size()) {
    std::size_t end = patterns.find(u';', at);
    if (end == std::u16string_view::npos) end = patterns.size();
    std::u16string_view mask = patterns.substr(at, end - at);
    while (!mask.empty() && mask.front() == u' ') mask.remove_prefix(1);
    while (!mask.empty() && mask.back() == u' ') mask.remove_suffix(1);
    if (!mask.empty()) masks.emplace_back(mask);
    at = end + 1;
  }
  return masks;
}

void SetPickerSource(PickerSource source) {
  std::lock_guard lock(Lock());
  Source() = std::move(source);
}

std::optional<std::u16string> RunPicker(PickerRequest request,
                                        const std::function<bool(const std::u16string&)>& accept) {
  // Copied under the lock but called outside it, so a source may itself call SetPickerSource
  // without a deadlock.
  PickerSource source;
  {
    std::lock_guard lock(Lock());
    source = Source();
  }
  if (!source) {
    if (!g_window) return std::nullopt;
    return ShowPickerWindow(request, [&](const std::u16string& choice) {
      return IsKind(choice, request.folders) && (!accept || accept(choice));
    });
  }
  for (request.attempt = 0;; ++request.attempt) {
    std::optional<std::u16string> choice = source(request);
    if (!choice) return std::nullopt;
    // continue still runs ++request.attempt, so a missing file counts as a refusal.
    if (!IsKind(*choice, request.folders)) continue;
    if (!accept || accept(*choice)) return choice;
  }
}

}  // namespace Platform
