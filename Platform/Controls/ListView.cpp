/*
 * Draws and runs a report-style list control: a header of columns over rows of fixed height, with
 * selection, focus and vertical scrolling by whole rows. Each window owns one List, created at
 * WM_NCCREATE, kept in the window's extra bytes and freed at WM_NCDESTROY; ListProc fetches it for
 * each message. Mouse and keyboard input goes through Choose and the state messages through
 * SetStates or SetState; SetState is where LVN_ITEMCHANGED is sent. The parent may send messages
 * back while handling a notification, so rows and indexes must not be assumed unchanged after one.
 * Painting reads the same List and changes nothing in it.
 */
#include "Platform/Controls/ListView.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Controls/CommonControls.h"
#include "Platform/Dialog/Controls.h"
#include "Platform/Gdi.h"
#include "Platform/Window.h"

namespace {

constexpr int kRowHeight = 20;
constexpr int kHeaderHeight = 22;
// Stands for "use the system colour". An RGB colour has a zero top byte, so it cannot equal this
// value.
constexpr COLORREF kUnset = 0xFFFFFFFFu;

struct Column {
  std::u16string text;
  int width = 60;
  int format = LVCFMT_LEFT;
};

struct Row {
  // May be shorter than the column list; absent cells read and paint as empty.
  std::vector<std::u16string> texts;  // by column
  LPARAM param = 0;
  UINT state = 0;
};

struct List {
  std::vector<Column> columns;
  std::vector<Row> rows;
  // The row that arrow keys move from, -1 for none. It is kept apart from the rows' selected bits,
  // and inserting or deleting rows shifts it along with its row.
  int mark = -1;
  // Index of the first row painted below the header.
  int top = 0;
  DWORD extended = 0;
  // Belongs to whoever sent WM_SETFONT; it is not deleted with the list.
  HFONT font = nullptr;
  COLORREF back = kUnset;
  COLORREF text = kUnset;
  bool focused = false;
};

List* ListOf(HWND window) { return reinterpret_cast<List*>(GetWindowLongPtrW(window, 0)); }
DWORD Style(HWND window) { return static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)); }
int HeaderHeight(HWND window) { return (Style(window) & LVS_NOCOLUMNHEADER) ? 0 : kHeaderHeight; }
bool InRange(const List& l, int index) { return index >= 0 && index < static_cast<int>(l.rows.size()); }

using Platform::NotifyParent;

// Changes just the bits in mask: a state of 3 with state 0 and mask 1 becomes 2. The index must be
// in range, as it is not checked here. When nothing changes there is no repaint and no
// notification.
void SetState(HWND window, List& l, int index, UINT state, UINT mask) {
  Row& row = l.rows[static_cast<std::size_t>(index)];
  const UINT old = row.state;
  row.state = (row.state & ~mask) | (state & mask);
  if (row.state == old) return;
  InvalidateRect(window, nullptr, FALSE);
  NMLISTVIEW nm{};
  nm.iItem = index;
  nm.uNewState = row.state;
  nm.uOldState = old;
  nm.uChanged = LVIF_STATE;
  nm.lParam = row.param;
  // Comes last, with everything already copied into nm, because the parent's handler may change
  // the rows and leave the row reference dangling.
  NotifyParent(window, nm.hdr, LVN_ITEMCHANGED);
}

// index -1: every row.
void SetStates(HWND window, List& l, int index, UINT state, UINT mask) {
  if (index == -1) {
    // The row count is read again on each pass, since a notification may have removed rows.
    for (int i = 0; i < static_cast<int>(l.rows.size()); ++i) SetState(window, l, i, state, mask);
  } else if (InRange(l, index)) {
    SetState(window, l, index, state, mask);
  }
}

// Makes one row the sole selected and focused one. Other rows are cleared first, so the parent
// hears of deselections before the selection. An index of -1 clears every row and leaves the mark
// alone.
void Choose(HWND window, List& l, int index) {
  for (int i = 0; i < static_cast<int>(l.rows.size()); ++i)
    if (i != index) SetState(window, l, i, 0, LVIS_SELECTED | LVIS_FOCUSED);
  // Checked after the loop, as the notifications above may have led the parent to delete rows.
  if (InRange(l, index)) {
    SetState(window, l, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    // Set after the notification, so a handler that asks for the selection mark still gets the
    // previous one.
    l.mark = index;
  }
}

// Answers -1 over the header and below the last row. With a 22-pixel header and top at 3, y = 65
// gives 3 + (65 - 22) / 20 = row 5.
int RowAt(HWND window, const List& l, POINT p) {
  if (p.y < HeaderHeight(window)) return -1;
  const int index = l.top + (p.y - HeaderHeight(window)) / kRowHeight;
  return InRange(l, index) ? index : -1;
}

// Scrolls as little as needed and does not invalidate the window itself. In a client area 122 high
// with a header, (122 - 22) / 20 = 5 rows fit, so row 7 with top at 0 moves top to 3 and becomes
// the last full row.
void EnsureVisible(HWND window, List& l, int index) {
  RECT rc;
  GetClientRect(window, &rc);
  // At least one, so that a window lower than a row still scrolls to the row itself and not past
  // it.
  const int shown = std::max(1, static_cast<int>(rc.bottom - HeaderHeight(window)) / kRowHeight);
  if (index < l.top) l.top = index;
  else if (index >= l.top + shown) l.top = index - shown + 1;
}

void Paint(HWND window, List& l) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!dc) return;
  RECT client;
  GetClientRect(window, &client);
  HBRUSH back = CreateSolidBrush(l.back == kUnset ? GetSysColor(COLOR_WINDOW) : l.back);
  FillRect(dc, &client, back);
  DeleteObject(back);
  HGDIOBJ oldFont = l.font ? SelectObject(dc, l.font) : nullptr;
  SetBkMode(dc, TRANSPARENT);
  // Insets the text by 6 pixels on each side and cuts long text with an ellipsis. DT_NOPREFIX
  // keeps an ampersand in the data from being drawn as an underline.
  auto drawCell = [&](const std::u16string& text, RECT cell, int format) {
    cell.left += 6;
    cell.right -= 6;
    UINT flags = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
    if (format == LVCFMT_RIGHT) flags |= DT_RIGHT;
    else if (format == LVCFMT_CENTER) flags |= DT_CENTER;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &cell, flags);
  };
  const int header = HeaderHeight(window);
  if (header) {
    RECT bar{client.left, 0, client.right, header};
    FillRect(dc, &bar, GetSysColorBrush(COLOR_BTNFACE));
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    int x = 0;
    for (const Column& column : l.columns) {
      drawCell(column.text, {x, 0, x + column.width, header}, column.format);
      x += column.width;
      // The divider is the last pixel column inside the column, 3 pixels short of the header's top
      // and bottom.
      RECT edge{x - 1, 3, x, header - 3};
      FillRect(dc, &edge, GetSysColorBrush(COLOR_BTNSHADOW));
    }
  }
  for (int index = l.top; index < static_cast<int>(l.rows.size()); ++index) {
    const int y = header + (index - l.top) * kRowHeight;
    // Stops at the first row wholly below the client area; a row that is partly visible is still
    // drawn.
    if (y >= client.bottom) break;
    const Row& row = l.rows[static_cast<std::size_t>(index)];
    // Without the focus, a selection shows only under LVS_SHOWSELALWAYS, and then as a grey band
    // with the normal text colour.
    const bool selected = (row.state & LVIS_SELECTED) && (l.focused || (Style(window) & LVS_SHOWSELALWAYS));
    COLORREF colour = l.text == kUnset ? GetSysColor(COLOR_WINDOWTEXT) : l.text;
    if (selected) {
      RECT band{client.left, y, client.right, y + kRowHeight};
      FillRect(dc, &band, GetSysColorBrush(l.focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
      if (l.focused) colour = GetSysColor(COLOR_HIGHLIGHTTEXT);
    }
    SetTextColor(dc, colour);
    int x = 0;
    for (std::size_t c = 0; c < l.columns.size(); ++c) {
      // For a short row the reference binds to a temporary, whose life is extended to the end of
      // the loop body.
      const std::u16string& text = c < row.texts.size() ? row.texts[c] : std::u16string();
      drawCell(text, {x, y, x + l.columns[c].width, y + kRowHeight}, l.columns[c].format);
      x += l.columns[c].width;
    }
  }
  // The caller's font must not stay selected in the device context when painting ends.
  if (oldFont) SelectObject(dc, oldFont);
  EndPaint(window, &paint);
}

// Shared by single and double clicks. A single click changes the selection before NM_CLICK goes
// out, so the parent sees the new state. A click on no row is reported too, with item -1.
void Click(HWND window, List& l, LPARAM lParam, UINT code) {
  const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  const int index = RowAt(window, l, p);
  if (code == NM_CLICK) Choose(window, l, index);
  NMITEMACTIVATE nm{};
  nm.iItem = index;
  nm.ptAction = p;
  // Tested again because the notifications from Choose may have changed the rows.
  if (InRange(l, index)) nm.lParam = l.rows[static_cast<std::size_t>(index)].param;
  NotifyParent(window, nm.hdr, code);
}

// Copies a text into an item's buffer; answers the characters copied.
int CopyText(const std::u16string& text, LVITEMW& item) {
  if (!item.pszText || item.cchTextMax <= 0) return 0;
  // One place is kept for the terminator: with cchTextMax 4, "Hello" is stored as "Hel" and 3 is
  // answered.
  const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(item.cchTextMax - 1));
  std::memcpy(item.pszText, text.data(), n * sizeof(WCHAR));
  item.pszText[n] = 0;
  return static_cast<int>(n);
}

// Grows the row to reach the column: setting column 3 in a row with one text gives four texts, the
// two between being empty. The row index must be valid; a negative column is ignored and a null
// text stores an empty one.
void SetText(List& l, int index, int column, LPCWSTR text) {
  if (column < 0) return;
  auto& texts = l.rows[static_cast<std::size_t>(index)].texts;
  if (texts.size() <= static_cast<std::size_t>(column)) texts.resize(static_cast<std::size_t>(column) + 1);
  texts[static_cast<std::size_t>(column)] = text ? text : u"";
}

LRESULT ListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  List* l = ListOf(window);
  // Messages that arrive before WM_NCCREATE or after WM_NCDESTROY find no List and get default
  // handling.
  if (!l) {
    if (message == WM_NCCREATE) SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(new List));
    return DefWindowProcW(window, message, wParam, lParam);
  }
  switch (message) {
    case WM_NCDESTROY:
      // The slot is emptied before the delete, so a later message cannot reach the freed List.
      SetWindowLongPtrW(window, 0, 0);
      delete l;
      return DefWindowProcW(window, message, wParam, lParam);
    case WM_PAINT: Paint(window, *l); return 0;
    // Claims the background as erased, since Paint fills the whole client area; erasing here as
    // well would flicker.
    case WM_ERASEBKGND: return 1;
    case WM_SETFONT:
      l->font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam)) InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(l->font);
    // Asks a dialog to leave the arrow keys to the list instead of moving the focus with them.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      l->focused = message == WM_SETFOCUS;
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_LBUTTONDOWN:
      // Taking the focus first sends WM_SETFOCUS here, so the list is normally marked focused
      // before the selection changes.
      if (GetFocus() != window) SetFocus(window);
      Click(window, *l, lParam, NM_CLICK);
      return 0;
    // Does not choose the row again; the first press of the pair arrived as WM_LBUTTONDOWN and did
    // that.
    case WM_LBUTTONDBLCLK: Click(window, *l, lParam, NM_DBLCLK); return 0;
    case WM_KEYDOWN: {
      int next = l->mark;
      // With no mark (-1), both Up and Down lead to row 0 when there are rows. At either end the
      // result equals the mark, and in an empty list InRange rejects it, so nothing happens.
      if (wParam == VK_UP) next = std::max(0, l->mark - 1);
      else if (wParam == VK_DOWN) next = std::min(static_cast<int>(l->rows.size()) - 1, l->mark + 1);
      else if (wParam == VK_HOME) next = 0;
      else if (wParam == VK_END) next = static_cast<int>(l->rows.size()) - 1;
      if (next != l->mark && InRange(*l, next)) {
        Choose(window, *l, next);
        EnsureVisible(window, *l, next);
      }
      return 0;
    }
    case LVM_GETCOLUMNW: {
      auto* column = reinterpret_cast<LVCOLUMNW*>(lParam);
      // wParam is unsigned, so an index of -1 becomes huge and fails this test as well.
      if (!column || wParam >= l->columns.size()) return FALSE;
      const Column& held = l->columns[wParam];
      if (column->mask & LVCF_WIDTH) column->cx = held.width;
      if (column->mask & LVCF_FMT) column->fmt = held.format;
      if (column->mask & LVCF_TEXT && column->pszText && column->cchTextMax > 0) {
        const std::size_t n = std::min(held.text.size(), static_cast<std::size_t>(column->cchTextMax - 1));
        held.text.copy(column->pszText, n);
        column->pszText[n] = u'\0';
      }
      return TRUE;
    }
    case LVM_INSERTCOLUMNW: {
      const auto* column = reinterpret_cast<const LVCOLUMNW*>(lParam);
      if (!column) return -1;
      Column made;
      if (column->mask & LVCF_TEXT && column->pszText) made.text = column->pszText;
      if (column->mask & LVCF_WIDTH) made.width = column->cx;
      // Keeps the two alignment bits and drops other format flags, so that Paint can compare the
      // value directly.
      if (column->mask & LVCF_FMT) made.format = column->fmt & 3;
      // A position past the end appends.
      const std::size_t at = std::min(static_cast<std::size_t>(wParam), l->columns.size());
      l->columns.insert(l->columns.begin() + static_cast<std::ptrdiff_t>(at), made);
      // Existing cells must move with their columns. For a column inserted at 1, a row with two
      // texts gets an empty one between them; a row with one text needs nothing.
      for (Row& row : l->rows)
        if (row.texts.size() > at) row.texts.insert(row.texts.begin() + static_cast<std::ptrdiff_t>(at), u"");
      InvalidateRect(window, nullptr, FALSE);
      return static_cast<LRESULT>(at);
    }
    case LVM_DELETECOLUMN: {
      if (wParam >= l->columns.size()) return FALSE;
      l->columns.erase(l->columns.begin() + static_cast<std::ptrdiff_t>(wParam));
      // The cell is removed with its column, or the texts to its right would appear under the
      // wrong headings.
      for (Row& row : l->rows)
        if (row.texts.size() > wParam) row.texts.erase(row.texts.begin() + static_cast<std::ptrdiff_t>(wParam));
      InvalidateRect(window, nullptr, FALSE);
      return TRUE;
    }
    case LVM_GETCOLUMNWIDTH: return wParam < l->columns.size() ? l->columns[wParam].width : 0;
    case LVM_SETCOLUMNWIDTH:
      if (wParam >= l->columns.size()) return FALSE;
      l->columns[wParam].width = static_cast<int>(static_cast<short>(LOWORD(lParam)));
      InvalidateRect(window, nullptr, FALSE);
      return TRUE;
    case LVM_INSERTITEMW: {
      const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
      // Only whole rows are inserted; texts for further columns follow through LVM_SETITEMW or
      // LVM_SETITEMTEXTW.
      if (!item || item->iSubItem != 0) return -1;
      // Out-of-range positions are pulled in: with three rows, 10 appends at 3 and a negative one
      // inserts at 0. The answer is the index really used.
      const int at = std::clamp(item->iItem, 0, static_cast<int>(l->rows.size()));
      Row row;
      if (item->mask & LVIF_TEXT) row.texts.push_back(item->pszText ? item->pszText : u"");
      if (item->mask & LVIF_PARAM) row.param = item->lParam;
      // Written straight into the row, so an initial selection sends no LVN_ITEMCHANGED and leaves
      // other rows selected.
      if (item->mask & LVIF_STATE) row.state = item->state & item->stateMask;
      l->rows.insert(l->rows.begin() + at, row);
      // Keeps the mark on the same row: mark 2 becomes 3 when a row goes in at 2.
      if (l->mark >= at) ++l->mark;
      InvalidateRect(window, nullptr, FALSE);
      return at;
    }
    case LVM_DELETEITEM: {
      const int index = static_cast<int>(wParam);
      if (!InRange(*l, index)) return FALSE;
      l->rows.erase(l->rows.begin() + index);
      if (l->mark == index) l->mark = -1;
      else if (l->mark > index) --l->mark;
      // Keeps top on an existing row: with top 9 and nine rows left it becomes 8. When the last
      // row goes, the inner minimum is -1 and the outer maximum makes it 0.
      l->top = std::max(0, std::min(l->top, static_cast<int>(l->rows.size()) - 1));
      InvalidateRect(window, nullptr, FALSE);
      return TRUE;
    }
    case LVM_DELETEALLITEMS:
      l->rows.clear();
      l->mark = -1;
      l->top = 0;
      InvalidateRect(window, nullptr, FALSE);
      return TRUE;
    case LVM_GETITEMCOUNT: return static_cast<LRESULT>(l->rows.size());
    case LVM_GETITEMW: {
      auto* item = reinterpret_cast<LVITEMW*>(lParam);
      if (!item || !InRange(*l, item->iItem)) return FALSE;
      const Row& row = l->rows[static_cast<std::size_t>(item->iItem)];
      if (item->mask & LVIF_TEXT) {
        const auto column = static_cast<std::size_t>(std::max(0, item->iSubItem));
        // A cell never set yields an empty string, not a failure.
        CopyText(column < row.texts.size() ? row.texts[column] : std::u16string(), *item);
      }
      if (item->mask & LVIF_PARAM) item->lParam = row.param;
      if (item->mask & LVIF_STATE) item->state = row.state & item->stateMask;
      return TRUE;
    }
    case LVM_SETITEMW: {
      const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
      if (!item || !InRange(*l, item->iItem)) return FALSE;
      if (item->mask & LVIF_TEXT) SetText(*l, item->iItem, item->iSubItem, item->pszText);
      if (item->mask & LVIF_PARAM) l->rows[static_cast<std::size_t>(item->iItem)].param = item->lParam;
      // Done after text and param, so the notification carries the new param and a handler reading
      // the row finds the new text.
      if (item->mask & LVIF_STATE) SetState(window, *l, item->iItem, item->state, item->stateMask);
      InvalidateRect(window, nullptr, FALSE);
      return TRUE;
    }
    case LVM_GETITEMTEXTW: {
      auto* item = reinterpret_cast<LVITEMW*>(lParam);
      const int index = static_cast<int>(wParam);
      if (!item || !InRange(*l, index)) return 0;
      const Row& row = l->rows[static_cast<std::size_t>(index)];
      const auto column = static_cast<std::size_t>(std::max(0, item->iSubItem));
      return CopyText(column < row.texts.size() ? row.texts[column] : std::u16string(), *item);
    }
    case LVM_SETITEMTEXTW: {
      const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
      const int index = static_cast<int>(wParam);
      if (!item || !InRange(*l, index)) return FALSE;
      SetText(*l, index, item->iSubItem, item->pszText);
      InvalidateRect(window, nullptr, FALSE);
      return TRUE;
    }
    case LVM_SETITEMSTATE: {
      const auto* item = reinterpret_cast<const LVITEMW*>(lParam);
      if (!item) return FALSE;
      // A wParam of -1 applies the state to every row. An index out of range changes nothing and
      // still answers TRUE.
      SetStates(window, *l, static_cast<int>(wParam), item->state, item->stateMask);
      return TRUE;
    }
    case LVM_GETITEMSTATE: {
      const int index = static_cast<int>(wParam);
      return InRange(*l, index) ? (l->rows[static_cast<std::size_t>(index)].state & static_cast<UINT>(lParam)) : 0;
    }
    case LVM_GETSELECTEDCOUNT:
      return std::count_if(l->rows.begin(), l->rows.end(), [](const Row& r) { return (r.state & LVIS_SELECTED) != 0; });
    // The search begins after wParam, so -1 starts at row 0 and passing back each answer walks
    // through the matches. If both flags are given a row must have both; with neither, the next
    // row is the answer.
    case LVM_GETNEXTITEM: {
      const UINT want = static_cast<UINT>(LOWORD(lParam)) & (LVNI_SELECTED | LVNI_FOCUSED);
      for (int i = static_cast<int>(wParam) + 1; i < static_cast<int>(l->rows.size()); ++i) {
        const UINT state = l->rows[static_cast<std::size_t>(i)].state;
        if ((!(want & LVNI_SELECTED) || (state & LVIS_SELECTED)) && (!(want & LVNI_FOCUSED) || (state & LVIS_FOCUSED)))
          return i;
      }
      return -1;
    }
    case LVM_GETSELECTIONMARK: return l->mark;
    case LVM_SETSELECTIONMARK: {
      const int previous = l->mark;
      l->mark = static_cast<int>(lParam);
      return previous;
    }
    case LVM_ENSUREVISIBLE:
      if (!InRange(*l, static_cast<int>(wParam))) return FALSE;
      EnsureVisible(window, *l, static_cast<int>(wParam));
      InvalidateRect(window, nullptr, FALSE);
      return TRUE;
    case LVM_GETITEMRECT: {
      auto* rect = reinterpret_cast<RECT*>(lParam);
      const int index = static_cast<int>(wParam);
      if (!rect || !InRange(*l, index)) return FALSE;
      RECT client;
      GetClientRect(window, &client);
      // Rows scrolled out of view get a rectangle too: row 2 with top at 5 and a header lies at 22
      // - 60 = -38.
      const int y = HeaderHeight(window) + (index - l->top) * kRowHeight;
      *rect = {client.left, y, client.right, y + kRowHeight};
      return TRUE;
    }
    case LVM_HITTEST: {
      auto* info = reinterpret_cast<LVHITTESTINFO*>(lParam);
      if (!info) return -1;
      info->iItem = RowAt(window, *l, info->pt);
      info->iSubItem = 0;
      info->flags = info->iItem < 0 ? LVHT_NOWHERE : LVHT_ONITEMLABEL;
      return info->iItem;
    }
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
      const DWORD previous = l->extended;
      // A zero mask means that all bits are replaced, not that none are.
      const DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFFu;
      l->extended = (l->extended & ~mask) | (static_cast<DWORD>(lParam) & mask);
      return static_cast<LRESULT>(previous);
    }
    case LVM_GETEXTENDEDLISTVIEWSTYLE: return static_cast<LRESULT>(l->extended);
    // The value 0xFFFFFFFF equals kUnset and so brings back the system colour.
    case LVM_SETBKCOLOR:
    case LVM_SETTEXTCOLOR:
      (message == LVM_SETBKCOLOR ? l->back : l->text) = static_cast<COLORREF>(lParam);
      InvalidateRect(window, nullptr, FALSE);
      return TRUE;
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

namespace Platform {

void RegisterListViewClass() {
  // CS_DBLCLKS is needed for windows of this class to receive WM_LBUTTONDBLCLK, from which
  // NM_DBLCLK is made.
  RegisterControlClass(WC_LISTVIEWW, &ListProc, CS_DBLCLKS);
}

}  // namespace Platform
