// The launcher's command line: modes, keys and what is passed over.
#include <gtest/gtest.h>

#include "launcher/LaunchSettings.h"

namespace {

// Feeds whole command lines to ParseLauncherArguments and compares the mode and the three
// addresses left in LaunchSettings with a table. A row states its full result, so a key that is
// passed over must also leave its address empty. Rows share nothing, and their order does not
// matter.
struct Case {
  const char16_t* line;
  LauncherMode mode;
  const char16_t* appUrl;
  const char16_t* metaUrl;
  const char16_t* backupUrl;
};

TEST(LaunchSettings, CommandLines) {
  // Of two modes the later one counts: "$update $install" gives Install. One space parts a key
  // from its value, so "$appurl" followed by three spaces keeps two of them in the address.
  const Case cases[] = {
      {u"/opt/kd/KelmoDriveLauncher $update $appurl A $appMetaUrl M $backupUrl B", LauncherMode::Update, u"A", u"M",
       u"B"},
      {u"/opt/kd/KelmoDriveLauncher install", LauncherMode::Install, u"", u"", u""},
      {u"/opt/kd/KelmoDriveLauncher $INSTALL", LauncherMode::Install, u"", u"", u""},
      {u"/opt/kd/KelmoDriveLauncher $update $install", LauncherMode::Install, u"", u"", u""},
      {u"/opt/kd/KelmoDriveLauncher update now", LauncherMode::None, u"", u"", u""},
      {u"/opt/kd/KelmoDriveLauncher $appurl   https://x/p.exe", LauncherMode::None, u"  https://x/p.exe", u"", u""},
      {u"/opt/kd/KelmoDriveLauncher $ $$  $ ", LauncherMode::None, u"", u"", u""},
      {u"\"/opt/Kelmo Drive/KelmoDriveLauncher\" $update", LauncherMode::Update, u"", u"", u""},
      {u"/opt/kd/KelmoDriveLauncher -autorun", LauncherMode::None, u"", u"", u""},
      {u"/opt/kd/KelmoDriveLauncher $uninstall", LauncherMode::Uninstall, u"", u"", u""},
      {u"/opt/kd/KelmoDriveLauncher", LauncherMode::None, u"", u"", u""},
      {u"", LauncherMode::None, u"", u"", u""},
      // Later values win; case is ignored in keys; "$install x" is neither.
      {u"p $APPURL a $appurl b $install x $BACKUPURL c", LauncherMode::None, u"b", u"", u"c"},
  };
  for (const Case& c : cases) {
    // Fresh for each row, or an address from the row before could pass for one just parsed.
    LaunchSettings settings;
    ParseLauncherArguments(CString(c.line), settings);
    const std::u16string line = c.line;
    // Narrowing unit by unit is enough for the trace, as the rows are plain ASCII.
    SCOPED_TRACE(std::string(line.begin(), line.end()));
    EXPECT_EQ(settings.mode, c.mode);
    EXPECT_EQ(settings.appUrl, CString(c.appUrl));
    EXPECT_EQ(settings.appMetaUrl, CString(c.metaUrl));
    EXPECT_EQ(settings.backupUrl, CString(c.backupUrl));
  }
}

}  // namespace
