/*
 * Checks how a parameters file is admitted, read and turned into the shared UpgradeConfig. The
 * UpgradeParams constructor does the reading: a file it accepts is deleted, one it refuses stays,
 * with the reason in problem. InitUpgradeConfig then applies fallbacks, unseals the proxy password
 * and logs what it set. The configuration outlives a test case, so most loops reset it before the
 * next file is loaded.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Platform/Crypt/DataProtection.h"
#include "Platform/Win32/FormatMessage.h"
#include "upgrader/UpgradeConfig.h"
#include "upgrader/engine/UpgradeParams.h"
#include "upgrader/engine/tests/EngineFixture.h"
#include "upgrader/httpclient/Base64.h"

namespace {

// What the kit writes for a password: the Base64 of a blob of the user's own.
std::string ProtectForKit(const std::string& password, const char16_t* description) {
  // The cast is needed because DATA_BLOB has no const form; the input blob is only read.
  DATA_BLOB in{static_cast<DWORD>(password.size()), reinterpret_cast<BYTE*>(const_cast<char*>(password.data()))};
  DATA_BLOB out{};
  // The description is stored in the blob. The reader checks it, as the proxy test shows with a
  // blob made under another one.
  EXPECT_TRUE(CryptProtectData(&in, description, nullptr, nullptr, nullptr, 0, &out));
  std::string text = Base64Encode(out.pbData, out.cbData);
  // CryptProtectData allocates the output and leaves it to the caller, so it is freed here, after
  // the encoding has read it.
  LocalFree(out.pbData);
  return text;
}

class UpgradeParamsTest : public EngineTest {
 protected:
  // Reads a parameters file and fills the configuration from it.
  UpgradeConfig& Load(const std::string& json) {
    const std::string path = WriteParams(json);
    // The file is gone once the constructor returns, so each call writes a new one. The result
    // refers to the single shared configuration, and the next Load changes what an earlier caller
    // holds.
    UpgradeParams params(Windows(path));
    EXPECT_FALSE(std::filesystem::exists(path)) << "the parameters file stays";
    params.InitUpgradeConfig();
    return UpgradeConfig::Instance();
  }
};

// A bad value never fails the load; it is replaced by a fallback, and the other members still
// count.
TEST_F(UpgradeParamsTest, ValuesAndTheirFallbacks) {
  // Operation words ignore case, but an unknown one such as install-only means 0, the full run.
  // The brand becomes part of folder and file names, so separators, two dots, control characters
  // and null turn it into unknown. Numbers of the wrong type fall back to 0 for lang and -1 for
  // the speed limit.
  struct Case {
    const char* json;
    std::int32_t operation;
    std::u16string brand;
    std::int32_t lang;
    std::int32_t speed;
  } cases[] = {
      {R"({"operation":"Install_Only"})", 2, u"", 0, -1},
      {R"({"operation":"install-only"})", 0, u"", 0, -1},
      {R"({"operation":"DOWNLOAD_ONLY","brand":"kelmo"})", 1, u"kelmo", 0, -1},
      {R"({"operation":null,"brand":null})", 0, u"unknown", 0, -1},
      {R"({"brand":"a/b"})", 0, u"unknown", 0, -1},
      {R"({"brand":"a\\b"})", 0, u"unknown", 0, -1},
      {R"({"brand":".."})", 0, u"unknown", 0, -1},
      {R"({"brand":"x\u0001"})", 0, u"unknown", 0, -1},
      {R"({"brand":""})", 0, u"", 0, -1},
      {R"({"lang":2,"speedLimitKBps":512})", 0, u"", 2, 512},
      {R"({"lang":"x","speedLimitKBps":[1]})", 0, u"", 0, -1},
      {R"({"lang":null,"speedLimitKBps":null})", 0, u"", 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    ResetUpgradeConfig();
    UpgradeConfig& config = Load(c.json);
    EXPECT_EQ(config.operation, c.operation);
    EXPECT_EQ(config.brand, c.brand);
    EXPECT_EQ(config.lang, c.lang);
    EXPECT_EQ(config.speedLimitKBps, c.speed);
    EXPECT_EQ(config.productExeName, u"KELMO.exe");
    EXPECT_EQ(config.installDirValueName, u"SOFTWARE\\KelmoMobile\\TavvoKelmo");
    EXPECT_EQ(config.registryRoot, HKEY_CURRENT_USER);
  }
}

TEST_F(UpgradeParamsTest, SpeedLimitIsLogged) {
  for (const auto& [json, text] : {std::pair{"{}", "Download speed limit: disabled (unlimited)"},
                                   std::pair{R"({"speedLimitKBps":0})", "Download speed limit: disabled (unlimited)"},
                                   std::pair{R"({"speedLimitKBps":300})", "Download speed limit: 300 KB/s"}}) {
    Drain();
    Load(json);
    auto lines = LogsSoFar();
    // Exactly two lines, in this order; the assertion also guards the indexing below.
    ASSERT_EQ(lines.size(), 2u) << json;
    EXPECT_EQ(lines[0], text);
    EXPECT_EQ(lines[1], "InitUpgradeConfig: Completed successfully");
  }
}

TEST_F(UpgradeParamsTest, UrlsVersionAndBackups) {
  // Only an array with elements is kept, written out again without blanks. An object, or a string
  // that merely contains an array, is not. Elements are not checked at this stage: the one kept
  // here has no appUrl.
  struct Case {
    const char* json;
    std::string backups;
  } cases[] = {
      {R"({"downloadinfobackupurl":[]})", ""},
      {R"({"downloadinfobackupurl":{"metaUrl":"m","appUrl":"a","seq":1}})", ""},
      {R"({"downloadinfobackupurl":"[]"})", ""},
      {R"({"downloadinfobackupurl":[ {"metaUrl" : "https://m/", "seq": 5} ]})", R"([{"metaUrl":"https://m/","seq":5}])"},
  };
  for (const Case& c : cases) {
    ResetUpgradeConfig();
    EXPECT_EQ(Load(c.json).downloadinfobackupurl, c.backups) << c.json;
  }
  ResetUpgradeConfig();
  UpgradeConfig& config =
      Load(R"({"downloadinfourl":"https://u.localhost/m.json","downloadUrl":"https://u.localhost/p.exe","version":"2.0.0.1"})");
  EXPECT_EQ(config.downloadinfourl, "https://u.localhost/m.json");
  EXPECT_EQ(config.downloadUrl, "https://u.localhost/p.exe");
  EXPECT_EQ(config.version, u"2.0.0.1");
  ResetUpgradeConfig();
  EXPECT_EQ(Load(R"({"version":""})").version, u"");
}

TEST_F(UpgradeParamsTest, ProxyCredentialsNeedAServerAndAProtectedPassword) {
  // The colon, the at sign and %d have meanings in proxy or format strings, so they show that the
  // password passes through unaltered. The sealed text is Base64 and can be pasted into JSON
  // without escaping.
  const std::string sealed = ProtectForKit("p:w@%d", u"upgrader_proxy_password");
  // Without a server even a valid user and password are ignored. With one, the user is kept
  // although the password cannot be unsealed.
  struct Case {
    std::string json;
    std::u16string server, user, password;
  } cases[] = {
      {R"({"proxyid":"ann","proxypass":")" + sealed + R"("})", u"", u"", u""},
      {R"({"proxyserver":"proxy.localhost:3128","proxyid":"ann","proxypass":")" + sealed + R"("})",
       u"proxy.localhost:3128", u"ann", u"p:w@%d"},
      // A clear password, or a blob made for something else, gives none.
      {R"({"proxyserver":"p:1","proxyid":"ann","proxypass":"p:w@%d"})", u"p:1", u"ann", u""},
      {R"({"proxyserver":"p:1","proxyid":"ann","proxypass":")" + ProtectForKit("p:w@%d", u"other") + R"("})", u"p:1",
       u"ann", u""},
  };
  for (const Case& c : cases) {
    ResetUpgradeConfig();
    Drain();
    UpgradeConfig& config = Load(c.json);
    EXPECT_EQ(config.proxyserver, c.server) << c.json;
    EXPECT_EQ(config.proxyid, c.user) << c.json;
    EXPECT_EQ(config.proxypass, c.password) << c.json;
    // Covers the failing cases as well: a password that is rejected must not show up in a message
    // either.
    for (const std::string& line : LogsSoFar()) EXPECT_EQ(line.find("p:w@%d"), std::string::npos) << line;
  }
}

// Goes through the reasons for refusal and checks for each that the file survives and the members
// keep their defaults.
TEST_F(UpgradeParamsTest, UnreadableOrForeignFilesLeaveTheDefaults) {
  // Not JSON, or not an object: no parameters file, kept; defaults kept.
  for (const char* text : {"{not json", "[1,2]", ""}) {
    const std::string path = WriteParams(text);
    UpgradeParams params(Windows(path));
    EXPECT_TRUE(std::filesystem::exists(path)) << text;
    EXPECT_EQ(params.problem, "it holds no parameters");
    EXPECT_EQ(params.operation, u"full");
    EXPECT_EQ(params.speedLimitKBps, -1);
    EXPECT_TRUE(params.downloadinfourl.empty());
  }
  const std::string good = R"({"downloadinfourl":"https://u.localhost/m.json","brand":"kelmo"})";
  // Others may read it: refused unread, and left alone.
  for (mode_t mode : {0644, 0640, 0604, 0660}) {
    const std::string path = WriteParams(good, "open.json", mode);
    UpgradeParams params(Windows(path));
    EXPECT_TRUE(std::filesystem::exists(path)) << std::oct << mode;
    EXPECT_EQ(params.problem, "it is no private file of this user's (mode 0600, no link)");
    EXPECT_TRUE(params.downloadinfourl.empty()) << std::oct << mode;
    EXPECT_TRUE(params.brand.empty());
  }
  // A link: refused; the link and what it names stay.
  const std::string target = WriteParams(good, "target.json");
  const std::string link = (m_root / "link.json").string();
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  UpgradeParams linked(Windows(link));
  EXPECT_TRUE(linked.downloadinfourl.empty());
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_TRUE(std::filesystem::exists(target));
  // Another user's file.
  if (::geteuid() == 0) {
    const std::string foreign = WriteParams(good, "foreign.json");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_TRUE(UpgradeParams(Windows(foreign)).downloadinfourl.empty());
    EXPECT_TRUE(std::filesystem::exists(foreign));
  }
  // No argument, an empty one, a missing file: nothing read, nothing deleted.
  UpgradeParams none(u"");
  EXPECT_FALSE(none.ParseCommandLine(u""));
  EXPECT_FALSE(none.ParseCommandLine(u"\"\""));
  EXPECT_FALSE(none.ParseCommandLine(Windows((m_root / "missing.json").string())));
  EXPECT_EQ(none.problem, "it cannot be opened");
  // A quoted path with a blank is one argument.
  const std::string spaced = WriteParams(good, "with blank.json");
  // The quotes are stripped and what follows the first argument is ignored, so the file is found
  // despite the trailing word.
  UpgradeParams quoted(u"\"" + Windows(spaced) + u"\" extra");
  EXPECT_EQ(quoted.downloadinfourl, u"https://u.localhost/m.json");
  EXPECT_EQ(quoted.problem, "");
}

}  // namespace
