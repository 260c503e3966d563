/*
 * Parses a "prop:" text into a list object that keeps the names in their order and is handed out
 * through QueryInterface.
 */
#include "Platform/Shell/PropertyDescriptionList.h"

#include <string_view>

const IID IID_IPropertyDescriptionList = {0x1f9fc1d0, 0xc39b, 0x4b26, {0x81, 0x7f, 0x01, 0x19, 0x67, 0xd3, 0x44, 0x0e}};

HRESULT IPropertyDescriptionList::QueryInterface(REFIID iid, void** object) {
  // The entry of null pointers ends the table for QISearch.
  static const QITAB table[] = {QITABENT(IPropertyDescriptionList, IPropertyDescriptionList), {nullptr, nullptr}};
  return QISearch(this, table, iid, object);
}

HRESULT IPropertyDescriptionList::GetCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = static_cast<UINT>(m_names.size());
  return S_OK;
}

HRESULT PSGetPropertyDescriptionListFromString(LPCWSTR text, REFIID iid, void** list) {
  if (!list) return E_POINTER;
  *list = nullptr;
  constexpr std::u16string_view kPrefix = u"prop:";
  // A null text becomes an empty view and so fails the prefix test like other texts without the
  // prefix.
  std::u16string_view rest = text ? std::u16string_view(text) : std::u16string_view();
  if (!rest.starts_with(kPrefix)) return E_INVALIDARG;
  rest.remove_prefix(kPrefix.size());
  std::vector<std::u16string> names;
  while (!rest.empty()) {
    const std::size_t end = rest.find(u';');
    // Empty parts are dropped: "prop:A;;B;" gives A and B, and "prop:" alone gives an empty list.
    // The names are copied, so the list does not depend on the caller's text.
    if (std::u16string_view name = rest.substr(0, end); !name.empty()) names.emplace_back(name);
    rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
  }
  auto* made = new IPropertyDescriptionList(std::move(names));
  const HRESULT hr = made->QueryInterface(iid, list);
  // Gives up the creating reference; the caller's comes from QueryInterface, and if that failed
  // the object goes away here.
  made->Release();
  return hr;
}
