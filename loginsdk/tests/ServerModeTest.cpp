/*
 * Checks how a mode number and an edition number together pick the hosts, cookie domain and
 * product name, and how settings files combine. The host tests write an ini file in which each
 * environment, domain and kind has its own host name, so an answer taken from the wrong cell shows
 * at once. CreateLoginServerMode then fills a holder from those settings, and the answers are
 * compared with a table. The file must be written before SdkSettings is built on its folder.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "loginsdk/LoginServerMode.h"
#include "loginsdk/SdkSettings.h"
#include "loginsdk/tests/SdkTestSupport.h"

using namespace Lumora;
using LoginSDK::SdkSettings;
using sdktest::U;

namespace {

// The position is the mode number: 0 is Alpha and 3 is CB. The same words form the ini keys, so
// table cells must be spelled alike.
const char* const kEnvs[] = {"Alpha", "Stage", "Real", "CB"};
const char* const kDomains[] = {"Corp", "Comm", "Gov", "Gov2"};
const char* const kKinds[] = {"Contact", "Auth", "Common", "Login", "Stats"};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Every host of the deployment, named after its cell: "stage-comm-auth.kelmo.localhost".
void WriteFixture(const std::string& file) {
  // The stream is flushed and closed when it goes out of scope, so the file is complete once the
  // function returns.
  std::ofstream out(file);
  out << "[Hosts]\n";
  for (auto env : kEnvs)
    for (auto domain : kDomains)
      for (auto kind : kKinds)
        out << env << domain << kind << "=" << Lower(env) << "-" << Lower(domain) << "-" << Lower(kind)
            << ".kelmo.localhost\n";
  out << "[Cookies]\nCorpDomain=.corp.localhost\nCommDomain=.comm.localhost\nGovDomain=.gov.localhost\n"
         "Gov2Domain=.gov2.localhost\n";
}

// The numbers follow the order of kKinds, with Stats as the default; a new kind has to be added in
// both places.
std::u16string Answer(const LoginServerMode& mode, int kind) {
  switch (kind) {
    case 0: return mode.GetContactHost();
    case 1: return mode.GetAuthHost();
    case 2: return mode.GetCommonHost();
    case 3: return mode.GetLoginHost();
    default: return mode.GetStatsHost();
  }
}

}  // namespace

TEST(LoginServerMode, EveryEnvironmentEditionAndKind) {
  sdktest::Folder web;
  WriteFixture(web.Native("LoginSDK.ini"));
  const SdkSettings settings(web.Windows(), u"");

  // The environment serving each cell: [mode][kind] per edition 0, 1-2, 3, 4;
  // "3" and "4" stand for the two texts of the unsupported CB editions.
  const char* const table[4][5][4] = {
      {{"Alpha", "Alpha", "Alpha", "Alpha"}, {"Alpha", "Alpha", "Alpha", "Alpha"}, {"Alpha", "Alpha", "Alpha", "Alpha"},
       {"Alpha", "Alpha", "Alpha", "Alpha"}, {"Alpha", "Alpha", "Alpha", "Alpha"}},
      {{"Stage", "Stage", "Stage", "Real"}, {"Stage", "Stage", "Stage", "Real"}, {"Stage", "Stage", "Stage", "Real"},
       {"Stage", "Stage", "Stage", "Real"}, {"Stage", "Stage", "Stage", "Real"}},
      {{"Real", "Real", "Real", "Real"}, {"Real", "Real", "Real", "Real"}, {"Real", "Real", "Real", "Real"},
       {"Real", "Real", "Real", "Real"}, {"Real", "Real", "Real", "Real"}},
      {{"CB", "Real", "3", "4"}, {"CB", "Stage", "3", "4"}, {"CB", "Real", "3", "4"}, {"Real", "Real", "3", "4"},
       {"CB", "Real", "3", "4"}},
  };
  const int columnOf[] = {0, 1, 1, 2, 3};
  const int domainOf[] = {0, 1, 1, 2, 3};
  for (int mode = 0; mode < 4; ++mode)
    for (int edition = 0; edition <= 5; ++edition) {
      LoginServerModeHolder holder;
      CreateLoginServerMode(holder, edition, mode, settings);
      ASSERT_NE(holder.Get(), nullptr);
      EXPECT_EQ(holder.Get()->GetModeNumber(), mode);
      for (int kind = 0; kind < 5; ++kind) {
        const std::u16string got = Answer(*holder.Get(), kind);
        SCOPED_TRACE(std::string(kEnvs[mode]) + " edition " + std::to_string(edition) + " " + kKinds[kind]);
        // Edition 5 still gets a mode object, but its hosts are empty. Leaving here also keeps 5
        // from indexing columnOf and domainOf, which have five entries.
        if (edition == 5) {
          EXPECT_EQ(got, u"");
          continue;
        }
        const std::string cell = table[mode][kind][columnOf[edition]];
        if (cell == "3")
          EXPECT_EQ(got, u"Public version not support CB");
        else if (cell == "4")
          EXPECT_EQ(got, u"Admin Gov version not support CB");
        else
          EXPECT_EQ(got, U("https://" + Lower(cell) + "-" + Lower(kDomains[domainOf[edition]]) + "-" +
                           Lower(kKinds[kind]) + ".kelmo.localhost"));
      }
    }
}

TEST(LoginServerMode, DomainsNamesAndEditionTests) {
  sdktest::Folder web;
  WriteFixture(web.Native("LoginSDK.ini"));
  const SdkSettings settings(web.Windows(), u"");
  // Editions 1 and 2 share a domain but not a product name, while 3 and 4 share a product name but
  // not a domain, so neither value alone identifies the edition.
  struct Case {
    int edition;
    const char16_t* domain;
    const char16_t* product;
    bool adminGov, corporate, corporateOrAdminGov, ribbo;
  } cases[] = {
      {0, u".corp.localhost", u"Kelmo", false, true, true, false},
      {1, u".comm.localhost", u"Ribbo Kelmo", false, false, false, true},
      {2, u".comm.localhost", u"Tavvo Kelmo", false, false, false, false},
      {3, u".gov.localhost", u"Tavvo Kelmo(Gov)", false, false, false, false},
      {4, u".gov2.localhost", u"Tavvo Kelmo(Gov)", true, false, true, false},
      {9, u"", u"", false, false, false, false},
  };
  for (const Case& c : cases) {
    LoginServerModeHolder holder;
    CreateLoginServerMode(holder, c.edition, 2, settings);
    SCOPED_TRACE(c.edition);
    EXPECT_EQ(holder.GetServiceDomain(), c.domain);
    EXPECT_EQ(holder.GetProductName(), c.product);
    EXPECT_EQ(holder.IsAdminGovEdition(), c.adminGov);
    EXPECT_EQ(holder.IsCorporateEdition(), c.corporate);
    EXPECT_EQ(holder.IsCorporateOrAdminGovEdition(), c.corporateOrAdminGov);
    EXPECT_EQ(holder.IsRibboEdition(), c.ribbo);
  }
}

TEST(LoginServerMode, AModeOutsideTheFourKeepsTheHolder) {
  const SdkSettings settings(u"", u"");
  LoginServerModeHolder holder;
  // A refused mode leaves a new holder without an object, and the holder's own getters must then
  // answer empty or false.
  CreateLoginServerMode(holder, 0, 5, settings);
  EXPECT_EQ(holder.Get(), nullptr);
  EXPECT_EQ(holder.GetAuthHost(), u"");
  EXPECT_EQ(holder.GetProductName(), u"");
  EXPECT_FALSE(holder.IsCorporateEdition());

  CreateLoginServerMode(holder, 0, 1, settings);
  // Once mode 1 is in place, the refused numbers 5 and -1 must neither clear nor replace it.
  CreateLoginServerMode(holder, 0, 5, settings);
  ASSERT_NE(holder.Get(), nullptr);
  EXPECT_EQ(holder.Get()->GetModeNumber(), 1);
  CreateLoginServerMode(holder, 0, -1, settings);
  EXPECT_EQ(holder.Get()->GetModeNumber(), 1);
}

TEST(SdkSettings, TheWebFolderFileOverridesTheShippedOneKeyByKey) {
  sdktest::Folder web;
  // The temporary stream closes at the end of this statement, before the settings are read.
  std::ofstream(web.Native("LoginSDK.ini")) << "[Hosts]\nRealCorpAuth=auth.kelmo.localhost\nRealCorpLogin=\n";
  const SdkSettings settings(web.Windows());  // with the shipped resource folder
  EXPECT_EQ(settings.Get(u"Hosts", u"RealCorpAuth"), u"auth.kelmo.localhost");
  EXPECT_EQ(settings.Get(u"Hosts", u"RealCorpLogin"), u"login.kelmodrive.example");  // empty does not override
  // The web file has no Keys section, so the shipped value shows through.
  EXPECT_EQ(settings.Get(u"Keys", u"SeedKey"), u"vault_mint");
  EXPECT_EQ(settings.Get(u"Hosts", u"NoSuchKey"), u"");
  EXPECT_EQ(SdkSettings(u"").Get(u"Hosts", u"StageCommAuth"), u"stage-auth.kelmo.example");
}
