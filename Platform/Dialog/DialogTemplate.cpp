/*
 * Decodes a dialog template from raw bytes into a DialogDescription. A Reader walks the bytes
 * once, front to back, and ReadDialogTemplate takes the fields in the order they are stored, so a
 * read added, dropped or moved shifts everything after it. Running past the end does not throw:
 * later reads yield zeros, and the closing r.ok() turns the result into false.
 */
#include "Platform/Dialog/DialogTemplate.h"

#include <cstring>

namespace Platform {

namespace {

class Reader {
 public:
  Reader(const BYTE* data, std::size_t size) : m_data(data), m_size(size) {}
  bool ok() const { return m_ok; }
  WORD Word() {
    WORD w = 0;
    Take(&w, 2);
    return w;
  }
  DWORD Dword() {
    DWORD d = 0;
    Take(&d, 4);
    return d;
  }
  short Short() { return static_cast<short>(Word()); }
  BYTE Byte() {
    BYTE b = 0;
    Take(&b, 1);
    return b;
  }
  std::u16string String() {
    std::u16string s;
    while (m_ok) {
      const WORD c = Word();
      if (c == 0) break;
      s.push_back(static_cast<char16_t>(c));
    }
    return s;
  }
  // A name or a 0xFFFF-prefixed ordinal.
  std::u16string NameOrOrdinal(WORD* ordinal) {
    *ordinal = 0;
    WORD first = 0;
    // Peeking leaves an ordinary first character in place for String. A first word of 0 gives an
    // empty name and is consumed as its terminator.
    if (!Peek(&first)) return {};
    if (first == 0xFFFF) {
      Word();
      *ordinal = Word();
      return {};
    }
    return String();
  }
  // Rounds the offset up to a multiple of 4 counted from the template's first byte: 18 becomes 20,
  // 20 stays. The result may pass the end, which the next read catches.
  void AlignDword() { m_at = (m_at + 3) & ~static_cast<std::size_t>(3); }
  void Skip(std::size_t n) {
    if (m_at + n > m_size) m_ok = false;
    else m_at += n;
  }

 private:
  bool Peek(WORD* w) {
    if (m_at + 2 > m_size) return m_ok = false;
    std::memcpy(w, m_data + m_at, 2);
    return true;
  }
  void Take(void* out, std::size_t n) {
    // Failure is sticky: nothing is copied from then on, so the callers' zero-initialised values
    // come back as 0 and String stops.
    if (!m_ok || m_at + n > m_size) {
      m_ok = false;
      return;
    }
    std::memcpy(out, m_data + m_at, n);
    m_at += n;
  }
  const BYTE* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
  bool m_ok = true;
};

std::u16string PredefinedClass(WORD atom) {
  switch (atom) {
    case 0x0080: return u"Button";
    case 0x0081: return u"Edit";
    case 0x0082: return u"Static";
    case 0x0083: return u"ListBox";
    case 0x0084: return u"ScrollBar";
    case 0x0085: return u"ComboBox";
    default: return {};
  }
}

}  // namespace

bool ReadDialogTemplate(const void* bytes, std::size_t size, DialogDescription* out) {
  if (!bytes || !out) return false;
  *out = {};
  Reader r(static_cast<const BYTE*>(bytes), size);
  WORD count = 0;
  const WORD version = r.Word();
  const WORD signature = r.Word();
  if (version == 1 && signature == 0xFFFF) {
    out->extended = true;
    r.Dword();  // help id
    out->exStyle = r.Dword();
    out->style = r.Dword();
  } else {
    // Without the signature, the two words already read are the halves of the style: 0x00C0 then
    // 0x80C8 make 0x80C800C0.
    out->style = version | (static_cast<DWORD>(signature) << 16);
    out->exStyle = r.Dword();
  }
  count = r.Word();
  out->x = r.Short();
  out->y = r.Short();
  out->cx = r.Short();
  out->cy = r.Short();
  WORD ordinal = 0;
  const std::u16string menu = r.NameOrOrdinal(&ordinal);
  if (!menu.empty() || ordinal != 0) return false;
  out->className = r.NameOrOrdinal(&ordinal);
  out->title = r.String();
  if (out->style & DS_SETFONT) {
    out->hasFont = true;
    out->pointSize = r.Word();
    if (out->extended) {
      out->weight = r.Word();
      out->italic = r.Byte();
      r.Byte();  // character set
    }
    out->face = r.String();
  }
  for (WORD i = 0; i < count && r.ok(); ++i) {
    r.AlignDword();
    DialogItem item;
    if (out->extended) {
      r.Dword();  // help id
      item.exStyle = r.Dword();
      item.style = r.Dword();
    } else {
      item.style = r.Dword();
      item.exStyle = r.Dword();
    }
    item.x = r.Short();
    item.y = r.Short();
    item.cx = r.Short();
    item.cy = r.Short();
    item.id = out->extended ? r.Dword() : r.Word();
    WORD atom = 0;
    item.className = r.NameOrOrdinal(&atom);
    if (atom) item.className = PredefinedClass(atom);
    // An atom unknown to PredefinedClass also ends here. The items read before it stay in out, so
    // its contents count only after true.
    if (item.className.empty()) return false;
    item.text = r.NameOrOrdinal(&item.textOrdinal);
    const WORD extra = r.Word();
    r.Skip(extra);
    out->items.push_back(std::move(item));
  }
  return r.ok();
}

}  // namespace Platform
