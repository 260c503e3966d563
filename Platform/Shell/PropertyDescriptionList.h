// Lists of property names ("prop:System.Title;System.Author"), as the save
// dialog's collected properties take them. The layer keeps the names only.
#pragma once

#include <string>
#include <vector>

#include "Platform/Shell/Unknown.h"

extern const IID IID_IPropertyDescriptionList;

class IPropertyDescriptionList : public IUnknown {
 public:
  explicit IPropertyDescriptionList(std::vector<std::u16string> names) : m_names(std::move(names)) {}
  HRESULT QueryInterface(REFIID iid, void** object) override;
  HRESULT GetCount(UINT* count);
  const std::vector<std::u16string>& Names() const { return m_names; }

 private:
  std::vector<std::u16string> m_names;
};

// E_INVALIDARG for a text without the "prop:" prefix.
HRESULT PSGetPropertyDescriptionListFromString(LPCWSTR text, REFIID iid, void** list);
