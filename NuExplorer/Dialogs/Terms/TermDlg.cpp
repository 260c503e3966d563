/*
 * Describes the explorer terms page for the shared terms dialog, with both addresses on the web
 * host that the server mode's provider names.
 */
#include "NuExplorer/Dialogs/Terms/TermDlg.h"

#include "NuCommon/ServerModeInfo.h"

namespace {

std::u16string ConsumerWebHost() {
  const NuUtility::QuilletServerApiInterface* pages = CServerModeInfo::GetInstance().provider.get();
  const CString host = pages ? pages->webHost : CString();
  return std::u16string(host.GetString(), static_cast<std::size_t>(host.GetLength()));
}

TermsPageDlg::Page TermPage() {
  TermsPageDlg::Page page;
  page.width = 452;
  page.height = 718;
  page.address = u"https://" + ConsumerWebHost() + u"/about/explorer/terms";
  // The prefix is the whole address, so the same page with a query or fragment added keeps the
  // dialog open.
  page.prefix = page.address;
  page.returnAddress = u"https://" + ConsumerWebHost() + u"/agreement/terms/rurl?type=popup";
  page.agreedMessage = WM_TERM_AGREED;
  page.leftMessage = WM_TERM_LEFT;
  return page;
}

}  // namespace

CTermDlg::CTermDlg() : TermsPageDlg(TermPage()) {}
