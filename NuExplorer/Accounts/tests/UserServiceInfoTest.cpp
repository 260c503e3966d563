/*
 * Checks how a server reply in JSON becomes the user's service record. Parse builds the reply,
 * Load turns it into a record, and Describe flattens what Get returns into one short string, so a
 * whole record is compared at once. The tests cover replacement by later replies, conversions that
 * throw, and readers running beside loads.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <thread>
#include <vector>

#include "NuExplorer/Accounts/UserServiceInfo.h"

namespace {

// A text that does not parse fails the test with the parser's message, but the value is still
// returned and the test goes on.
Json::Value Parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors;
  return v;
}

// Turns on all six flags. "EXE" and "exe" differ only in case and must end up as one entry, and
// the number 3 among the service details must not stop "mail_web" from being found.
constexpr char kEverything[] =
    R"({"drive":{"isDriveAdministrator":true},
        "serviceFunction":{"usePrivateFolder":true,"onServices":["file","message"],
                           "onServiceDetails":[3,"mail_web"],"onFunctionCodes":["F056"]},
        "domainSetting":{"useFileRequest":true,"restrictedExtensions":["EXE","exe","Bat"]}})";

// The flags in member order, then the set.
std::string Describe(const UserServiceInfoData& d) {
  std::string out;
  for (bool f : {d.m_bUsePrivateFolder, d.m_bMessageService, d.m_bMailWebService, d.m_bFunctionF056,
                 d.m_bDriveAdministrator, d.m_bUseFileRequest})
    out += f ? '1' : '0';
  for (const std::string& e : d.m_RestrictedExtensions) out += " " + e;
  return out;
}

// One object serves all the cases in order, so anything left over from the reply before would
// show. Conversions differ by field: the number 1 does not turn on usePrivateFolder but does turn
// on useFileRequest, and 2 counts as true for isDriveAdministrator. Service names and function
// codes match by exact case, a restrictedExtensions that is no array gives an empty set, and the
// number 1 inside the array becomes the text "1".
TEST(UserServiceInfo, EachReplyReplacesTheWholeRecord) {
  struct Case {
    const char* reply;
    const char* expected;
  };
  const Case cases[] = {
      {kEverything, "111111 bat exe"},
      {R"({"other":1})", "000000"},  // after a full record: everything cleared
      {R"({"serviceFunction":{"onServices":["Message"],"onFunctionCodes":["f056"]}})", "000000"},
      {R"({"serviceFunction":{"usePrivateFolder":1},"domainSetting":{"useFileRequest":1}})", "000001"},
      {R"({"drive":{"isDriveAdministrator":null},"domainSetting":{"useFileRequest":0,"restrictedExtensions":"exe"}})",
       "000000"},
      {R"({"drive":{"isDriveAdministrator":2},"domainSetting":{"restrictedExtensions":[1,"Doc"]}})", "000010 1 doc"},
  };
  UserServiceInfo info;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    info.Load(Parse(c.reply));
    EXPECT_EQ(Describe(info.Get()), c.expected);
  }
}

// Extensions are lower-cased when loaded but not when looked up, so a caller has to pass them in
// lower case.
TEST(UserServiceInfo, ExtensionsCompareExactly) {
  UserServiceInfo info;
  info.Load(Parse(kEverything));
  EXPECT_TRUE(info.IsRestrictedExtension("exe"));
  EXPECT_TRUE(info.IsRestrictedExtension("bat"));
  EXPECT_FALSE(info.IsRestrictedExtension("EXE"));
  EXPECT_FALSE(info.IsRestrictedExtension("ex"));
}

// In the last reply "doc" converts before the object after it throws, so the new record must be
// complete before it replaces the old one.
TEST(UserServiceInfo, AValueThatDoesNotConvertThrowsAndKeepsTheOldRecord) {
  for (const char* reply : {R"({"drive":{"isDriveAdministrator":"yes"}})",
                            R"({"domainSetting":{"useFileRequest":[true]}})",
                            R"({"domainSetting":{"restrictedExtensions":["doc",{"x":1}]}})"}) {
    SCOPED_TRACE(reply);
    UserServiceInfo info;
    info.Load(Parse(kEverything));
    EXPECT_THROW(info.Load(Parse(reply)), Json::LogicError);
    EXPECT_EQ(Describe(info.Get()), "111111 bat exe");
  }
}

// Readers beside loads see one reply's record or the other's, never a mix.
TEST(UserServiceInfo, ReadersNeverSeeAHalfLoadedRecord) {
  UserServiceInfo info;
  const Json::Value full = Parse(kEverything);
  const Json::Value empty = Parse("{}");
  info.Load(empty);
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      while (!stop.load()) {
        const std::string seen = Describe(info.Get());
        if (seen != "000000" && seen != "111111 bat exe") ++mixed;
      }
    });
  // Loads alternate between the full and the empty reply, starting with the full one, so readers
  // keep meeting a change of every field; a mixture of the two would give a third string.
  for (int i = 0; i < 2000; ++i) info.Load(i % 2 ? empty : full);
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(mixed.load(), 0);
  info.ClearUsePrivateFolder();
  EXPECT_FALSE(info.UsePrivateFolder());
  EXPECT_EQ(&UserServiceInfo::GetInstance(), &UserServiceInfo::GetInstance());
}

}  // namespace
