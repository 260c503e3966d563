/*
 * Implements a tree view as a window procedure over a Tree kept in the window's extra bytes. Item
 * handles are Node addresses, checked against the set of live nodes before use. TreeProc passes
 * messages to helpers that change the nodes, tell the parent and invalidate the window; Paint and
 * HitTest both work from the list of rows, rebuilt when needed. The parent can change the tree
 * while it handles a notification, so helpers look nodes up again before going on. A label edit is
 * a child control that calls back into EndEdit.
 */
#include "Platform/Controls/TreeView.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Platform/Controls/CommonControls.h"
#include "Platform/Controls/Edit.h"
#include "Platform/Dialog/Controls.h"
#include "Platform/Gdi.h"
#include "Platform/Window.h"

namespace {

constexpr int kIndent = 19;
// Marks a colour nobody has set; Paint then uses the system colour for the background or text.
constexpr COLORREF kUnset = 0xFFFFFFFFu;

// One item. The parent and kids pointers only link nodes; their lifetime is governed by the tree's
// set, from Insert until Forget or the end of the window.
struct Node {
  std::u16string text;
  int image = 0;
  int selectedImage = 0;
  LPARAM param = 0;
  UINT state = 0;
  // Any positive value makes the item count as having children before it has kids, so that it can
  // be expanded and filled on demand; -1 and 0 leave the answer to kids.
  int children = -1;  // cChildren when the owner set it
  Node* parent = nullptr;
  std::vector<Node*> kids;
};

// State of one control. The font and image list are borrowed: they are replaced or dropped here
// without being destroyed.
struct Tree {
  // A hidden node above the top-level items. It is the only node without a parent, which is how
  // upward walks know where to stop, and it is not in the set below.
  Node root;
  // Each inserted node is in here until it is freed, so membership tells whether a pointer may
  // still be dereferenced.
  std::set<Node*> all;
  Node* caret = nullptr;
  HIMAGELIST images = nullptr;
  HFONT font = nullptr;
  COLORREF back = kUnset;
  COLORREF text = kUnset;
  int top = 0;  // first row shown
  bool redraw = true;
  bool focused = false;
  HWND edit = nullptr;
  Node* editing = nullptr;
  // The edit control's own procedure, which LabelEditProc calls and EndEdit puts back.
  WNDPROC editProc = nullptr;
  // True while EndEdit runs, so that a loss of focus or a deletion during its notification does
  // not end the edit twice.
  bool ending = false;
};

Tree* TreeOf(HWND window) { return reinterpret_cast<Tree*>(GetWindowLongPtrW(window, 0)); }
DWORD Style(HWND window) { return static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)); }
HTREEITEM Handle(Node* node) { return reinterpret_cast<HTREEITEM>(node); }

// Only compares the address and does not read through it, so a handle of a deleted item gives null
// instead of a read of freed memory. The hidden root gives null too, so callers handle TVI_ROOT
// themselves.
Node* Valid(Tree& t, HTREEITEM item) {
  Node* node = reinterpret_cast<Node*>(item);
  return t.all.count(node) ? node : nullptr;
}

// While WM_SETREDRAW has drawing off nothing is invalidated; turning it on again invalidates the
// whole window to make up for that.
void Refresh(HWND window, Tree& t) {
  if (t.redraw) InvalidateRect(window, nullptr, TRUE);
}

bool HasKids(const Node* node) { return !node->kids.empty() || node->children > 0; }

using Platform::NotifyParent;

// Fills an item for a notification. The text pointer leads into the node's own string, so it holds
// only as long as the node lives and its text is unchanged. A null node gives an all-zero item,
// which stands for no selection.
void Describe(Node* node, TVITEMW& item) {
  item = {};
  if (!node) return;
  item.mask = TVIF_HANDLE | TVIF_STATE | TVIF_PARAM | TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  item.hItem = Handle(node);
  item.state = node->state;
  item.stateMask = 0xFFFFFFFFu;
  item.lParam = node->param;
  item.pszText = node->text.data();
  item.cchTextMax = static_cast<int>(node->text.size()) + 1;
  item.iImage = node->image;
  item.iSelectedImage = node->selectedImage;
}

// The rows shown: every item whose ancestors are all expanded, in order.
void Rows(Node* node, std::vector<Node*>& out) {
  for (Node* kid : node->kids) {
    out.push_back(kid);
    if (kid->state & TVIS_EXPANDED) Rows(kid, out);
  }
}
// Index 0 is the first top-level item, and t.top counts in the same indexes. The list is a
// snapshot: an expansion, insertion or deletion makes it out of date, so it should not be kept
// across a notification.
std::vector<Node*> Rows(Tree& t) {
  std::vector<Node*> out;
  Rows(&t.root, out);
  return out;
}

// Counts the ancestors below the hidden root: a top-level item is at level 0, its grandchild at
// level 2.
int Level(const Node* node) {
  int level = 0;
  for (const Node* p = node->parent; p && p->parent; p = p->parent) ++level;
  return level;
}

int RowHeight(HWND window, Tree& t) {
  HDC dc = GetDC(window);
  HGDIOBJ old = t.font ? SelectObject(dc, t.font) : nullptr;
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  if (old) SelectObject(dc, old);
  ReleaseDC(window, dc);
  int cy = 0;
  if (t.images) ImageList_GetIconSize(t.images, nullptr, &cy);
  // Fits the text and the icon with two pixels to spare: text 16 high with icons 32 high gives 34.
  // The floor of 18 also keeps the height above zero, which VisibleRows and HitTest divide by.
  return std::max<int>({18, static_cast<int>(metrics.tmHeight) + 2, cy + 2});
}

// Counts whole rows only: 100 pixels at height 18 give 5. The minimum of 1 lets scrolling work in
// a window lower than one row.
int VisibleRows(HWND window, Tree& t) {
  RECT rc;
  GetClientRect(window, &rc);
  return std::max(1, static_cast<int>(rc.bottom - rc.top) / RowHeight(window, t));
}

// The left edge of an item's image (or text, without images).
int ItemLeft(HWND window, const Node* node) {
  const DWORD style = Style(window);
  const bool rootCell = (style & TVS_LINESATROOT) && (style & (TVS_HASLINES | TVS_HASBUTTONS));
  // A cell for lines or a button is kept before top-level items only when the style asks for it.
  // With it level 0 starts at 21 and level 2 at 3 * 19 + 2 = 59; without it they start at 2 and
  // 40.
  return (Level(node) + (rootCell ? 1 : 0)) * kIndent + 2;
}

int TextWidth(HWND window, Tree& t, const std::u16string& text) {
  HDC dc = GetDC(window);
  HGDIOBJ old = t.font ? SelectObject(dc, t.font) : nullptr;
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  if (old) SelectObject(dc, old);
  ReleaseDC(window, dc);
  return size.cx;
}

int ImageWidth(Tree& t) {
  int cx = 0;
  if (t.images) ImageList_GetIconSize(t.images, &cx, nullptr);
  return t.images ? cx + 3 : 0;
}

// The rectangle depends on t.top, so scroll first and ask afterwards; rows above the top get a
// negative y. The four extra pixels leave two on each side of the text, which Paint starts at left
// + 2.
RECT LabelRect(HWND window, Tree& t, Node* node, int row) {
  const int height = RowHeight(window, t);
  const int left = ItemLeft(window, node) + ImageWidth(t);
  const int y = (row - t.top) * height;
  return {left, y, left + TextWidth(window, t, node->text) + 4, y + height};
}

int RowOf(Tree& t, Node* node) {
  const std::vector<Node*> rows = Rows(t);
  auto it = std::find(rows.begin(), rows.end(), node);
  return it == rows.end() ? -1 : static_cast<int>(it - rows.begin());
}

// Scrolls by the least amount: with 5 rows shown from top 0, row 7 moves the top to 3. An item
// under a collapsed ancestor has no row and changes nothing. Only t.top is set here; nothing is
// invalidated.
void EnsureVisible(HWND window, Tree& t, Node* node) {
  const int row = RowOf(t, node);
  if (row < 0) return;
  const int shown = VisibleRows(window, t);
  if (row < t.top) t.top = row;
  else if (row >= t.top + shown) t.top = row - shown + 1;
}

bool Expand(HWND window, Tree& t, Node* node, UINT code, UINT how);

// Moves the caret, or clears it for a null node. Collapsed ancestors are expanded first, then the
// parent is asked, and only after its consent do the caret and the selected bits change. Returns
// false when the parent refuses or the node has gone.
bool Select(HWND window, Tree& t, Node* node, UINT action) {
  if (node == t.caret) return true;
  for (Node* p = node ? node->parent : nullptr; p && p->parent; p = p->parent)
    if (!(p->state & TVIS_EXPANDED)) Expand(window, t, p, TVE_EXPAND, action);
  if (node && !t.all.count(node)) return false;
  NMTREEVIEWW nm{};
  nm.action = action;
  Describe(t.caret, nm.itemOld);
  Describe(node, nm.itemNew);
  if (NotifyParent(window, nm.hdr, TVN_SELCHANGINGW)) return false;
  // The parent's handler may have deleted the new item, or the old caret, which is why both are
  // looked up before they are touched.
  if (node && !t.all.count(node)) return false;
  if (t.caret && t.all.count(t.caret)) t.caret->state &= ~TVIS_SELECTED;
  t.caret = node;
  if (node) {
    node->state |= TVIS_SELECTED;
    EnsureVisible(window, t, node);
  }
  Refresh(window, t);
  // Described again so that the second notification carries the item with its selected bit set.
  Describe(t.caret, nm.itemNew);
  NotifyParent(window, nm.hdr, TVN_SELCHANGEDW);
  return true;
}

// A node counts as containing itself, and the hidden root contains each linked node.
bool Contains(const Node* ancestor, const Node* node) {
  for (const Node* p = node; p; p = p->parent)
    if (p == ancestor) return true;
  return false;
}

// Expands or collapses; the parent may refuse by answering TVN_ITEMEXPANDING
// with nonzero, and may fill the item's children while it is asked.
bool Expand(HWND window, Tree& t, Node* node, UINT code, UINT how) {
  const bool expanded = (node->state & TVIS_EXPANDED) != 0;
  // The mask keeps the action bits and drops other flags that came with the code; a toggle is then
  // turned into the opposite of the present state.
  UINT action = code & TVE_TOGGLE;
  if (action == TVE_TOGGLE) action = expanded ? TVE_COLLAPSE : TVE_EXPAND;
  // Nothing to do, so the parent is not asked: true if the item is already expanded, false if it
  // has no children.
  if (action == TVE_EXPAND && (expanded || !HasKids(node))) return expanded;
  if (action == TVE_COLLAPSE && !expanded) return true;
  NMTREEVIEWW nm{};
  nm.action = action;
  Describe(node, nm.itemNew);
  (void)how;
  if (NotifyParent(window, nm.hdr, TVN_ITEMEXPANDINGW)) return false;
  // The item may have been deleted while the parent was asked.
  if (!t.all.count(node)) return false;
  if (action == TVE_EXPAND) {
    node->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
  } else {
    node->state &= ~TVIS_EXPANDED;
    // Collapsing would hide a caret further down, so the selection moves up to the collapsed item;
    // a caret on the item itself stays.
    if (t.caret && t.caret != node && Contains(node, t.caret)) Select(window, t, node, TVC_UNKNOWN);
  }
  const int rows = static_cast<int>(Rows(t).size());
  // Collapsing can shorten the list below the old top: top 8 with 5 rows left becomes 4, and an
  // empty list gives 0.
  t.top = std::max(0, std::min(t.top, rows - 1));
  Refresh(window, t);
  Describe(node, nm.itemNew);
  NotifyParent(window, nm.hdr, TVN_ITEMEXPANDEDW);
  return true;
}

void EndEdit(HWND window, Tree& t, bool cancel);

// Frees a node and its whole subtree, children first, so the parent hears of them before their
// ancestor. Each node is still alive and in the set while its notification is sent. The caller
// must already have unlinked the node, since the list holding it is not changed here.
void Forget(HWND window, Tree& t, Node* node) {
  for (Node* kid : node->kids) Forget(window, t, kid);
  NMTREEVIEWW nm{};
  Describe(node, nm.itemOld);
  NotifyParent(window, nm.hdr, TVN_DELETEITEMW);
  t.all.erase(node);
  delete node;
}

bool Delete(HWND window, Tree& t, Node* node) {
  // An open edit inside the subtree is cancelled before any node is freed, because EndEdit still
  // describes the item being edited.
  if (t.editing && Contains(node, t.editing)) EndEdit(window, t, true);
  // Deleted while its edit ends (from the end-of-edit notification): the
  // ending edit must not keep the item.
  if (t.editing && Contains(node, t.editing)) t.editing = nullptr;
  // The caret's successor is the next sibling of the deleted item, else the previous one, else the
  // parent: among A, B and C, deleting B picks C and deleting C picks B. Deleting everything picks
  // none.
  Node* nextCaret = nullptr;
  if (t.caret && Contains(node, t.caret) && node != &t.root) {
    auto& siblings = node->parent->kids;
    auto at = std::find(siblings.begin(), siblings.end(), node);
    if (at + 1 != siblings.end()) nextCaret = *(at + 1);
    else if (at != siblings.begin()) nextCaret = *(at - 1);
    else if (node->parent != &t.root) nextCaret = node->parent;
  }
  const bool caretGone = t.caret && Contains(node, t.caret);
  std::vector<Node*> kids;
  if (node == &t.root) {
    // The hidden root is part of Tree and is not freed; only its children are taken out and
    // forgotten.
    kids.swap(t.root.kids);
  } else {
    auto& siblings = node->parent->kids;
    siblings.erase(std::find(siblings.begin(), siblings.end(), node));
    kids.push_back(node);
  }
  // Cleared before the nodes are freed, so that handlers of the delete notifications and the later
  // Select find no caret instead of a dangling one.
  if (caretGone) t.caret = nullptr;
  for (Node* kid : kids) Forget(window, t, kid);
  if (t.root.kids.empty()) t.top = 0;
  // Looked up again because a handler may have deleted the successor as well.
  if (nextCaret && t.all.count(nextCaret)) Select(window, t, nextCaret, TVC_UNKNOWN);
  Refresh(window, t);
  return true;
}

// Copies only the fields named in the mask, so the others keep their values; Insert relies on this
// to leave defaults in a new node. A null text counts as empty.
void Apply(Node* node, const TVITEMW& item) {
  if (item.mask & TVIF_TEXT) node->text = item.pszText ? std::u16string(item.pszText) : std::u16string();
  if (item.mask & TVIF_IMAGE) node->image = item.iImage;
  if (item.mask & TVIF_SELECTEDIMAGE) node->selectedImage = item.iSelectedImage;
  if (item.mask & TVIF_PARAM) node->param = item.lParam;
  if (item.mask & TVIF_CHILDREN) node->children = item.cChildren;
  if (item.mask & TVIF_STATE) {
    const UINT mask = item.stateMask & ~TVIS_SELECTED;  // the selection moves by TVM_SELECTITEM
    // Bits outside the mask survive: state 0x60 with mask 0x30 and new bits 0x10 becomes 0x40 |
    // 0x10 = 0x50.
    node->state = (node->state & ~mask) | (item.state & mask);
  }
}

// Links a new item under a parent, where null or TVI_ROOT means the top level. A parent that is
// not a live item gives null and inserts nothing.
HTREEITEM Insert(HWND window, Tree& t, const TVINSERTSTRUCTW* insert) {
  if (!insert) return nullptr;
  Node* parent = (!insert->hParent || insert->hParent == TVI_ROOT) ? &t.root : Valid(t, insert->hParent);
  if (!parent) return nullptr;
  auto node = std::make_unique<Node>();
  Apply(node.get(), insert->item);
  node->parent = parent;
  auto& kids = parent->kids;
  auto at = kids.end();
  if (insert->hInsertAfter == TVI_FIRST) {
    at = kids.begin();
  } else if (insert->hInsertAfter != TVI_LAST && insert->hInsertAfter) {
    // The item to insert after must be a child of the same parent; otherwise it is not found and
    // the new item goes to the end.
    Node* after = Valid(t, insert->hInsertAfter);
    auto found = std::find(kids.begin(), kids.end(), after);
    if (found != kids.end()) at = found + 1;
  }
  Node* raw = node.release();
  kids.insert(at, raw);
  // From here on the set keeps the node, and its address becomes valid as a handle.
  t.all.insert(raw);
  Refresh(window, t);
  return Handle(raw);
}

// Answers a neighbour of an item, or null when there is none. An unknown handle makes node null,
// which the cases below turn into a null answer unless they do not depend on the item.
HTREEITEM Next(HWND window, Tree& t, UINT code, HTREEITEM item) {
  Node* node = Valid(t, item);
  auto sibling = [&](int step) -> Node* {
    if (!node) return nullptr;
    auto& kids = node->parent->kids;
    // The index is signed so that a step before the first child gives -1 and is caught by the
    // range check.
    const auto at = std::find(kids.begin(), kids.end(), node) - kids.begin() + step;
    return at >= 0 && at < static_cast<std::ptrdiff_t>(kids.size()) ? kids[static_cast<std::size_t>(at)] : nullptr;
  };
  // Steps through the expanded rows, whether or not they are scrolled into view. An item under a
  // collapsed ancestor is not in the list and has no neighbour.
  auto visible = [&](int step) -> Node* {
    const std::vector<Node*> rows = Rows(t);
    const auto at = std::find(rows.begin(), rows.end(), node) - rows.begin();
    if (at == static_cast<std::ptrdiff_t>(rows.size())) return nullptr;
    const auto to = at + step;
    return to >= 0 && to < static_cast<std::ptrdiff_t>(rows.size()) ? rows[static_cast<std::size_t>(to)] : nullptr;
  };
  Node* out = nullptr;
  switch (code) {
    case TVGN_ROOT: out = t.root.kids.empty() ? nullptr : t.root.kids.front(); break;
    case TVGN_NEXT: out = sibling(1); break;
    case TVGN_PREVIOUS: out = sibling(-1); break;
    case TVGN_PARENT: out = node && node->parent != &t.root ? node->parent : nullptr; break;
    case TVGN_CHILD: {
      // The root is not a valid handle, so null and TVI_ROOT are mapped to it here to reach the
      // first top-level item.
      Node* of = (!item || item == TVI_ROOT) ? &t.root : node;
      out = of && !of->kids.empty() ? of->kids.front() : nullptr;
      break;
    }
    case TVGN_CARET: out = t.caret; break;
    case TVGN_FIRSTVISIBLE: {
      const std::vector<Node*> rows = Rows(t);
      out = t.top < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(t.top)] : nullptr;
      break;
    }
    case TVGN_NEXTVISIBLE: out = visible(1); break;
    case TVGN_PREVIOUSVISIBLE: out = visible(-1); break;
    default: break;
  }
  (void)window;
  return Handle(out);
}

// Finds the row from y and the part of the item from x. A point beside the text still returns the
// item, with a flag saying so; only above the first or below the last row is the answer null.
Node* HitTest(HWND window, Tree& t, POINT p, UINT* flags) {
  *flags = TVHT_NOWHERE;
  const int height = RowHeight(window, t);
  if (p.y < 0) return nullptr;
  // With top 3 and height 20, a point at y 45 lies in row 3 + 2 = 5.
  const int row = t.top + p.y / height;
  const std::vector<Node*> rows = Rows(t);
  if (row >= static_cast<int>(rows.size())) return nullptr;
  Node* node = rows[static_cast<std::size_t>(row)];
  const int left = ItemLeft(window, node);
  const RECT label = LabelRect(window, t, node, row);
  if (p.x < left) {
    const DWORD style = Style(window);
    // The button owns the cell of kIndent pixels just before the image or text: for left 21 that
    // is x 2 to 20. Without a button the same area counts as indent.
    const bool hasCell = Level(node) > 0 || (style & TVS_LINESATROOT);
    *flags = (hasCell && (style & TVS_HASBUTTONS) && HasKids(node) && p.x >= left - kIndent) ? TVHT_ONITEMBUTTON
                                                                                             : TVHT_ONITEMINDENT;
  } else if (p.x < label.left) {
    *flags = TVHT_ONITEMICON;
  } else if (p.x < label.right) {
    *flags = TVHT_ONITEMLABEL;
  } else {
    *flags = TVHT_ONITEMRIGHT;
  }
  return node;
}

// Label editing: an edit control over the label until Enter, Escape or a
// loss of focus.
LRESULT LabelEditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
  HWND tree = GetParent(edit);
  Tree* t = tree ? TreeOf(tree) : nullptr;
  // EndEdit clears t->edit before it moves the focus, so messages that the move brings end here
  // and do not start another ending.
  if (!t || t->edit != edit) return DefWindowProcW(edit, message, wParam, lParam);
  const WNDPROC base = t->editProc;
  switch (message) {
    // Asks for all keys so that a dialog around the tree does not take Enter and Escape before
    // they reach the edit.
    case WM_GETDLGCODE: return DLGC_WANTALLKEYS | CallWindowProcW(base, edit, message, wParam, lParam);
    case WM_KEYDOWN:
      if (wParam == VK_RETURN || wParam == VK_ESCAPE) {
        EndEdit(tree, *t, wParam == VK_ESCAPE);
        return 0;
      }
      break;
    case WM_CHAR:
      // The characters belonging to the two ending keys are swallowed, so the edit does not
      // receive them as input.
      if (wParam == u'\r' || wParam == 0x1B) return 0;
      break;
    case WM_KILLFOCUS: {
      // The base procedure goes first because EndEdit destroys this window. The flag matters when
      // a handler of the end notification takes the focus itself, for example by opening a box.
      const LRESULT result = CallWindowProcW(base, edit, message, wParam, lParam);
      if (!t->ending) EndEdit(tree, *t, false);
      return result;
    }
    default: break;
  }
  return CallWindowProcW(base, edit, message, wParam, lParam);
}

// Opens an edit over an item's label and returns it, or null if the parent refuses or the item
// cannot be shown. An edit already open is finished first and its text offered to the parent,
// which may delete the item, hence the checks on the node that follow.
HWND BeginEdit(HWND window, Tree& t, Node* node) {
  if (t.edit) EndEdit(window, t, false);
  if (!node || !t.all.count(node)) return nullptr;
  NMTVDISPINFOW info{};
  Describe(node, info.item);
  if (NotifyParent(window, info.hdr, TVN_BEGINLABELEDITW)) return nullptr;
  for (Node* p = node->parent; p && p->parent && t.all.count(node); p = p->parent)
    if (!(p->state & TVIS_EXPANDED)) Expand(window, t, p, TVE_EXPAND, TVC_UNKNOWN);
  if (!t.all.count(node)) return nullptr;
  EnsureVisible(window, t, node);
  const int row = RowOf(t, node);
  // No row means an ancestor is still collapsed, as when the parent refused to expand it.
  if (row < 0) return nullptr;
  RECT rc = LabelRect(window, t, node, row);
  RECT client;
  GetClientRect(window, &client);
  // Leaves 40 pixels to type in and at least 80 in all, cut at the client's right edge: a label 60
  // wide at left 50 asks for 100, but in a client 120 wide it gets 72.
  const int width = std::max<int>(rc.right - rc.left + 40, 80);
  HWND edit = CreateWindowExW(0, u"Edit", node->text.c_str(), WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL,
                              rc.left - 2, rc.top, std::min<int>(width, client.right - rc.left + 2),
                              rc.bottom - rc.top, window, nullptr, nullptr, nullptr);
  if (!edit) return nullptr;
  if (t.font) SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(t.font), FALSE);
  // Set before the procedure is replaced, since LabelEditProc recognises its window by t.edit. The
  // focus comes last, so that a later loss of it already goes through that procedure.
  t.edit = edit;
  t.editing = node;
  t.editProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LabelEditProc)));
  SendMessageW(edit, EM_SETSEL, 0, -1);
  SetFocus(edit);
  return edit;
}

// Closes the label edit. The order matters: read the text, ask the parent, store the text, clear
// the edit fields, return the focus, restore the procedure, destroy the window. Without an open
// edit, or when called from within itself, it does nothing.
void EndEdit(HWND window, Tree& t, bool cancel) {
  if (!t.edit || t.ending) return;
  t.ending = true;
  HWND edit = t.edit;
  Node* node = t.editing;
  // One character more than the length leaves room for the terminator; the resize then cuts the
  // string to the count really copied.
  std::u16string text(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, u'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(edit, text.data(), static_cast<int>(text.size()))));
  NMTVDISPINFOW info{};
  Describe(node, info.item);
  info.item.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_TEXT;
  // A null text tells the parent that the edit was cancelled.
  info.item.pszText = cancel ? nullptr : text.data();
  info.item.cchTextMax = cancel ? 0 : static_cast<int>(text.size()) + 1;
  const LRESULT accepted = NotifyParent(window, info.hdr, TVN_ENDLABELEDITW);
  // The new text is kept only if the parent answers nonzero and the item outlived the
  // notification.
  if (!cancel && accepted && t.all.count(node)) node->text = text;
  // Asked after the notification, so that a focus the handler has moved elsewhere is not pulled
  // back to the tree.
  const bool hadFocus = GetFocus() == edit;
  t.edit = nullptr;
  t.editing = nullptr;
  if (hadFocus) SetFocus(window);
  // The edit's own procedure frees its state when the window goes; with ours
  // left in place it would no longer know the edit and pass it by.
  SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(t.editProc));
  DestroyWindow(edit);
  t.ending = false;
  Refresh(window, t);
}

void DrawLine(HDC dc, int x1, int y1, int x2, int y2) {
  MoveToEx(dc, x1, y1, nullptr);
  LineTo(dc, x2, y2);
}

void Paint(HWND window, Tree& t) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(window, &paint);
  if (!dc) return;
  RECT client;
  GetClientRect(window, &client);
  HBRUSH back = CreateSolidBrush(t.back == kUnset ? GetSysColor(COLOR_WINDOW) : t.back);
  FillRect(dc, &client, back);
  DeleteObject(back);
  HGDIOBJ oldFont = t.font ? SelectObject(dc, t.font) : nullptr;
  HPEN linePen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_GRAYTEXT));
  HGDIOBJ oldPen = SelectObject(dc, linePen);
  SetBkMode(dc, TRANSPARENT);
  const DWORD style = Style(window);
  const int height = RowHeight(window, t);
  const std::vector<Node*> rows = Rows(t);
  int cy = 0;
  if (t.images) ImageList_GetIconSize(t.images, nullptr, &cy);
  // Draws from the first row shown and stops at the first one that starts below the client area,
  // so the last row may be cut off.
  for (int row = t.top; row < static_cast<int>(rows.size()); ++row) {
    const int y = (row - t.top) * height;
    if (y >= client.bottom) break;
    Node* node = rows[static_cast<std::size_t>(row)];
    const int left = ItemLeft(window, node);
    const int mid = y + height / 2;
    const bool hasCell = Level(node) > 0 || (style & TVS_LINESATROOT);
    if (hasCell) {
      // The middle of the cell: for left 21 this is 21 - 19 + 9 - 2 = 9.
      const int cx = left - kIndent + kIndent / 2 - 2;
      if (style & TVS_HASLINES) {
        const auto& siblings = node->parent->kids;
        const bool last = siblings.back() == node;
        const bool first = node->parent == &t.root && siblings.front() == node;
        // The very first top-level item has nothing above it, so its line starts at the middle;
        // the last sibling's line ends there. Other rows draw the full height, so the pieces join
        // up.
        DrawLine(dc, cx, first ? mid : y, cx, last ? mid + 1 : y + height);
        DrawLine(dc, cx, mid, left, mid);
        // Lines of the ancestors that have siblings below.
        int ax = cx - kIndent;
        // Each ancestor's line is one indent further left: an item with left 59 has its own at 47,
        // then 28 and 9. A negative column means top-level items have no cell, and the walk stops.
        for (Node* p = node->parent; p && p->parent && ax >= 0; p = p->parent, ax -= kIndent)
          if (p->parent->kids.back() != p) DrawLine(dc, ax, y, ax, y + height);
      }
      if ((style & TVS_HASBUTTONS) && HasKids(node)) {
        // Nine pixels square, filled first to cover the lines beneath; the hollow brush then lets
        // Rectangle draw only the outline.
        RECT box{cx - 4, mid - 4, cx + 5, mid + 5};
        FillRect(dc, &box, GetSysColorBrush(COLOR_WINDOW));
        HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
        Rectangle(dc, box.left, box.top, box.right, box.bottom);
        SelectObject(dc, oldBrush);
        DrawLine(dc, cx - 2, mid, cx + 3, mid);
        // The upright stroke turns the minus into a plus while the item is collapsed.
        if (!(node->state & TVIS_EXPANDED)) DrawLine(dc, cx, mid - 2, cx, mid + 3);
      }
    }
    const bool selected = node == t.caret;
    if (t.images)
      ImageList_Draw(t.images, selected ? node->selectedImage : node->image, dc, left, mid - cy / 2, ILD_TRANSPARENT);
    RECT label = LabelRect(window, t, node, row);
    COLORREF colour = t.text == kUnset ? GetSysColor(COLOR_WINDOWTEXT) : t.text;
    // The highlight is left out for the item being edited, whose label lies under the edit.
    // Without the focus it shows only if the style asks for it, in the button colour and with the
    // normal text colour.
    if (selected && node != t.editing && (t.focused || (style & TVS_SHOWSELALWAYS))) {
      FillRect(dc, &label, GetSysColorBrush(t.focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
      if (t.focused) colour = GetSysColor(COLOR_HIGHLIGHTTEXT);
    }
    SetTextColor(dc, colour);
    RECT textRect{label.left + 2, label.top, label.right, label.bottom};
    DrawTextW(dc, node->text.c_str(), static_cast<int>(node->text.size()), &textRect,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  }
  // The pen must be out of the device context before it can be deleted.
  SelectObject(dc, oldPen);
  DeleteObject(linePen);
  if (oldFont) SelectObject(dc, oldFont);
  EndPaint(window, &paint);
}

void KeyDown(HWND window, Tree& t, WPARAM key) {
  Node* caret = t.caret;
  // Null and unknown handles do nothing, so the cases below can pass on whatever Next answers.
  auto go = [&](HTREEITEM to) {
    if (Node* node = Valid(t, to)) Select(window, t, node, TVC_BYKEYBOARD);
  };
  switch (key) {
    case VK_UP: go(caret ? Next(window, t, TVGN_PREVIOUSVISIBLE, Handle(caret)) : nullptr); break;
    case VK_DOWN: go(caret ? Next(window, t, TVGN_NEXTVISIBLE, Handle(caret)) : Next(window, t, TVGN_ROOT, nullptr)); break;
    case VK_HOME: go(Next(window, t, TVGN_ROOT, nullptr)); break;
    case VK_END: {
      const std::vector<Node*> rows = Rows(t);
      if (!rows.empty()) go(Handle(rows.back()));
      break;
    }
    case VK_LEFT:
      if (!caret) break;
      // Left first collapses an open item and only then goes to the parent; Right likewise expands
      // first and then enters the first child.
      if (caret->state & TVIS_EXPANDED) Expand(window, t, caret, TVE_COLLAPSE, TVC_BYKEYBOARD);
      else go(Next(window, t, TVGN_PARENT, Handle(caret)));
      break;
    case VK_RIGHT:
      if (!caret) break;
      if (!(caret->state & TVIS_EXPANDED)) Expand(window, t, caret, TVE_EXPAND, TVC_BYKEYBOARD);
      else go(Next(window, t, TVGN_CHILD, Handle(caret)));
      break;
    default: break;
  }
}

LRESULT TreeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Tree* t = TreeOf(window);
  if (!t) {
    if (message == WM_NCCREATE) SetWindowLongPtrW(window, 0, reinterpret_cast<LONG_PTR>(new Tree));
    return DefWindowProcW(window, message, wParam, lParam);
  }
  switch (message) {
    case WM_NCDESTROY: {
      // Cleared first, so that later messages find no Tree. The set holds the inserted nodes of
      // all levels, so a flat loop frees them without walking the hierarchy; the root goes with
      // the Tree.
      SetWindowLongPtrW(window, 0, 0);
      for (Node* node : t->all) delete node;
      delete t;
      return DefWindowProcW(window, message, wParam, lParam);
    }
    case WM_PAINT: Paint(window, *t); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SETFONT:
      t->font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam)) Refresh(window, *t);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(t->font);
    case WM_SETREDRAW:
      t->redraw = wParam != 0;
      if (t->redraw) InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_SIZE: Refresh(window, *t); return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      t->focused = message == WM_SETFOCUS;
      Refresh(window, *t);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      if (GetFocus() != window && !t->edit) SetFocus(window);
      UINT flags = 0;
      Node* node = HitTest(window, *t, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)}, &flags);
      if (!node) return 0;
      // Tested before the double click is told apart, so two quick clicks on a button toggle the
      // item twice.
      if (flags == TVHT_ONITEMBUTTON) {
        Expand(window, *t, node, TVE_TOGGLE, TVC_BYMOUSE);
        return 0;
      }
      if (!(flags & (TVHT_ONITEM | TVHT_ONITEMINDENT | TVHT_ONITEMRIGHT))) return 0;
      if (message == WM_LBUTTONDOWN) {
        Select(window, *t, node, TVC_BYMOUSE);
      } else {
        NMHDR header{};
        // The parent can suppress the toggle by answering nonzero, and may have deleted the item
        // meanwhile.
        if (!NotifyParent(window, header, NM_DBLCLK) && t->all.count(node)) Expand(window, *t, node, TVE_TOGGLE, TVC_BYMOUSE);
      }
      return 0;
    }
    case WM_MOUSEWHEEL: {
      const int rows = static_cast<int>(Rows(*t).size());
      // One notch down, a delta of -WHEEL_DELTA, moves the top by three rows. With 20 rows and 8
      // shown the top stops at 12, so that the last page stays full.
      t->top = std::clamp(t->top - GET_WHEEL_DELTA_WPARAM(wParam) / WHEEL_DELTA * 3, 0,
                          std::max(0, rows - VisibleRows(window, *t)));
      Refresh(window, *t);
      return 0;
    }
    case WM_KEYDOWN: KeyDown(window, *t, wParam); return 0;
    case TVM_INSERTITEMW: return reinterpret_cast<LRESULT>(Insert(window, *t, reinterpret_cast<TVINSERTSTRUCTW*>(lParam)));
    case TVM_DELETEITEM: {
      const auto item = reinterpret_cast<HTREEITEM>(lParam);
      // Null or TVI_ROOT deletes all items.
      if (!item || item == TVI_ROOT) return Delete(window, *t, &t->root);
      Node* node = Valid(*t, item);
      return node ? Delete(window, *t, node) : FALSE;
    }
    case TVM_EXPAND: {
      Node* node = Valid(*t, reinterpret_cast<HTREEITEM>(lParam));
      return node ? Expand(window, *t, node, static_cast<UINT>(wParam), TVC_UNKNOWN) : FALSE;
    }
    case TVM_GETCOUNT: return static_cast<LRESULT>(t->all.size());
    case TVM_GETNEXTITEM:
      return reinterpret_cast<LRESULT>(Next(window, *t, static_cast<UINT>(wParam), reinterpret_cast<HTREEITEM>(lParam)));
    case TVM_SELECTITEM: {
      if (wParam != TVGN_CARET) return FALSE;
      const auto item = reinterpret_cast<HTREEITEM>(lParam);
      Node* node = item ? Valid(*t, item) : nullptr;
      // A null handle clears the selection, but an unknown one is refused and leaves it alone.
      if (item && !node) return FALSE;
      return Select(window, *t, node, TVC_UNKNOWN);
    }
    case TVM_GETITEMW: {
      auto* item = reinterpret_cast<TVITEMW*>(lParam);
      Node* node = item ? Valid(*t, item->hItem) : nullptr;
      if (!node) return FALSE;
      if (item->mask & TVIF_TEXT && item->pszText && item->cchTextMax > 0) {
        // One place is kept for the terminator: a buffer of 4 gets "Alp" from "Alpha".
        const std::size_t n = std::min<std::size_t>(node->text.size(), static_cast<std::size_t>(item->cchTextMax - 1));
        std::memcpy(item->pszText, node->text.data(), n * sizeof(WCHAR));
        item->pszText[n] = 0;
      }
      if (item->mask & TVIF_IMAGE) item->iImage = node->image;
      if (item->mask & TVIF_SELECTEDIMAGE) item->iSelectedImage = node->selectedImage;
      if (item->mask & TVIF_PARAM) item->lParam = node->param;
      if (item->mask & TVIF_STATE) item->state = node->state & item->stateMask;
      if (item->mask & TVIF_CHILDREN) item->cChildren = HasKids(node) ? 1 : 0;
      return TRUE;
    }
    case TVM_SETITEMW: {
      const auto* item = reinterpret_cast<const TVITEMW*>(lParam);
      Node* node = item ? Valid(*t, item->hItem) : nullptr;
      if (!node) return FALSE;
      Apply(node, *item);
      Refresh(window, *t);
      return TRUE;
    }
    case TVM_SETIMAGELIST: {
      if (wParam != TVSIL_NORMAL) return 0;
      HIMAGELIST previous = t->images;
      t->images = reinterpret_cast<HIMAGELIST>(lParam);
      Refresh(window, *t);
      return reinterpret_cast<LRESULT>(previous);
    }
    case TVM_GETIMAGELIST: return wParam == TVSIL_NORMAL ? reinterpret_cast<LRESULT>(t->images) : 0;
    case TVM_SETBKCOLOR:
    case TVM_SETTEXTCOLOR: {
      COLORREF& slot = message == TVM_SETBKCOLOR ? t->back : t->text;
      const COLORREF previous = slot;
      slot = static_cast<COLORREF>(lParam);
      Refresh(window, *t);
      return static_cast<LRESULT>(previous);
    }
    case TVM_GETBKCOLOR: return static_cast<LRESULT>(t->back);
    case TVM_GETTEXTCOLOR: return static_cast<LRESULT>(t->text);
    case TVM_ENSUREVISIBLE: {
      Node* node = Valid(*t, reinterpret_cast<HTREEITEM>(lParam));
      if (!node) return FALSE;
      for (Node* p = node->parent; p && p->parent; p = p->parent)
        if (!(p->state & TVIS_EXPANDED)) Expand(window, *t, p, TVE_EXPAND, TVC_UNKNOWN);
      // Expanding the ancestors notifies the parent, which may have deleted the item.
      if (!t->all.count(node)) return FALSE;
      EnsureVisible(window, *t, node);
      Refresh(window, *t);
      return TRUE;
    }
    case TVM_GETITEMRECT: {
      auto* rect = reinterpret_cast<RECT*>(lParam);
      if (!rect) return FALSE;
      HTREEITEM item;
      // The caller passes the handle in the first bytes of the rectangle, so it has to be read
      // before the answer overwrites them.
      std::memcpy(&item, rect, sizeof item);
      Node* node = Valid(*t, item);
      const int row = node ? RowOf(*t, node) : -1;
      // Also catches -1, the row of an unknown or hidden item, as the top is not negative.
      if (row < t->top) return FALSE;
      RECT label = LabelRect(window, *t, node, row);
      // With wParam zero the answer spans the full client width; otherwise it is the label alone.
      if (!wParam) {
        RECT client;
        GetClientRect(window, &client);
        label.left = client.left;
        label.right = client.right;
      }
      *rect = label;
      return TRUE;
    }
    case TVM_HITTEST: {
      auto* info = reinterpret_cast<TVHITTESTINFO*>(lParam);
      if (!info) return 0;
      info->hItem = Handle(HitTest(window, *t, info->pt, &info->flags));
      return reinterpret_cast<LRESULT>(info->hItem);
    }
    case TVM_EDITLABELW: return reinterpret_cast<LRESULT>(BeginEdit(window, *t, Valid(*t, reinterpret_cast<HTREEITEM>(lParam))));
    case TVM_GETEDITCONTROL: return reinterpret_cast<LRESULT>(t->edit);
    case TVM_ENDEDITLABELNOW:
      if (!t->edit) return FALSE;
      EndEdit(window, *t, wParam != 0);
      return TRUE;
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

namespace Platform {

void RegisterTreeViewClass() {
  // CS_DBLCLKS is needed for WM_LBUTTONDBLCLK to arrive at all.
  RegisterControlClass(WC_TREEVIEWW, &TreeProc, CS_DBLCLKS);
}

}  // namespace Platform
