/*
 * Runs a table of property texts through the parser and checks the result code, the names kept in
 * order and the reference count of the list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Shell/PropertyDescriptionList.h"

namespace {

TEST(PropertyDescriptionList, KeepsTheNamesOfAPropText) {
  const struct {
    const char16_t* text;
    HRESULT result;
    std::vector<std::u16string> names;
  } cases[] = {
      {u"prop:System.Title", S_OK, {u"System.Title"}},
      {u"prop:System.Author;System.Keywords;", S_OK, {u"System.Author", u"System.Keywords"}},
      {u"prop:", S_OK, {}},
      {u"System.Title", E_INVALIDARG, {}},
      {nullptr, E_INVALIDARG, {}},
  };
  // A closing semicolon adds no empty name and a bare prefix gives an empty list, while a missing
  // prefix or a null text is an error.
  for (const auto& c : cases) {
    // Starts as a non-null value, so the check below proves that a failing call clears it.
    IPropertyDescriptionList* list = reinterpret_cast<IPropertyDescriptionList*>(1);
    ASSERT_EQ(PSGetPropertyDescriptionListFromString(c.text, IID_IPropertyDescriptionList,
                                                     reinterpret_cast<void**>(&list)),
              c.result);
    if (FAILED(c.result)) {
      EXPECT_EQ(list, nullptr);
      continue;
    }
    UINT count = 0;
    EXPECT_EQ(list->GetCount(&count), S_OK);
    EXPECT_EQ(count, c.names.size());
    EXPECT_EQ(list->Names(), c.names);
    // Zero left means the caller held the only reference.
    EXPECT_EQ(list->Release(), 0u);
  }
}

}  // namespace
