#include "Platform/Dialog/ResourceScript.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "Platform/Dialog/Controls.h"
#include "Platform/Dialog/DialogTemplate.h"
#include "Platform/Text/CodePage.h"
#include "Platform/Window/Window.h"

namespace Platform {

namespace {

constexpr WORD kIconType = 14;    // RT_GROUP_ICON
constexpr WORD kDialogType = 5;   // RT_DIALOG
constexpr WORD kStringType = 6;   // RT_STRING
constexpr char kRegistryType[] = "REGISTRY";

struct Style {
  const char* name;
  DWORD value;
};

constexpr Style kStyles[] = {
    {"WS_POPUP", WS_POPUP},         {"WS_CHILD", WS_CHILD},           {"WS_VISIBLE", WS_VISIBLE},
    {"WS_DISABLED", WS_DISABLED},   {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS}, {"WS_CLIPCHILDREN", WS_CLIPCHILDREN},
    {"WS_CAPTION", WS_CAPTION},     {"WS_BORDER", WS_BORDER},         {"WS_SYSMENU", WS_SYSMENU},
    {"WS_GROUP", WS_GROUP},         {"WS_TABSTOP", WS_TABSTOP},       {"DS_SETFONT", DS_SETFONT},
    {"DS_MODALFRAME", DS_MODALFRAME}, {"DS_FIXEDSYS", DS_FIXEDSYS},   {"DS_CENTER", DS_CENTER},
    {"DS_SHELLFONT", DS_SHELLFONT}, {"BS_PUSHBUTTON", BS_PUSHBUTTON}, {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
    {"BS_OWNERDRAW", BS_OWNERDRAW}, {"BS_NOTIFY", BS_NOTIFY},         {"SS_LEFT", SS_LEFT},
    {"SS_CENTER", SS_CENTER},       {"SS_RIGHT", SS_RIGHT},           {"SS_NOPREFIX", SS_NOPREFIX},
    {"SS_NOTIFY", SS_NOTIFY},       {"SS_CENTERIMAGE", SS_CENTERIMAGE}, {"SS_ENDELLIPSIS", SS_ENDELLIPSIS},
};

// The predefined control classes by their atoms.
constexpr struct {
  const char* name;
  WORD atom;
} kClasses[] = {{"Button", 0x80}, {"Edit", 0x81}, {"Static", 0x82}};

struct Token {
  std::string text;
  bool quoted = false;
};

// Splits a line into words and quoted texts; nothing when a quote is open.
std::optional<std::vector<Token>> Tokens(std::string_view line) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    if (line[i] == '#') break;
    Token token;
    if (line[i] == '"') {
      token.quoted = true;
      ++i;
      bool closed = false;
      while (i < line.size()) {
        const char c = line[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < line.size()) token.text += line[i++];
        else token.text += c;
      }
      if (!closed) return std::nullopt;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') token.text += line[i++];
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

std::optional<long> Number(const Token& token, long min, long max) {
  if (token.quoted || token.text.empty()) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(token.text.c_str(), &end, 0);
  if (*end || value < min || value > max) return std::nullopt;
  return value;
}

std::optional<DWORD> Styles(const Token& token) {
  if (token.quoted) return std::nullopt;
  DWORD value = 0;
  std::stringstream parts(token.text);
  std::string part;
  while (std::getline(parts, part, '|')) {
    bool known = false;
    for (const Style& style : kStyles)
      if (part == style.name) {
        value |= style.value;
        known = true;
      }
    if (!known) {
      char* end = nullptr;
      const unsigned long number = std::strtoul(part.c_str(), &end, 0);
      if (part.empty() || *end || number > 0xFFFFFFFFul) return std::nullopt;
      value |= static_cast<DWORD>(number);
    }
  }
  return value;
}

class Writer {
 public:
  void Word(WORD w) {
    bytes.push_back(static_cast<BYTE>(w));
    bytes.push_back(static_cast<BYTE>(w >> 8));
  }
  void Dword(DWORD d) {
    Word(static_cast<WORD>(d));
    Word(static_cast<WORD>(d >> 16));
  }
  void Text(const std::string& utf8) {
    for (char16_t c : Utf8ToUtf16(utf8)) Word(c);
    Word(0);
  }
  void AlignDword() {
    while (bytes.size() % 4) bytes.push_back(0);
  }
  std::vector<BYTE> bytes;
};

struct Control {
  DWORD id, style;
  std::string className, text;
  short x, y, cx, cy;
};

std::vector<BYTE> DialogBytes(DWORD style, short x, short y, short cx, short cy, const std::string& face, WORD points,
                              const std::string& caption, const std::vector<Control>& controls) {
  Writer w;
  w.Word(1);
  w.Word(0xFFFF);
  w.Dword(0);  // help id
  w.Dword(0);  // extended style
  w.Dword(style);
  w.Word(static_cast<WORD>(controls.size()));
  for (short v : {x, y, cx, cy}) w.Word(static_cast<WORD>(v));
  w.Word(0);  // no menu
  w.Word(0);  // the dialog class
  w.Text(caption);
  if (style & DS_SETFONT) {
    w.Word(points);
    w.Word(FW_NORMAL);
    w.bytes.push_back(0);  // italic
    w.bytes.push_back(1);  // DEFAULT_CHARSET
    w.Text(face);
  }
  for (const Control& c : controls) {
    w.AlignDword();
    w.Dword(0);
    w.Dword(0);
    w.Dword(c.style);
    for (short v : {c.x, c.y, c.cx, c.cy}) w.Word(static_cast<WORD>(v));
    w.Dword(c.id);
    bool atom = false;
    for (const auto& known : kClasses)
      if (c.className == known.name) {
        w.Word(0xFFFF);
        w.Word(known.atom);
        atom = true;
      }
    if (!atom) w.Text(c.className);
    w.Text(c.text);
    w.Word(0);  // no creation data
  }
  return w.bytes;
}

bool ReadFile(const std::string& path, std::vector<BYTE>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool IsIconImage(const std::vector<BYTE>& bytes) {
  static const BYTE png[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  static const BYTE ico[] = {0, 0, 1, 0};
  auto starts = [&](const BYTE* magic, size_t n) { return bytes.size() >= n && std::equal(magic, magic + n, bytes.begin()); };
  return starts(png, sizeof png) || starts(ico, sizeof ico);
}

}  // namespace

bool CompileResourceScript(std::string_view script, const std::string& folder, std::vector<CompiledResource>* out,
                           std::string* error) {
  out->clear();
  int lineNumber = 0;
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(lineNumber) + ": " + why;
    return false;
  };
  auto taken = [&](WORD type, WORD id, const std::string& typeName = {}) {
    for (const CompiledResource& r : *out)
      if (r.type == type && r.typeName == typeName && r.id == id) return true;
    return false;
  };
  // The dialog being read, between its "dialog" and "end" lines.
  std::optional<CompiledResource> dialog;
  DWORD style = 0;
  short geometry[4] = {};
  std::string face, caption;
  WORD points = 0;
  std::vector<Control> controls;

  std::stringstream lines{std::string(script)};
  std::string line;
  while (std::getline(lines, line)) {
    ++lineNumber;
    const std::optional<std::vector<Token>> parsed = Tokens(line);
    if (!parsed) return fail("a text is not closed");
    const std::vector<Token>& t = *parsed;
    if (t.empty()) continue;
    const std::string& word = t[0].text;
    if (dialog) {
      if (word == "end" && t.size() == 1) {
        dialog->bytes = DialogBytes(style, geometry[0], geometry[1], geometry[2], geometry[3], face, points, caption,
                                    controls);
        out->push_back(std::move(*dialog));
        dialog.reset();
        continue;
      }
      if (word != "control" || t.size() != 9) return fail("expected: control ID CLASS \"TEXT\" X Y CX CY STYLE, or end");
      Control c{};
      const std::optional<long> id = Number(t[1], 0, 0xFFFF);
      const std::optional<DWORD> styles = Styles(t[8]);
      if (!id || t[2].quoted || !t[3].quoted || !styles) return fail("a bad control");
      short* place[] = {&c.x, &c.y, &c.cx, &c.cy};
      for (int i = 0; i < 4; ++i) {
        const std::optional<long> v = Number(t[4 + i], -32768, 32767);
        if (!v) return fail("a bad control place");
        *place[i] = static_cast<short>(*v);
      }
      c.id = static_cast<DWORD>(*id);
      c.className = t[2].text;
      c.text = t[3].text;
      c.style = *styles;
      controls.push_back(std::move(c));
      continue;
    }
    if (word == "icon") {
      const std::optional<long> id = t.size() == 3 ? Number(t[1], 1, 0xFFFF) : std::nullopt;
      if (!id) return fail("expected: icon ID FILE");
      if (taken(kIconType, static_cast<WORD>(*id))) return fail("icon " + t[1].text + " is given twice");
      CompiledResource icon{kIconType, {}, static_cast<WORD>(*id), {}, folder + "/" + t[2].text};
      if (!ReadFile(icon.file, &icon.bytes)) return fail("cannot read " + icon.file);
      if (!IsIconImage(icon.bytes)) return fail(icon.file + " is neither a PNG nor an ICO file");
      out->push_back(std::move(icon));
    } else if (word == "registry") {
      const std::optional<long> id = t.size() == 3 ? Number(t[1], 1, 0xFFFF) : std::nullopt;
      if (!id) return fail("expected: registry ID FILE");
      if (taken(0, static_cast<WORD>(*id), kRegistryType)) return fail("registry " + t[1].text + " is given twice");
      CompiledResource script{0, kRegistryType, static_cast<WORD>(*id), {}, folder + "/" + t[2].text};
      if (!ReadFile(script.file, &script.bytes)) return fail("cannot read " + script.file);
      out->push_back(std::move(script));
    } else if (word == "string") {
      const std::optional<long> id = t.size() == 3 ? Number(t[1], 0, 0xFFFF) : std::nullopt;
      if (!id || !t[2].quoted) return fail("expected: string ID \"TEXT\"");
      if (taken(kStringType, static_cast<WORD>(*id))) return fail("string " + t[1].text + " is given twice");
      CompiledResource text{kStringType, {}, static_cast<WORD>(*id), {}, {}};
      for (char16_t unit : Utf8ToUtf16(t[2].text)) {
        text.bytes.push_back(static_cast<BYTE>(unit));
        text.bytes.push_back(static_cast<BYTE>(unit >> 8));
      }
      out->push_back(std::move(text));
    } else if (word == "dialog") {
      if (t.size() != 10) return fail("expected: dialog ID X Y CX CY \"FACE\" POINTS STYLE \"CAPTION\"");
      const std::optional<long> id = Number(t[1], 1, 0xFFFF);
      const std::optional<long> pointSize = Number(t[7], 1, 72);
      const std::optional<DWORD> styles = Styles(t[8]);
      if (!id || !t[6].quoted || !pointSize || !styles || !t[9].quoted) return fail("a bad dialog");
      for (int i = 0; i < 4; ++i) {
        const std::optional<long> v = Number(t[2 + i], -32768, 32767);
        if (!v) return fail("a bad dialog place");
        geometry[i] = static_cast<short>(*v);
      }
      if (taken(kDialogType, static_cast<WORD>(*id))) return fail("dialog " + t[1].text + " is given twice");
      dialog = CompiledResource{kDialogType, {}, static_cast<WORD>(*id), {}, {}};
      style = *styles | DS_SETFONT;  // the font is always given
      face = t[6].text;
      points = static_cast<WORD>(*pointSize);
      caption = t[9].text;
      controls.clear();
    } else {
      return fail("unknown entry '" + word + "'");
    }
  }
  if (dialog) return fail("the dialog has no end");
  return true;
}

std::string ResourceSource(const std::vector<CompiledResource>& resources) {
  std::string source =
      "// Made by the resource compiler; do not edit.\n#include \"Platform/Dialog/Resources.h\"\n\nnamespace {\n";
  for (size_t i = 0; i < resources.size(); ++i) {
    source += "const unsigned char kResource" + std::to_string(i) + "[] = {";
    const std::vector<BYTE>& bytes = resources[i].bytes;
    for (size_t b = 0; b < bytes.size(); ++b) {
      if (b % 24 == 0) source += "\n   ";
      source += " " + std::to_string(bytes[b]) + ",";
    }
    if (bytes.empty()) source += "0";
    source += "\n};\n";
  }
  source += "struct Registrar {\n  Registrar() {\n";
  for (size_t i = 0; i < resources.size(); ++i) {
    const std::string type = resources[i].typeName.empty()
                                 ? "MAKEINTRESOURCEW(" + std::to_string(resources[i].type) + ")"
                                 : "u\"" + resources[i].typeName + "\"";
    source += "    Platform::AddResource(" + type + ", MAKEINTRESOURCEW(" + std::to_string(resources[i].id) +
              "), kResource" + std::to_string(i) + ", sizeof kResource" + std::to_string(i) + ");\n";
  }
  source += "  }\n} g_registrar;\n}  // namespace\n";
  return source;
}

}  // namespace Platform
