// The stack the setup program passes texts on, in this process.
#include <gtest/gtest.h>

#include "Platform/Win32/GlobalMemory.h"
#include "nsisplugin/PluginStack.h"

namespace {

using namespace nsisplugin;

TEST(PluginStack, IntegersReadAsTheSetupWritesThem) {
  const std::pair<const char16_t*, int> cases[] = {
      {u"0x1f", 31}, {u"017", 15}, {u"-5", -5}, {u"42", 42}, {u"", 0}, {u"12ab", 12}, {u"0X10", 16}, {u"-0x10", -16},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseInt(text), value) << std::u16string(text).size();
}

TEST(PluginStack, APoppedTextLongerThanItsBufferIsCut) {
  NsisStackEntry* top = nullptr;
  EnterCall(8192, nullptr, &top);
  PushString(std::u16string(5000, u'x'));
  WCHAR buffer[kTextBufferUnits + 1];
  buffer[kTextBufferUnits] = u'!';  // past the buffer given to the pop
  EXPECT_EQ(PopString(buffer, kTextBufferUnits), kTextBufferUnits - 1);
  EXPECT_EQ(buffer[kTextBufferUnits - 1], 0);
  EXPECT_EQ(buffer[kTextBufferUnits], u'!');
  EXPECT_EQ(top, nullptr);
  // An empty stack gives "", and 0 as an integer.
  EXPECT_EQ(PopString(buffer, kTextBufferUnits), 0u);
  EXPECT_EQ(PopInt(), 0);
  // A push is cut to the string size.
  EnterCall(4, nullptr, &top);
  PushString(u"abcdef");
  EXPECT_EQ(std::u16string(top->text), u"abc");
  PushInt(-7);
  EXPECT_EQ(std::u16string(top->text), u"-7");
  EXPECT_EQ(PopInt(), -7);
  EXPECT_EQ(PopString(buffer, kTextBufferUnits), 3u);
}

}  // namespace
