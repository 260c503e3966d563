// The recycle agent's questions: permanent deletion and the folder to
// restore into.
#include <memory>

#include "NuExplorer/Recycle/RecycleAgent.h"
#include "NuExplorer/Recycle/RecycleHost.h"
#include "NuExplorer/ExplorerManager/ShellMessages/TrashMessages.h"
#include "OrbCommon/ResourceString.h"
#include "Platform/MFC/ObList.h"

namespace {

// The id AskTwoButtons returns for the first button.
constexpr int kFirstButton = 6;
constexpr int kSecondButton = 7;

CString Text(std::uint32_t id, const char16_t* fallback) { return OrbCommon::GetResourceStringOr(id, CString(fallback)); }

// The number is put in by Replace instead of using the resource text as a format string, so other
// percent signs in a translation do no harm. A count of 3 turns "%s" into "3".
CString SeveralItemsText(int count) {
  CString text = Text(1116,
                      u"%s개의 항목을 완전히 삭제하시겠습니까?\r\nQuillet 휴지통에서 삭제한 폴더 및 파일은 서버에서 "
                      u"완전히 삭제되며 복원할 수 없습니다.");
  CString number;
  number.Format(u"%d", count);
  text.Replace(u"%s", number);
  return text;
}

void ShowNoItems(RecycleHost& host) { host.ShowNotice(Text(1042, u"삭제할 항목이 없습니다."), 400); }

// Anything but the first button is a no, including a closed dialog and a missing main window.
bool Ask(RecycleHost& host, const CString& text) {
  return host.AskTwoButtons(Text(2402, u"타보 Quillet 탐색기"), text, Text(1004, u"확인"), Text(1003, u"취소")) ==
         kFirstButton;
}

}  // namespace

bool CRecycleAgent::ConfirmDeleteItems(const CString&, CObList& items) {
  const int count = static_cast<int>(items.GetCount());
  // Has to come before GetHead, which needs a list with at least one element.
  if (count == 0) {
    ShowNoItems(*m_host);
    return false;
  }
  CString text;
  // Null when the head is of another class; the question then falls back to the count. Type 2 is
  // worded as a folder and type 3 as a file.
  const auto* item = dynamic_cast<const CTrash*>(items.GetHead());
  // One item of a known type names it; any other case is counted.
  if (count == 1 && item && item->m_nType == 2)
    text = Text(1115,
                u"이 폴더를 완전히 삭제하시겠습니까?\r\nQuillet 휴지통에서 삭제한 폴더는 서버에서 완전히 삭제되며 "
                u"복원할 수 없습니다.");
  else if (count == 1 && item && item->m_nType == 3)
    text = Text(1114,
                u"이 파일을 완전히 삭제하시겠습니까?\r\nQuillet 휴지통에서 삭제한 파일은 서버에서 완전히 삭제되며 "
                u"복원할 수 없습니다.");
  else
    text = SeveralItemsText(count);
  return Ask(*m_host, text);
}

bool CRecycleAgent::ConfirmDeleteAll(const CString&, int count) {
  // The count is the caller's number, so negative values are turned away along with zero.
  if (count <= 0) {
    ShowNoItems(*m_host);
    return false;
  }
  return Ask(*m_host, SeveralItemsText(count));
}

void CRecycleAgent::StartRestoreTo(const CString& rootPath, CObList& items,
                                   std::function<void(const CString& root, CObList& items, const CString& target)> restore) {
  // The thread owns the items from here on.
  auto owned = std::make_shared<CObList>();
  while (!items.IsEmpty()) owned->AddTail(items.RemoveHead());
  auto free = [](CObList& list) {
    while (!list.IsEmpty()) delete list.RemoveHead();
  };
  // The folder dialog blocks, so it runs on a worker and the caller returns at once. The shared
  // pointer keeps the list alive for whichever side frees it.
  const bool started = Run([this, rootPath, owned, restore = std::move(restore), free] {
    const CString chosen = m_host->SelectFolder(u"다음 폴더에 저장됩니다.", rootPath, 5);
    if (!chosen.IsEmpty()) {
      // The prefix comparison is case-sensitive. With the root "W:\", a choice of "W:\Docs" passes
      // and hands "Docs" to restore, without a leading backslash.
      if (chosen.Left(rootPath.GetLength()) != rootPath) {
        m_host->ShowError(u"Quillet 폴더로만 복구 가능합니다.", 400);
      } else {
        restore(rootPath, *owned, chosen.Mid(rootPath.GetLength()));
      }
    }
    free(*owned);
  });
  // The work never ran, so the items are freed here; otherwise the thread does it.
  if (!started) free(*owned);
}
