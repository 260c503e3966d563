/*
 * Turns registry value calls on the two start-up keys into reads and writes of desktop entry
 * files. Classify picks the key, EntryPath finds the file for a value name, and ParseEntry pairs
 * each raw line with its key and value. Queries and the clearing of marks both build on those
 * pairs, while setting a value writes a new entry from scratch. On the way out a command passes
 * through splitting, Exec quoting and string escaping, in that order, and a query undoes only the
 * string escaping. No state is kept between calls and no lock is taken here.
 */
#include "Platform/Registry/Autostart.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "Platform/Registry/Registry.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Win32/Error.h"
#include "Platform/Win32/PathMap.h"
#include "Platform/Win32/ReplaceFile.h"

namespace Platform::Autostart {
namespace {

constexpr const char* kGroup = "[Desktop Entry]";
constexpr const char* kCommandKey = "X-KelmoDrive-Command";
constexpr std::size_t kApprovalSize = 12;

// Folds only A to Z. Other letters must match exactly, here and in the narrow form below.
bool EqualFolded(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool PathIs(const std::vector<std::u16string>& path, std::initializer_list<std::u16string_view> parts) {
  if (path.size() != parts.size()) return false;
  std::size_t i = 0;
  for (std::u16string_view p : parts)
    if (!EqualFolded(path[i++], p)) return false;
  return true;
}

bool EqualFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// The entry file of a value name: an existing file whose name matches
// without regard to case, else the name itself; empty for a name that
// cannot be a file name.
std::string EntryPath(const std::string& configFolder, std::u16string_view name) {
  // A leading dot would give a hidden file or a path such as "..", and a slash would leave the
  // autostart folder.
  if (name.empty() || name[0] == u'.') return {};
  for (char16_t c : name)
    if (c == u'/' || c == u'\0' || c == u'\n' || c == u'\r') return {};
  const std::string folder = configFolder + "/autostart";
  const std::string file = Utf16ToUtf8(name) + ".desktop";
  if (DIR* dir = ::opendir(folder.c_str())) {
    std::string found;
    while (dirent* e = ::readdir(dir)) {
      // An exact match ends the search. A match that differs in case is only remembered, so with
      // "App.desktop" and "app.desktop" both present, the name "app" gets the second whatever
      // order the folder is read in.
      if (std::string_view(e->d_name) == file) {
        found = file;
        break;
      }
      if (found.empty() && EqualFolded(e->d_name, file)) found = e->d_name;
    }
    ::closedir(dir);
    if (!found.empty()) return folder + "/" + found;
  }
  return folder + "/" + file;
}

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  text = s.str();
  return true;
}

// A newline at the end adds no empty last line: "a\nb\n" gives two lines. Empty lines in the
// middle are kept, which a rewrite of the file relies on.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

std::string Trim(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r");
  return std::string(s.substr(b, e - b + 1));
}

// The key of a line of the main group ("" outside it or for other lines).
struct EntryLine {
  std::string key;
  std::string value;
};

// Returns every line in its raw form, including comments and other groups, so DeleteValue can
// write back what it does not change. Lines without a key of the main group carry an empty key.
std::vector<std::pair<std::string, EntryLine>> ParseEntry(const std::string& text) {
  std::vector<std::pair<std::string, EntryLine>> out;
  bool inGroup = false;
  for (const std::string& line : Lines(text)) {
    EntryLine parsed;
    const std::string trimmed = Trim(line);
    if (!trimmed.empty() && trimmed[0] == '[') {
      // Any other group header switches the flag off, so keys of a further group, which may also
      // include Exec, are not mistaken for the entry's own.
      inGroup = trimmed == kGroup;
    } else if (inGroup && !trimmed.empty() && trimmed[0] != '#') {
      // Only the first '=' separates. "Exec=a --x=1" gives the value "a --x=1".
      std::size_t eq = line.find('=');
      if (eq != std::string::npos) parsed = {Trim(line.substr(0, eq)), Trim(line.substr(eq + 1))};
    }
    out.emplace_back(line, parsed);
  }
  return out;
}

bool IsDisabledMark(const EntryLine& e) {
  return (e.key == "Hidden" && e.value == "true") || (e.key == "X-GNOME-Autostart-enabled" && e.value == "false");
}

std::string EscapeString(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// Reverses EscapeString and also knows "\s" for a blank. An unknown escape keeps its backslash,
// and a lone backslash at the end stays as it is.
std::string UnescapeString(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    switch (s[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\', out += s[i];
    }
  }
  return out;
}

// The arguments of a command line by the rules of the Windows C runtime:
// blanks separate, quotes group, and backslashes are literal unless they
// precede a quote.
std::vector<std::u16string> SplitCommandLine(std::u16string_view command) {
  std::vector<std::u16string> args;
  std::size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && (command[i] == u' ' || command[i] == u'\t')) ++i;
    if (i == command.size()) break;
    std::u16string arg;
    bool quoted = false;
    while (i < command.size() && (quoted || (command[i] != u' ' && command[i] != u'\t'))) {
      // Backslashes are counted first because their meaning depends on what follows. Three before
      // a quote give one backslash and a literal quote; two give one backslash, and the quote
      // opens or closes a group. Before anything else all of them are kept.
      std::size_t slashes = 0;
      while (i < command.size() && command[i] == u'\\') ++slashes, ++i;
      if (i < command.size() && command[i] == u'"') {
        arg.append(slashes / 2, u'\\');
        if (slashes % 2) {
          arg += u'"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(slashes, u'\\');
        if (i < command.size() && (quoted || (command[i] != u' ' && command[i] != u'\t'))) arg += command[i++];
      }
    }
    // Pushed even when empty, so a pair of quotes alone gives an empty argument.
    args.push_back(std::move(arg));
  }
  return args;
}

std::string QuoteExecArgument(const std::string& arg) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string out;
  // An empty argument needs the quotes too, or it would vanish from the line.
  if (arg.empty() || arg.find_first_of(kReserved) != std::string::npos) {
    out += '"';
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  } else {
    out = arg;
  }
  // A single '%' starts a field code in Exec, so it is doubled whether or not the argument is
  // quoted: "50% off" becomes "50%% off" inside quotes.
  std::string escaped;
  for (char c : out) escaped += c == '%' ? std::string("%%") : std::string(1, c);
  return escaped;
}

LONG WriteEntry(const std::string& path, const std::string& text) {
  const std::string folder = NativeParent(path);
  // Creates only the last folder level. If the config folder itself is missing, the mkdir error is
  // returned.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return static_cast<LONG>(Win32ErrorFromErrno(errno));
  ReplaceOptions options;
  options.mode = 0644;
  if (int e = ReplaceFileContents(path, text, options); e != 0) return static_cast<LONG>(Win32ErrorFromErrno(e));
  return ERROR_SUCCESS;
}

}  // namespace

MappedKey Classify(const std::vector<std::u16string>& path) {
  if (PathIs(path, {u"Software", u"Microsoft", u"Windows", u"CurrentVersion", u"Run"})) return MappedKey::Run;
  if (PathIs(path, {u"Software", u"Microsoft", u"Windows", u"CurrentVersion", u"Explorer", u"StartupApproved", u"Run"}))
    return MappedKey::Approved;
  return MappedKey::None;
}

std::string ExecLineOf(std::u16string_view command) {
  std::string exec;
  const std::vector<std::u16string> args = SplitCommandLine(command);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = Utf16ToUtf8(args[i]);
    if (i == 0) {
      std::string native;
      // When the program path cannot be mapped, the argument stays as given and the line is still
      // built.
      if (ToNativePath(args[i], native) == ERROR_SUCCESS) arg = native;
    }
    if (i) exec += ' ';
    exec += QuoteExecArgument(arg);
  }
  return exec;
}

LONG QueryValue(const std::string& configFolder, MappedKey key, std::u16string_view name, DWORD* type,
                std::string* data) {
  const std::string path = EntryPath(configFolder, name);
  std::string text;
  if (path.empty() || !ReadFile(path, text)) return ERROR_FILE_NOT_FOUND;
  const auto lines = ParseEntry(text);
  if (key == MappedKey::Approved) {
    bool disabled = false;
    // One mark anywhere in the main group is enough to count as off, even if a later line says
    // otherwise.
    for (const auto& [raw, e] : lines) disabled = disabled || IsDisabledMark(e);
    *type = REG_BINARY;
    *data = std::string(kApprovalSize, '\0');
    (*data)[0] = disabled ? 0x03 : 0x02;
    return ERROR_SUCCESS;
  }
  std::string command, exec;
  for (const auto& [raw, e] : lines) {
    // With repeated keys the last one wins.
    if (e.key == kCommandKey) command = UnescapeString(e.value);
    if (e.key == "Exec") exec = UnescapeString(e.value);
  }
  // The kept command is preferred because Exec holds the native path and doubled percent signs.
  // Exec serves for entries written by other programs.
  std::u16string text16 = Utf8ToUtf16(command.empty() ? exec : command);
  // Registry strings are stored with their terminator, so "ab" is answered as 6 bytes.
  text16 += u'\0';
  *type = REG_SZ;
  *data = Utf16ToUtf16LeBytes(text16);
  return ERROR_SUCCESS;
}

LONG SetValue(const std::string& configFolder, MappedKey key, std::u16string_view name, DWORD type,
              std::string_view data) {
  if (key != MappedKey::Run) return ERROR_ACCESS_DENIED;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_PARAMETER;
  const std::string path = EntryPath(configFolder, name);
  if (path.empty()) return ERROR_INVALID_PARAMETER;
  std::u16string command = Utf16LeBytesToUtf16(data.data(), data.size());
  // Cuts at the first null character, which drops the terminator callers usually pass. Data
  // without one is taken whole, since c_str always ends in a null.
  command.resize(std::char_traits<char16_t>::length(command.c_str()));
  // Two layers of escaping apply to Exec: a backslash inside a quoted argument becomes two by the
  // Exec rules and then four by the string rules. The text replaces the whole file, so marks and
  // other lines of an earlier entry are gone after a set.
  std::string text = std::string(kGroup) + "\nType=Application\nName=" + EscapeString(Utf16ToUtf8(name)) +
                     "\nExec=" + EscapeString(ExecLineOf(command)) + "\n" + kCommandKey + "=" +
                     EscapeString(Utf16ToUtf8(command)) + "\n";
  return WriteEntry(path, text);
}

LONG DeleteValue(const std::string& configFolder, MappedKey key, std::u16string_view name) {
  const std::string path = EntryPath(configFolder, name);
  if (path.empty()) return ERROR_FILE_NOT_FOUND;
  if (key == MappedKey::Run) {
    if (::unlink(path.c_str()) == 0) return ERROR_SUCCESS;
    return errno == ENOENT ? ERROR_FILE_NOT_FOUND : static_cast<LONG>(Win32ErrorFromErrno(errno));
  }
  std::string text;
  if (!ReadFile(path, text)) return ERROR_FILE_NOT_FOUND;
  std::string kept;
  bool changed = false;
  for (const auto& [raw, e] : ParseEntry(text)) {
    // Both keys are dropped whatever their value, so "Hidden=false" goes as well.
    if (e.key == "Hidden" || e.key == "X-GNOME-Autostart-enabled") {
      changed = true;
      continue;
    }
    kept += raw + "\n";
  }
  // A file without marks is left untouched, and the call still succeeds.
  return changed ? WriteEntry(path, kept) : ERROR_SUCCESS;
}

}  // namespace Platform::Autostart
