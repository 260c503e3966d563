// Writes dialog templates in the DLGTEMPLATE form in memory, for dialogs the
// code builds without a resource: little-endian words, each item on a
// DWORD bound, no menu, the dialog class.
#pragma once

#include <string_view>
#include <vector>

#include "Platform/Dialog/DialogTemplate.h"

namespace Platform {

class DialogTemplateWriter {
 public:
  void Word(WORD w) { m_words.push_back(w); }
  void Dword(DWORD d) {
    Word(static_cast<WORD>(d));
    Word(static_cast<WORD>(d >> 16));
  }
  void Text(std::u16string_view text) {
    for (char16_t c : text) Word(c);
    Word(0);
  }
  void Align() {
    if (m_words.size() % 2) Word(0);
  }
  // The header, with the font of its controls (DS_SETFONT is added).
  void Dialog(DWORD style, WORD items, short cx, short cy, std::u16string_view title, WORD points,
              std::u16string_view face) {
    Dword(style | DS_SETFONT);
    Dword(0);
    Word(items);
    for (short v : {short{0}, short{0}, cx, cy}) Word(static_cast<WORD>(v));
    Word(0);  // no menu
    Word(0);  // the dialog class
    Text(title);
    Word(points);
    Text(face);
  }
  // A control of a predefined class by its atom (0x0080 "Button", 0x0081
  // "Edit", 0x0082 "Static"), or, with atom 0, of the named class.
  void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD atom, std::u16string_view className,
            std::u16string_view text) {
    Align();
    Dword(style);
    Dword(0);
    for (short v : {x, y, cx, cy}) Word(static_cast<WORD>(v));
    Word(id);
    if (atom) {
      Word(0xFFFF);
      Word(atom);
    } else {
      Text(className);
    }
    Text(text);
    Word(0);  // no creation data
  }
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(m_words.data()); }
  std::size_t size() const { return m_words.size() * sizeof(WORD); }
  const std::vector<WORD>& Words() const { return m_words; }

 private:
  std::vector<WORD> m_words;
};

}  // namespace Platform
