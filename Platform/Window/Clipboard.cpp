/*
 * Holds one clipboard session for the process in global memory blocks, with a function pointer on
 * either side to fill it and to pass it on. Opening records the calling thread, asks the source
 * and turns its answer into blocks; emptying or setting marks the session written, and closing a
 * written session sends its text to the sink. One lock guards the session, but it is let go around
 * the source and sink calls, when the recorded thread id alone keeps other threads out. Getting,
 * setting and emptying must come between open and close on the same thread.
 */
#include "Platform/Window/Clipboard.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "Platform/Sync/ThreadId.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/GlobalMemory.h"

namespace {

struct Clipboard {
  std::mutex lock;
  DWORD openedBy = 0;  // the thread that has it open, 0 for none
  HGLOBAL text = nullptr;
  HGLOBAL files = nullptr;
  bool written = false;  // emptied or set since it was opened
};

// Allocated once and not deleted, so a call made during static destruction at exit still finds a
// live object.
Clipboard& TheClipboard() {
  static Clipboard* clipboard = new Clipboard;
  return *clipboard;
}

// The process's own clipboard, without a display.
std::mutex g_ownLock;
Platform::ClipboardContents& OwnContents() {
  static auto* contents = new Platform::ClipboardContents;
  return *contents;
}
Platform::ClipboardContents ReadOwn() {
  std::lock_guard guard(g_ownLock);
  return OwnContents();
}
void WriteOwn(const Platform::ClipboardContents& contents) {
  std::lock_guard guard(g_ownLock);
  OwnContents() = contents;
}

std::atomic<Platform::ClipboardSource> g_source{&ReadOwn};
std::atomic<Platform::ClipboardSink> g_sink{&WriteOwn};

// The caller owns the block; null means the allocation failed. GMEM_MOVEABLE yields a handle
// rather than an address, hence the lock and unlock around the copy.
HGLOBAL Block(const void* bytes, size_t size) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!block) return nullptr;
  std::memcpy(GlobalLock(block), bytes, size);
  GlobalUnlock(block);
  return block;
}

// The + 1 takes in the NUL that c_str() guarantees: "abc" makes a block of 8 bytes.
HGLOBAL TextBlock(const std::u16string& text) { return Block(text.c_str(), (text.size() + 1) * sizeof(char16_t)); }

// Two files "a" and "b" become a, NUL, b, NUL, NUL: five units, or 10 bytes, straight after the
// header, whose pFiles is therefore its own size.
HGLOBAL DropBlock(const std::vector<std::u16string>& files) {
  std::u16string names;
  for (const std::u16string& file : files) {
    names += file;
    names += u'\0';
  }
  names += u'\0';
  std::vector<unsigned char> bytes(sizeof(DROPFILES) + names.size() * sizeof(char16_t));
  DROPFILES header{sizeof(DROPFILES), {0, 0}, FALSE, TRUE};
  std::memcpy(bytes.data(), &header, sizeof header);
  std::memcpy(bytes.data() + sizeof header, names.data(), names.size() * sizeof(char16_t));
  return Block(bytes.data(), bytes.size());
}

// The text of a CF_UNICODETEXT block, up to its NUL or its end.
std::u16string BlockText(HGLOBAL block) {
  // GlobalSize can be more than was asked for, so the text is cut at its first NUL afterwards.
  const SIZE_T units = GlobalSize(block) / sizeof(char16_t);
  const auto* chars = static_cast<const char16_t*>(GlobalLock(block));
  if (!chars) return {};
  std::u16string text(chars, units);
  GlobalUnlock(block);
  const std::size_t end = text.find(u'\0');
  if (end != std::u16string::npos) text.resize(end);
  return text;
}

// Takes the handle by reference and clears it, so that a second release does nothing.
void Release(HGLOBAL& block) {
  if (block) GlobalFree(block);
  block = nullptr;
}

}  // namespace

namespace Platform {
void SetClipboardSource(ClipboardSource source) { g_source = source ? source : &ReadOwn; }
void SetClipboardSink(ClipboardSink sink) { g_sink = sink ? sink : &WriteOwn; }
}  // namespace Platform

BOOL OpenClipboard(HWND) {
  Clipboard& clipboard = TheClipboard();
  {
    std::lock_guard guard(clipboard.lock);
    if (clipboard.openedBy && clipboard.openedBy != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // Claimed before the lock is let go, so that other threads are refused while the source is
    // being asked.
    clipboard.openedBy = GetCurrentThreadId();
  }
  // Asked without the lock: the display may take a while to answer.
  Platform::ClipboardContents contents = g_source.load()();
  std::lock_guard guard(clipboard.lock);
  // Handles given out in an earlier session die here, not in CloseClipboard.
  Release(clipboard.text);
  Release(clipboard.files);
  clipboard.written = false;
  if (contents.text) clipboard.text = TextBlock(*contents.text);
  // An empty list leaves the handle null, so CF_HDROP then counts as not available.
  if (contents.files && !contents.files->empty()) clipboard.files = DropBlock(*contents.files);
  return TRUE;
}

BOOL CloseClipboard() {
  Clipboard& clipboard = TheClipboard();
  Platform::ClipboardContents written;
  {
    std::lock_guard guard(clipboard.lock);
    if (clipboard.openedBy != GetCurrentThreadId()) {
      SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
      return FALSE;
    }
    // A session that was merely read ends without the sink, so reading does not put the same text
    // back as a new write.
    if (!clipboard.written) {
      clipboard.openedBy = 0;
      return TRUE;
    }
    clipboard.written = false;
    // After EmptyClipboard with nothing set, the sink gets contents without text.
    if (clipboard.text) written.text = BlockText(clipboard.text);
  }
  // Handed on while this thread still has it open, so that another thread's
  // write cannot come between; without the lock, as the display may be slow.
  g_sink.load()(written);
  std::lock_guard guard(clipboard.lock);
  clipboard.openedBy = 0;
  return TRUE;
}

BOOL EmptyClipboard() {
  Clipboard& clipboard = TheClipboard();
  std::lock_guard guard(clipboard.lock);
  if (clipboard.openedBy != GetCurrentThreadId()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  Release(clipboard.text);
  Release(clipboard.files);
  clipboard.written = true;
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  Clipboard& clipboard = TheClipboard();
  std::lock_guard guard(clipboard.lock);
  if (clipboard.openedBy != GetCurrentThreadId()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (format != CF_UNICODETEXT || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const HGLOBAL block = static_cast<HGLOBAL>(data);
  // Setting the block it already holds must not free it, or the clipboard would keep a dead
  // handle.
  if (block != clipboard.text) Release(clipboard.text);
  clipboard.text = block;
  clipboard.written = true;
  return data;
}

// Answers from the last session's blocks, whether or not the caller has the clipboard open.
BOOL IsClipboardFormatAvailable(UINT format) {
  Clipboard& clipboard = TheClipboard();
  std::lock_guard guard(clipboard.lock);
  return (format == CF_UNICODETEXT && clipboard.text) || (format == CF_HDROP && clipboard.files);
}

HANDLE GetClipboardData(UINT format) {
  Clipboard& clipboard = TheClipboard();
  std::lock_guard guard(clipboard.lock);
  if (clipboard.openedBy != GetCurrentThreadId()) {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  // The block stays the clipboard's: the caller may lock and read it but must not free it.
  HGLOBAL block = format == CF_UNICODETEXT ? clipboard.text : format == CF_HDROP ? clipboard.files : nullptr;
  if (!block) SetLastError(ERROR_NOT_FOUND);
  return block;
}

UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR file, UINT size) {
  const HGLOBAL block = reinterpret_cast<HGLOBAL>(drop);
  const SIZE_T total = block ? GlobalSize(block) : 0;
  if (total < sizeof(DROPFILES)) return 0;
  const auto* bytes = static_cast<const unsigned char*>(GlobalLock(block));
  if (!bytes) return 0;
  DROPFILES header;
  std::memcpy(&header, bytes, sizeof header);
  UINT result = 0;
  if (header.fWide && header.pFiles >= sizeof(DROPFILES) && header.pFiles < total) {
    // The names, read within the block's bounds whatever it holds.
    const size_t units = (total - header.pFiles) / sizeof(char16_t);
    // Copied out so that an odd pFiles cannot cause misaligned reads; a spare last byte is dropped
    // by the division.
    std::u16string names(units, u'\0');
    std::memcpy(names.data(), bytes + header.pFiles, units * sizeof(char16_t));
    UINT count = 0;
    // With a, NUL, b, NUL, NUL the walk visits 0 and 2 and stops at 4, where an empty name marks
    // the end. A last name without a NUL runs to the end of the block.
    for (size_t at = 0; at < names.size() && names[at] != u'\0';) {
      size_t end = names.find(u'\0', at);
      if (end == std::u16string::npos) end = names.size();
      if (index == count) {
        result = static_cast<UINT>(end - at);
        if (file && size > 0) {
          // An 8-character name with size 4 copies 3 characters and a NUL, yet the result is still
          // 8.
          const size_t copied = std::min<size_t>(result, size - 1);
          std::memcpy(file, names.data() + at, copied * sizeof(char16_t));
          file[copied] = u'\0';
        }
        break;
      }
      ++count;
      at = end + 1;
    }
    if (index == 0xFFFFFFFFu) result = count;
  }
  GlobalUnlock(block);
  return result;
}
