/*
 * Reads registration scripts and applies them to the registry, or takes their entries out again.
 * The parser turns the whole text into a tree of roots, keys and values, filling in %NAME%
 * replacements on the way, and only a script that parses to its end reaches the registry. Register
 * and Unregister then walk that same tree recursively, with the flag in front of a key deciding
 * how much is removed. Script text comes from a module's resource, as UTF-16 or UTF-8.
 */
#include "Platform/Com/Registrar.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include "Platform/Dialog/Resources.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/CodePage.h"

#define DISP_E_EXCEPTION (static_cast<HRESULT>(0x80020009L))

namespace Platform {

namespace {

// kForceRemove deletes the whole key before registering and again when unregistering, kNoRemove
// keeps the key itself when unregistering, and kDelete removes a key while registering and does
// nothing later.
enum class Flag { kPlain, kForceRemove, kNoRemove, kDelete };

// type decides which of text and number is written; the other keeps its initial value.
struct Value {
  std::u16string name;  // empty: the default value
  DWORD type = REG_SZ;
  std::u16string text;
  DWORD number = 0;
};

struct Key {
  Flag flag = Flag::kPlain;
  std::u16string name;
  // Optional, so that a key without "=" leaves the default value alone, while "= s ''" writes an
  // empty one.
  std::optional<Value> defaultValue;
  std::vector<Value> values;
  std::vector<Key> keys;
};

struct Root {
  HKEY hive = nullptr;
  bool classes = false;  // HKCR, mapped for per-user registration
  std::vector<Key> keys;
};

// Folds the ASCII letters a to z only; other characters have to match exactly.
bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// A recursive descent parser over a position in the text. It keeps a view of the text and a
// reference to the replacements, so both must outlive it. m_failed is not reset once set, not even
// when the position is moved back.
class Parser {
 public:
  Parser(std::u16string_view text, const RegistrarReplacements& replacements)
      : m_text(text), m_replacements(replacements) {}

  bool Parse(std::vector<Root>* roots) {
    for (;;) {
      std::optional<std::u16string> word = Token();
      // Token gives nothing both at the end and on a quote that is not closed; m_failed tells the
      // two apart.
      if (!word) return m_at >= m_text.size() && !m_failed;
      Root root;
      if (EqualNoCase(*word, u"HKCR") || EqualNoCase(*word, u"HKEY_CLASSES_ROOT")) {
        root.hive = HKEY_CLASSES_ROOT;
        root.classes = true;
      } else if (EqualNoCase(*word, u"HKCU") || EqualNoCase(*word, u"HKEY_CURRENT_USER")) {
        root.hive = HKEY_CURRENT_USER;
      } else if (EqualNoCase(*word, u"HKLM") || EqualNoCase(*word, u"HKEY_LOCAL_MACHINE")) {
        root.hive = HKEY_LOCAL_MACHINE;
      } else {
        return false;
      }
      // No value list is passed here, so a "val" directly under a hive is refused; values need a
      // key to hold them.
      if (!Expect(u"{") || !Block(&root.keys, nullptr)) return false;
      roots->push_back(std::move(root));
    }
  }

 private:
  // Also skips U+FEFF, the byte order mark that may stand at the start of converted text.
  void SkipSpace() {
    while (m_at < m_text.size() && (m_text[m_at] == u' ' || m_text[m_at] == u'\t' || m_text[m_at] == u'\r' ||
                                    m_text[m_at] == u'\n' || m_text[m_at] == 0xFEFF))
      ++m_at;
  }

  // A word, a quoted text (quoted set), a brace or '='; none at the end.
  std::optional<std::u16string> Token(bool* quoted = nullptr) {
    SkipSpace();
    if (quoted) *quoted = false;
    if (m_at >= m_text.size()) return std::nullopt;
    const char16_t c = m_text[m_at];
    // A brace can open a block or start a GUID used as a key name, so the GUID is tried first. It
    // is taken as one token of 38 characters, braces included.
    if (c == u'{' && GuidAhead()) {
      const std::u16string guid(m_text.substr(m_at, 38));
      m_at += 38;
      return guid;
    }
    if (c == u'{' || c == u'}' || c == u'=') {
      ++m_at;
      return std::u16string(1, c);
    }
    std::u16string raw;
    if (c == u'\'') {
      if (quoted) *quoted = true;
      for (++m_at;; ++m_at) {
        if (m_at >= m_text.size()) {
          m_failed = true;
          return std::nullopt;
        }
        if (m_text[m_at] == u'\'') {
          // Two quotes in a row stand for one, so 'it''s' reads as it's; a single one ends the
          // text.
          if (m_at + 1 < m_text.size() && m_text[m_at + 1] == u'\'') {
            raw.push_back(u'\'');
            ++m_at;
            continue;
          }
          ++m_at;
          break;
        }
        raw.push_back(m_text[m_at]);
      }
      // Replacement comes after unquoting, so quotes within a replacement value are plain
      // characters and cannot end the text early.
      return Replace(raw);
    }
    // A bare word ends at white space, '=' or a brace, so key{ gives the word and leaves the brace
    // for the next token.
    while (m_at < m_text.size()) {
      const char16_t d = m_text[m_at];
      if (d == u' ' || d == u'\t' || d == u'\r' || d == u'\n' || d == u'=' || d == u'{' || d == u'}') break;
      raw.push_back(d);
      ++m_at;
    }
    return Replace(raw);
  }

  // A GUID written in braces as a key name.
  bool GuidAhead() const {
    // Looks at two places only: in {XXXXXXXX-... the first dash is at offset 9 and the closing
    // brace at 37. The length test comes first and keeps both reads inside the text.
    return m_at + 38 <= m_text.size() && m_text[m_at + 37] == u'}' && m_text[m_at + 9] == u'-';
  }

  // Expands %NAME% in one pass and turns %% into a single percent sign. Inserted values are not
  // scanned again, so a path containing % goes in unchanged. An unknown name or a lone % marks the
  // script as failed.
  std::u16string Replace(const std::u16string& raw) {
    std::u16string out;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != u'%') {
        out.push_back(raw[i]);
        continue;
      }
      const size_t end = raw.find(u'%', i + 1);
      if (end == std::u16string::npos) {
        m_failed = true;
        return out;
      }
      const std::u16string name = raw.substr(i + 1, end - i - 1);
      if (name.empty()) {
        out.push_back(u'%');
      } else {
        bool found = false;
        for (const auto& [key, value] : m_replacements)
          if (EqualNoCase(key, name)) {
            out += value;
            found = true;
            break;
          }
        if (!found) m_failed = true;
      }
      // Jumps to the closing percent sign and the loop steps past it: for "%MODULE%" i goes from 0
      // to 7 and then to 8.
      i = end;
    }
    return out;
  }

  // Uses up the token even when it does not match; the callers give up on false, so nothing has to
  // be put back.
  bool Expect(std::u16string_view what) {
    std::optional<std::u16string> t = Token();
    return t && *t == what;
  }

  // "s 'text'" or "d number".
  bool ValueData(Value* value) {
    std::optional<std::u16string> type = Token();
    if (!type) return false;
    bool quoted = false;
    std::optional<std::u16string> data = Token(&quoted);
    if (!data) return false;
    if (EqualNoCase(*type, u"s")) {
      value->type = REG_SZ;
      value->text = *data;
      // A string has to be in quotes; a bare word after s is an error.
      return quoted;
    }
    if (EqualNoCase(*type, u"d")) {
      value->type = REG_DWORD;
      const std::string digits = Utf16ToUtf8(*data);
      char* end = nullptr;
      // Base 0 lets the prefix choose: 16 and 0x10 give the same number, and 010 is octal 8.
      // Left-over characters, as in 12x, are refused below.
      const unsigned long number = std::strtoul(digits.c_str(), &end, 0);
      if (digits.empty() || *end) return false;
      value->number = static_cast<DWORD>(number);
      return true;
    }
    return false;
  }

  // The entries up to the closing brace.
  bool Block(std::vector<Key>* keys, std::vector<Value>* values) {
    for (;;) {
      bool quoted = false;
      std::optional<std::u16string> word = Token(&quoted);
      // Catches a failed replacement from the entry before as well, at the latest when the closing
      // brace is read. A text that ends before that brace fails here too.
      if (!word || m_failed) return false;
      // In quotes a brace or a keyword is an ordinary name, so 'Delete' makes a key called Delete.
      if (!quoted && *word == u"}") return true;
      if (!quoted && EqualNoCase(*word, u"val")) {
        if (!values) return false;
        Value value;
        std::optional<std::u16string> name = Token();
        if (!name || !Expect(u"=") || !ValueData(&value)) return false;
        value.name = *name;
        values->push_back(std::move(value));
        continue;
      }
      Key key;
      if (!quoted && EqualNoCase(*word, u"ForceRemove")) key.flag = Flag::kForceRemove;
      if (!quoted && EqualNoCase(*word, u"NoRemove")) key.flag = Flag::kNoRemove;
      if (!quoted && EqualNoCase(*word, u"Delete")) key.flag = Flag::kDelete;
      if (key.flag != Flag::kPlain) {
        // The flag word is followed by the key's name. One flag is read per key, so a second flag
        // word would be taken as the name.
        word = Token(&quoted);
        if (!word) return false;
      }
      key.name = *word;
      // "= value" and "{ block }" are both optional.
      const size_t mark = m_at;
      // Reads ahead by one token. If it is neither "=" nor "{" it belongs to the next entry, and
      // the position goes back to the mark.
      std::optional<std::u16string> next = Token(&quoted);
      if (next && !quoted && *next == u"=") {
        Value value;
        if (!ValueData(&value)) return false;
        key.defaultValue = std::move(value);
        // A second place to return to: when no block follows the value, only the token after the
        // value is given back.
        const size_t afterValue = m_at;
        std::optional<std::u16string> brace = Token(&quoted);
        if (brace && !quoted && *brace == u"{") {
          if (!Block(&key.keys, &key.values)) return false;
        } else {
          m_at = afterValue;
        }
      } else if (next && !quoted && *next == u"{") {
        if (!Block(&key.keys, &key.values)) return false;
      } else {
        m_at = mark;
      }
      keys->push_back(std::move(key));
    }
  }

  std::u16string_view m_text;
  const RegistrarReplacements& m_replacements;
  size_t m_at = 0;
  bool m_failed = false;
};

HRESULT FromStatus(LSTATUS status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

LSTATUS SetValue(HKEY key, const Value& value) {
  if (value.type == REG_DWORD)
    return RegSetValueExW(key, value.name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value.number),
                          sizeof value.number);
  // The size is in bytes and counts the terminator, as REG_SZ expects: "ab" is stored as (2 + 1) *
  // 2 = 6 bytes.
  return RegSetValueExW(key, value.name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.text.c_str()),
                        static_cast<DWORD>((value.text.size() + 1) * sizeof(char16_t)));
}

// Writes a key, then its values, then its subkeys, and stops at the first failure. What was
// written before it stays; undoing is left to the caller.
HRESULT Register(HKEY parent, const Key& key) {
  if (key.flag == Flag::kDelete) {
    const LSTATUS status = RegDeleteTreeW(parent, key.name.c_str());
    // A key that is already missing is what the script wanted, so it counts as success.
    return status == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(status);
  }
  if (key.flag == Flag::kForceRemove) {
    const LSTATUS status = RegDeleteTreeW(parent, key.name.c_str());
    // A missing key is no error here either; after any other failure the old contents could
    // survive, so nothing is written.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return FromStatus(status);
  }
  // An existing key is opened for writing (refused when its access list
  // lets nobody change it), a missing one made.
  HKEY opened = nullptr;
  LSTATUS status = RegOpenKeyExW(parent, key.name.c_str(), 0, KEY_ALL_ACCESS, &opened);
  if (status == ERROR_FILE_NOT_FOUND)
    status = RegCreateKeyExW(parent, key.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                             &opened, nullptr);
  if (status != ERROR_SUCCESS) return FromStatus(status);
  HRESULT result = S_OK;
  if (key.defaultValue) result = FromStatus(SetValue(opened, *key.defaultValue));
  for (size_t i = 0; SUCCEEDED(result) && i < key.values.size(); ++i) result = FromStatus(SetValue(opened, key.values[i]));
  for (size_t i = 0; SUCCEEDED(result) && i < key.keys.size(); ++i) result = Register(opened, key.keys[i]);
  // The loops above end on a failure instead of returning, so the handle is closed on that path
  // too.
  RegCloseKey(opened);
  return result;
}

// Takes out what Register put in, children before their parent. A missing key counts as done, so
// unregistering twice succeeds.
HRESULT Unregister(HKEY parent, const Key& key) {
  if (key.flag == Flag::kDelete) return S_OK;
  if (key.flag == Flag::kForceRemove) {
    const LSTATUS status = RegDeleteTreeW(parent, key.name.c_str());
    return status == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(status);
  }
  HKEY opened = nullptr;
  LSTATUS status = RegOpenKeyExW(parent, key.name.c_str(), 0, KEY_ALL_ACCESS, &opened);
  if (status == ERROR_FILE_NOT_FOUND) return S_OK;
  if (status != ERROR_SUCCESS) return FromStatus(status);
  HRESULT result = S_OK;
  for (const Key& child : key.keys) {
    const HRESULT hr = Unregister(opened, child);
    // Keeps the first error but goes on with the other children, so that as much as possible is
    // removed.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  if (key.flag == Flag::kPlain)
    for (const Value& value : key.values) RegDeleteValueW(opened, value.name.c_str());
  char16_t name[256];
  DWORD length = 256;
  // Any answer but "no more items" counts as having subkeys, so a failed query leaves the key in
  // place. Subkeys added by others keep it as well.
  const bool hasSubkeys = RegEnumKeyExW(opened, 0, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                          ERROR_NO_MORE_ITEMS;
  RegCloseKey(opened);
  // A plain key goes once it has no subkeys left. Its own handle has been closed before this, and
  // the deletion works from the parent.
  if (key.flag == Flag::kPlain && !hasSubkeys) {
    status = RegDeleteKeyW(parent, key.name.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && SUCCEEDED(result)) result = FromStatus(status);
  }
  return result;
}

}  // namespace

// Parses everything before the first change, so a syntax error leaves the registry untouched. The
// roots are then handled in script order up to the first failure, and changes made under earlier
// roots stay.
HRESULT RunRegistrarScript(std::u16string_view script, const RegistrarOptions& options) {
  std::vector<Root> roots;
  if (!Parser(script, options.replacements).Parse(&roots)) return DISP_E_EXCEPTION;
  for (const Root& root : roots) {
    HKEY hive = root.hive;
    HKEY classes = nullptr;
    if (root.classes && options.perUser) {
      // For one user, HKCR entries go under Software\Classes of HKEY_CURRENT_USER, made if
      // missing. Roots naming other hives are not redirected.
      const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes", 0, nullptr,
                                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &classes, nullptr);
      if (status != ERROR_SUCCESS) return FromStatus(status);
      hive = classes;
    }
    HRESULT result = S_OK;
    for (size_t i = 0; SUCCEEDED(result) && i < root.keys.size(); ++i)
      result = options.registering ? Register(hive, root.keys[i]) : Unregister(hive, root.keys[i]);
    if (classes) RegCloseKey(classes);
    if (FAILED(result)) return result;
  }
  return S_OK;
}

// Returns false only when the module has no such "REGISTRY" resource; the text itself is not
// checked until it is parsed.
bool LoadRegistrarScript(HMODULE module, UINT resource, std::u16string* script) {
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(resource), u"REGISTRY");
  if (!found) return false;
  const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(module, found)));
  const DWORD size = SizeofResource(module, found);
  // FF FE is the little-endian UTF-16 byte order mark; without it the bytes are read as UTF-8.
  if (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    script->clear();
    // The low byte comes first, so 48 00 becomes U+0048. An odd byte at the end is dropped.
    for (DWORD i = 2; i + 1 < size; i += 2) script->push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  } else {
    *script = Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes), size));
  }
  return true;
}

}  // namespace Platform
