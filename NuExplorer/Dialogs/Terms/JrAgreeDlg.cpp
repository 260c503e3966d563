/*
 * Fills in the page description that the shared terms dialog runs on, with both hosts looked up
 * anew for each dialog built.
 */
#include "NuExplorer/Dialogs/Terms/JrAgreeDlg.h"

#include "NuCommon/HostTable.h"

namespace {

std::u16string Host(const char16_t* key) {
  const CString host = NuUtility::GetHost(key);
  return std::u16string(host.GetString(), static_cast<std::size_t>(host.GetLength()));
}

// ":", "/", "?" and "=" percent-encoded.
std::u16string Encoded(const std::u16string& address) {
  std::u16string out;
  for (char16_t c : address) {
    switch (c) {
      case u':': out += u"%3A"; break;
      case u'/': out += u"%2F"; break;
      case u'?': out += u"%3F"; break;
      case u'=': out += u"%3D"; break;
      default: out += c; break;
    }
  }
  return out;
}

TermsPageDlg::Page JrAgreePage() {
  TermsPageDlg::Page page;
  page.width = 500;
  page.height = 800;
  const std::u16string signIn = u"https://" + Host(NuUtility::HostKeys::kQuilletIdentity);
  page.returnAddress = u"https://" + Host(NuUtility::HostKeys::kQuilletWeb) + u"/agreement/terms/rurl?type=popup";
  // Holds no query, so later steps of the agreement with other parameters still count as inside
  // the page.
  page.prefix = signIn + u"/user2/help/commonTermAgree";
  page.address = page.prefix + u"?cpcd=280&termcd=76&rurl=" + Encoded(page.returnAddress);
  page.agreedMessage = WM_JR_AGREED;
  page.leftMessage = WM_JR_LEFT;
  return page;
}

}  // namespace

CJrAgreeDlg::CJrAgreeDlg() : TermsPageDlg(JrAgreePage()) {}
