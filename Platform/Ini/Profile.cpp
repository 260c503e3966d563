/*
 * Reads and changes INI files as lists of UTF-16 lines. Both calls load the whole file through
 * LoadFile, which maps the path, reads the bytes and has Parse split them; they then walk the
 * lines with SectionName and SplitKey. A read copies its result into the caller's buffer. A write
 * edits the list and, only if something changed, puts all lines back in the file's own form.
 * Nothing is cached between calls, and the write lock is the only shared state.
 */
#include "Platform/Ini/Profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/ReplaceFile.h"

namespace Platform {
namespace {

// Found by Parse from the leading bytes and used by Serialise, so that a file is written back in
// the form it had.
enum class Form { Ansi, Utf8Bom, Utf16Le, Utf16Be };

// Text and line end joined over all lines give the file's text again, so a write leaves the lines
// it does not touch, and mixed line ends, as they were.
struct Line {
  std::u16string text;
  std::u16string eol;  // "\r\n", "\n" or "" (last line without one)
};

struct IniFile {
  Form form = Form::Ansi;
  std::vector<Line> lines;
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only, so the result does not depend on the locale; accented letters that
// differ in case stay different names.
char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

bool SameName(std::u16string_view a, std::u16string_view b) {
  a = Trim(a);
  b = Trim(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

// A section header: the name inside the brackets.
std::optional<std::u16string_view> SectionName(std::u16string_view line) {
  // The result is a view into the line and ends with it. "[ Net ] x" gives "Net", since text after
  // the first "]" is ignored, and "[Net" without a bracket gives "Net" too. "[]" is a header with
  // an empty name, not nullopt.
  line = Trim(line);
  if (line.empty() || line.front() != u'[') return std::nullopt;
  std::size_t close = line.find(u']');
  if (close == std::u16string_view::npos) return Trim(line.substr(1));
  return Trim(line.substr(1, close - 1));
}

// A key line: its key and value text.
bool SplitKey(std::u16string_view line, std::u16string_view& key, std::u16string_view& value) {
  // Only the first "=" splits: "a = b=c" gives the key "a" and the value " b=c", whose blanks are
  // left to CleanValue. "=1" counts as a key line with an empty key. Both results are views into
  // the line.
  std::u16string_view t = Trim(line);
  if (t.empty() || t.front() == u';' || t.front() == u'[') return false;
  std::size_t eq = t.find(u'=');
  if (eq == std::u16string_view::npos) return false;
  key = Trim(t.substr(0, eq));
  value = t.substr(eq + 1);
  return true;
}

// Blanks go before the quotes, so those inside quotes survive: the text ' x ' in quotes keeps its
// two blanks. A single quote character alone, or two that differ, stay in the value.
std::u16string CleanValue(std::u16string_view value) {
  value = Trim(value);
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::u16string(value);
}

// ---------------------------------------------------------------------------
// Reading and writing files

bool ReadAll(const std::string& path, std::string& bytes, int& err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return false;
  }
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may change errno.
      err = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  // An odd last byte is dropped: 5 bytes give 2 units.
  std::u16string out(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Through unsigned char, as a plain char of 0x80 or more could be negative and its sign bits
    // would spoil the other half.
    auto a = static_cast<unsigned char>(bytes[2 * i]);
    auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    out[i] = static_cast<char16_t>(bigEndian ? (a << 8) | b : a | (b << 8));
  }
  return out;
}

std::string EncodeUtf16(std::u16string_view text, bool bigEndian) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char16_t c : text) {
    char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out.push_back(bigEndian ? hi : lo);
    out.push_back(bigEndian ? lo : hi);
  }
  return out;
}

IniFile Parse(const std::string& bytes) {
  IniFile file;
  std::u16string text;
  // A file shorter than the mark compares unequal, so it needs no length check.
  auto starts = [&](std::string_view mark) { return bytes.compare(0, mark.size(), mark) == 0; };
  if (starts("\xFF\xFE")) {
    file.form = Form::Utf16Le;
    text = DecodeUtf16(std::string_view(bytes).substr(2), false);
  } else if (starts("\xFE\xFF")) {
    file.form = Form::Utf16Be;
    text = DecodeUtf16(std::string_view(bytes).substr(2), true);
  } else if (starts("\xEF\xBB\xBF")) {
    file.form = Form::Utf8Bom;
    text = Utf8ToUtf16(std::string_view(bytes).substr(3));
  } else {
    text = AnsiToUtf16(bytes);
  }
  std::size_t start = 0;
  // "a=1\r\nb" gives "a=1" with CR LF and "b" with no end. A newline at the very end adds no empty
  // line after it, and an empty text gives no lines.
  while (start < text.size()) {
    std::size_t nl = text.find(u'\n', start);
    Line line;
    if (nl == std::u16string::npos) {
      line.text = text.substr(start);
      start = text.size();
    } else {
      std::size_t end = nl;
      line.eol = u"\n";
      // The first test keeps an empty line from looking at the character before its own start.
      if (end > start && text[end - 1] == u'\r') {
        --end;
        line.eol = u"\r\n";
      }
      line.text = text.substr(start, end - start);
      start = nl + 1;
    }
    file.lines.push_back(std::move(line));
  }
  return file;
}

std::string Serialise(const IniFile& file) {
  std::u16string text;
  for (const Line& line : file.lines) text += line.text + line.eol;
  switch (file.form) {
    case Form::Utf16Le: return std::string("\xFF\xFE", 2) + EncodeUtf16(text, false);
    case Form::Utf16Be: return std::string("\xFE\xFF", 2) + EncodeUtf16(text, true);
    case Form::Utf8Bom: return "\xEF\xBB\xBF" + Utf16ToUtf8(text);
    case Form::Ansi: break;
  }
  return Utf16ToAnsi(text);
}

// Writes the file's new content in place, as the profile API does: the file
// keeps its identity, and so its creation time, which callers may key on.
DWORD ReplaceFile(const std::string& path, const std::string& bytes) {
  int err = RewriteFileInPlace(path, bytes, 0666);
  return err == 0 ? ERROR_SUCCESS : SetLastErrorForPath(err, path);
}

// Serialises the read-modify-write of the calls within the process.
std::mutex g_writeLock;

// ---------------------------------------------------------------------------
// Results into the caller's buffer

DWORD CopyText(std::u16string_view text, LPWSTR buffer, DWORD size) {
  // Must come first: with size 0, size - 1 below would wrap to a huge count. "hello" into size 4
  // gives "hel" and returns 3.
  if (!buffer || size == 0) return 0;
  DWORD n = static_cast<DWORD>(std::min<std::size_t>(text.size(), size - 1));
  std::copy_n(text.data(), n, buffer);
  buffer[n] = 0;
  return n;
}

DWORD CopyList(const std::vector<std::u16string>& names, LPWSTR buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  // Room for one NUL only; size - 2 below would wrap.
  if (size == 1) {
    buffer[0] = 0;
    return 0;
  }
  DWORD pos = 0;
  for (const std::u16string& name : names) {
    // With size 6, "ab" takes 0 to 2 with its NUL. "cde" would need 3 + 3 + 1 = 7 of the 5 places
    // left beside the final NUL, so "c" goes to 3, NULs to 4 and 5, and the result is 4.
    if (pos + name.size() + 1 > size - 1) {  // does not fit with the final NUL
      // A name that ended at size - 2 leaves no room for more.
      const DWORD room = pos < size - 2 ? size - 2 - pos : 0;
      std::copy_n(name.data(), std::min<std::size_t>(room, name.size()), buffer + pos);
      buffer[size - 2] = 0;
      buffer[size - 1] = 0;
      return size - 2;
    }
    std::copy(name.begin(), name.end(), buffer + pos);
    pos += static_cast<DWORD>(name.size());
    buffer[pos++] = 0;
  }
  // The NUL that ends the list is not counted, but those of the names are: "ab" alone returns 3.
  // An empty list is a single NUL and returns 0.
  buffer[pos] = 0;
  return pos;
}

// False means failure, with the last error set. True with an empty `file` means that there is no
// such file, which is no failure here, because a write may create it.
bool LoadFile(LPCWSTR fileName, std::string& native, std::optional<IniFile>& file) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  DWORD status = ToNativePath(fileName, native);
  if (status != ERROR_SUCCESS) {
    SetLastError(status);
    return false;
  }
  std::string bytes;
  int err = 0;
  if (!ReadAll(native, bytes, err)) {
    if (err != ENOENT) {
      SetLastErrorForPath(err, native);
      return false;
    }
    SetLastErrorForPath(err, native);
    file.reset();
    return true;
  }
  file = Parse(bytes);
  return true;
}

}  // namespace
}  // namespace Platform

using namespace Platform;

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer, DWORD size,
                               LPCWSTR fileName) {
  std::string native;
  std::optional<IniFile> file;
  bool readable = LoadFile(fileName, native, file);

  // A null section lists section names whatever the key is. A file that could not be loaded gives
  // an empty list.
  if (!section || !key) {
    std::vector<std::u16string> names;
    if (readable && file) {
      bool inSection = false;
      bool seen = false;
      for (const Line& line : file->lines) {
        if (auto name = SectionName(line.text)) {
          if (!section) {
            names.emplace_back(*name);
          } else {
            // `seen` closes the search after the first matching section, so keys of a later one
            // with the same name are not listed, just as they are not found below.
            inSection = !seen && SameName(*name, section);
            seen = seen || inSection;
          }
          continue;
        }
        std::u16string_view k, v;
        if (section && inSection && SplitKey(line.text, k, v)) names.emplace_back(k);
      }
    }
    return CopyList(names, buffer, size);
  }

  if (readable && file) {
    bool inSection = false;
    bool seen = false;
    for (const Line& line : file->lines) {
      if (auto name = SectionName(line.text)) {
        if (inSection) break;  // only the first matching section counts
        inSection = !seen && SameName(*name, section);
        seen = seen || inSection;
        continue;
      }
      std::u16string_view k, v;
      if (inSection && SplitKey(line.text, k, v) && SameName(k, key)) {
        // Tells a value that was found, even an empty one, from the default, which leaves an error
        // code.
        SetLastError(ERROR_SUCCESS);
        return CopyText(CleanValue(v), buffer, size);
      }
    }
    // Only for a file that was loaded; otherwise the error from LoadFile stays.
    SetLastError(ERROR_FILE_NOT_FOUND);
  }
  // Only a view is shortened, never the caller's text. Unlike a value from the file, the default
  // keeps its leading blanks and quotes.
  std::u16string_view fallback = defaultValue ? std::u16string_view(defaultValue) : std::u16string_view();
  while (!fallback.empty() && IsBlank(fallback.back())) fallback.remove_suffix(1);
  return CopyText(fallback, buffer, size);
}

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName) {
  if (!section || !fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Taken before the file is read, so that two writers cannot start from the same content and one
  // lose the other's change.
  std::lock_guard<std::mutex> guard(g_writeLock);
  std::string native;
  std::optional<IniFile> loaded;
  if (!LoadFile(fileName, native, loaded)) return FALSE;
  const bool deleting = !key || !value;
  // Deleting from a missing file succeeds without creating it; any other write starts with an
  // empty ANSI file.
  if (!loaded) {
    if (deleting) {
      SetLastError(ERROR_SUCCESS);
      return TRUE;
    }
    loaded.emplace();
  }
  IniFile& file = *loaded;
  const std::u16string newEol = file.lines.empty() || file.lines.front().eol.empty() ? u"\r\n" : file.lines.front().eol;
  bool changed = false;

  if (!key) {
    // Every section of that name, up to the next section.
    std::vector<Line> kept;
    bool dropping = false;
    for (Line& line : file.lines) {
      // Decided anew at each header, so the header goes with its section and a later section of
      // another name is kept. Lines before the first header stay.
      if (auto name = SectionName(line.text)) dropping = SameName(*name, section);
      if (dropping) {
        changed = true;
      } else {
        kept.push_back(std::move(line));
      }
    }
    file.lines = std::move(kept);
  } else {
    // The first section of that name: [begin, end) of its lines after the header.
    std::size_t begin = std::string::npos, end = file.lines.size();
    // `begin` stays npos when no section matches; `end` is the next header or the end of the file.
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
      auto name = SectionName(file.lines[i].text);
      if (!name) continue;
      if (begin != std::string::npos) {
        end = i;
        break;
      }
      if (SameName(*name, section)) begin = i + 1;
    }
    if (begin == std::string::npos) {
      if (value) {
        if (!file.lines.empty() && file.lines.back().eol.empty()) {
          if (file.lines.back().text.empty()) {
            file.lines.pop_back();
          } else {
            // Without this the new header would run into the last line, as in "b=2[Net]".
            file.lines.back().eol = newEol;
          }
        }
        file.lines.push_back({u"[" + std::u16string(section) + u"]", newEol});
        file.lines.push_back({std::u16string(key) + u"=" + std::u16string(value), newEol});
        changed = true;
      }
    } else if (!value) {
      // Removes all lines of that key, since a second one left behind would become the value.
      // Going backwards keeps the indexes still to be visited valid after an erase.
      for (std::size_t i = end; i-- > begin;) {
        std::u16string_view k, v;
        if (SplitKey(file.lines[i].text, k, v) && SameName(k, key)) {
          file.lines.erase(file.lines.begin() + static_cast<std::ptrdiff_t>(i));
          changed = true;
        }
      }
    } else {
      // The index where a new key goes. Lines with text move it on, comments included, but blank
      // ones do not: for "[A]", "x=1", "", "[B]" it ends at 2, so the new key stands before the
      // blank line.
      std::size_t lastKey = begin;  // insert after the header when the section has no keys
      bool done = false;
      for (std::size_t i = begin; i < end; ++i) {
        std::u16string_view k, v;
        if (!SplitKey(file.lines[i].text, k, v)) {
          if (!Trim(file.lines[i].text).empty()) lastKey = i + 1;
          continue;
        }
        lastKey = i + 1;
        if (SameName(k, key)) {
          // Keeps the file's spelling of the key but not the blanks around "=": writing 2 to
          // "port" turns "Port = 1" into "Port=2". An equal line leaves `changed` false.
          std::u16string text = std::u16string(k) + u"=" + std::u16string(value);
          if (text != file.lines[i].text) {
            file.lines[i].text = std::move(text);
            changed = true;
          }
          done = true;
          break;
        }
      }
      if (!done) {
        // `lastKey` is at least 1, as the header comes before it. If the line before the new one
        // ends the file without a newline, the two would join as "x=1y=2".
        if (lastKey > 0 && file.lines[lastKey - 1].eol.empty()) file.lines[lastKey - 1].eol = newEol;
        file.lines.insert(file.lines.begin() + static_cast<std::ptrdiff_t>(lastKey),
                          Line{std::u16string(key) + u"=" + std::u16string(value), newEol});
        changed = true;
      }
    }
  }
  // The file is not written at all, so its modification time stays too.
  if (!changed) {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  DWORD status = ReplaceFile(native, Serialise(file));
  // ReplaceFile has set the last error already.
  if (status != ERROR_SUCCESS) return FALSE;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
