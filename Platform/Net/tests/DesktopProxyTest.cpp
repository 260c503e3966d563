#include <gio/gio.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include "Platform/Net/DesktopProxy.h"

namespace {

// The process's desktop settings in memory only.
const bool kMemorySettings = (::setenv("GSETTINGS_BACKEND", "memory", 1), true);

void Set(const char* child, const char* key, const char* text, int number = -1) {
  GSettings* proxy = g_settings_new(Platform::kDesktopProxySchema);
  GSettings* settings = child ? g_settings_get_child(proxy, child) : proxy;
  if (number >= 0) g_settings_set_int(settings, key, number);
  else g_settings_set_string(settings, key, text);
  if (child) g_object_unref(settings);
  g_object_unref(proxy);
}

TEST(DesktopProxy, OnlyAManualModeNamesAProxyHttpsBeforeHttp) {
  ASSERT_TRUE(kMemorySettings);
  Set("http", "host", "http.example");
  Set("http", "port", nullptr, 3128);
  Set(nullptr, "mode", "none");
  Platform::DesktopProxy proxy{"x", "y"};
  ASSERT_TRUE(Platform::ReadDesktopProxy(proxy));
  EXPECT_EQ(proxy.host, "");
  EXPECT_EQ(proxy.port, "");
  Set(nullptr, "mode", "manual");
  ASSERT_TRUE(Platform::ReadDesktopProxy(proxy));
  EXPECT_EQ(proxy.host, "http.example");
  EXPECT_EQ(proxy.port, "3128");
  Set("https", "host", "https.example");
  Set("https", "port", nullptr, 8443);
  ASSERT_TRUE(Platform::ReadDesktopProxy(proxy));
  EXPECT_EQ(proxy.host, "https.example");
  EXPECT_EQ(proxy.port, "8443");
  // A host without a port is no proxy.
  Set("https", "port", nullptr, 0);
  ASSERT_TRUE(Platform::ReadDesktopProxy(proxy));
  EXPECT_EQ(proxy.host, "http.example");
  Set(nullptr, "mode", "auto");
  ASSERT_TRUE(Platform::ReadDesktopProxy(proxy));
  EXPECT_EQ(proxy.host, "");
  EXPECT_FALSE(Platform::ReadDesktopProxy(proxy, "org.kelmo.test.no-such-schema"));
  EXPECT_EQ(Platform::DesktopProxyWatch::Start([] {}, "org.kelmo.test.no-such-schema"), nullptr);
  Set(nullptr, "mode", "none");
}

}  // namespace
