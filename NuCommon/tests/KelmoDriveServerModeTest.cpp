/*
 * Checks how a server mode, a service code and a region code combine into the host names that the
 * product connects to. The first test looks at the service and region rows alone, the next at the
 * finished hosts, and the last two at Application.ini, which can replace base hosts and name the
 * mode. The fixture clears the cached process state around each test, so values written to the ini
 * file are read afresh.
 */
#include <gtest/gtest.h>

#include "NuCommon/KelmoDriveServerMode.h"
#include "ProductEnvironment.h"

using namespace NuUtility;

using KelmoDriveServerModeTest = ProductEnvironment;

TEST_F(KelmoDriveServerModeTest, ServiceAndRegionRows) {
  struct Service {
    const char16_t* code;
    std::int32_t id;
    const char16_t* api;
  } services[] = {{u"TK", 1, u"api.kelmo.example"},   {u"tK", 1, u"api.kelmo.example"},
                  {u"RK", 0, u"api.kelmo.example"},   {u"kor", 3, u"api.kelmo-gov.example"},
                  {u"xx", 2, u"api.kelmodrive.example"}, {u"", 2, u"api.kelmodrive.example"}};
  // Codes match without regard to case, so "tK" finds the TK row. An unknown or empty code falls
  // back to service 2.
  for (const Service& c : services) {
    const ServiceHostSet set = FindServiceHostSet(c.code);
    EXPECT_EQ(set.serviceId, c.id) << CStringA(c.code).GetString();
    EXPECT_EQ(set.apiHost, c.api);
  }
  struct Region {
    const char16_t* code;
    std::int32_t id;
    const char16_t* prefix;
  } regions[] = {{u"JP1", 1, u"jp1-"}, {u"kr0", 3, u"kr0-"}, {u"kelmo", 6, u""}, {u"", 5, u""}, {u"zz", 5, u""}};
  // An unknown or empty region gets id 5. "kelmo" has id 6 of its own, although neither adds a
  // host prefix.
  for (const Region& c : regions) {
    const RegionInfo region = FindRegionInfo(c.code);
    EXPECT_EQ(region.regionId, c.id) << CStringA(c.code).GetString();
    EXPECT_EQ(region.regionHostPrefix, c.prefix);
  }
}

TEST_F(KelmoDriveServerModeTest, HostsOfModeServiceAndRegion) {
  struct Case {
    const char16_t *mode, *service, *region;
    const char16_t *api, *auth, *web, *storage, *contact;
  } cases[] = {
      {u"Real", u"TK", u"kelmo", u"api.kelmo.example", u"auth.kelmo.example", u"drive.kelmo.example",
       u"storage.kelmo.example", u"contact.kelmo.example"},
      {u"Stage", u"TK", u"kelmo", u"stage-api.kelmo.example", u"stage-auth.kelmo.example",
       u"stage.drive.kelmo.example", u"stage-storage.kelmo.example", u"stage.contact.kelmo.example"},
      {u"Alpha", u"TK", u"kelmo", u"alpha-api.kelmo.example", u"alpha-auth.kelmo.example",
       u"alpha.drive.kelmo.example", u"alpha-storage.kelmo.example", u"alpha-contact.kelmo.example"},
      {u"Dev", u"TK", u"kelmo", u"dev-api.kelmo.example", u"dev-auth.kelmo.example", u"dev.drive.kelmo.example",
       u"dev-storage.kelmo.example", u"dev-contact.kelmo.example"},
      {u"Stage", u"TK", u"JP1", u"jp1-stage-api.kelmo.example", u"jp1-stage-auth.kelmo.example",
       u"stage.drive.kelmo.example", u"jp1-stage-storage.kelmo.example", u"stage.contact.kelmo.example"},
  };
  // The region prefix goes before the mode prefix: jp1- and stage- and api.kelmo.example give
  // jp1-stage-api.kelmo.example. Web and contact hosts take no region prefix. The contact host
  // joins Stage with a dot but Alpha and Dev with a hyphen.
  for (const Case& c : cases) {
    KelmoDriveServerMode mode;
    mode.Initialize(c.mode, c.service, c.region);
    EXPECT_EQ(mode.apiHost, c.api) << CStringA(c.mode).GetString();
    EXPECT_EQ(mode.fullAuthHost, c.auth);
    EXPECT_EQ(mode.fullWebHost, c.web);
    EXPECT_EQ(mode.fullStorageHost, c.storage);
    EXPECT_EQ(mode.fullContactHost, c.contact);
  }
}

TEST_F(KelmoDriveServerModeTest, ApplicationIniReplacesHosts) {
  WriteIni(u"HOSTS", u"TK_API", u"api.kelmo.localhost");
  WriteIni(u"HOSTS", u"TK_WEB", u"www.kelmo.localhost");
  KelmoDriveServerMode mode;
  mode.Initialize(u"Stage", u"TK", u"kelmo");
  // The ini value replaces the base host and the mode prefix is still added, so an entry must hold
  // the name without a prefix.
  EXPECT_EQ(mode.apiHost, u"stage-api.kelmo.localhost");
  EXPECT_EQ(mode.fullWebHost, u"stage.www.kelmo.localhost");
  EXPECT_EQ(mode.fullAuthHost, u"stage-auth.kelmo.example");  // not replaced
}

TEST_F(KelmoDriveServerModeTest, TheInstanceReadsTheServerMode) {
  // Has to be written before the first GetInstance call below, since the instance keeps the mode
  // it read when it was set up.
  WriteIni(u"SERVER", u"MODE", u"stage");
  const KelmoDriveServerMode& mode = KelmoDriveServerMode::GetInstance();
  EXPECT_EQ(mode.modePrefixes.mode, Stage);
  // No service or region was given here, so these ids are the defaults, the same ones that TK and
  // kelmo have.
  EXPECT_EQ(mode.service.serviceId, 1);
  EXPECT_EQ(mode.region.regionId, 6);
  EXPECT_EQ(&mode, &KelmoDriveServerMode::GetInstance());
}
