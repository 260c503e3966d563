/*
 * Checks how a URL is reduced to a key made of its host and port, optionally with the scheme and
 * some leading path segments. One table drives a single test; most rows reuse the same URL and
 * vary only the flag and the level count. The remaining rows cover missing schemes, very short
 * inputs and the empty string.
 */
#include <gtest/gtest.h>

#include "upgrader/httpclient/UrlScopeKey.h"

namespace {

TEST(UrlScopeKey, GivesSchemeHostAndPortInLowerCase) {
  struct Case {
    const char* url;
    bool withScheme;
    // 0 keeps no path, 1 gives /a and 2 gives /a/b; 5 gives /a/b as well, because the path has no
    // more segments. -1 drops the first host label and also the scheme, even when `withScheme` is
    // true, but keeps the port.
    int pathLevels;
    const char* key;
  } cases[] = {
      {"https://Stage-API.Kelmo.Localhost:8443/a/b?x=1", true, 0, "https://stage-api.kelmo.localhost:8443"},
      {"https://Stage-API.Kelmo.Localhost:8443/a/b?x=1", false, 0, "stage-api.kelmo.localhost:8443"},
      {"https://Stage-API.Kelmo.Localhost:8443/a/b?x=1", true, 1, "https://stage-api.kelmo.localhost:8443/a"},
      {"https://Stage-API.Kelmo.Localhost:8443/a/b?x=1", true, 2, "https://stage-api.kelmo.localhost:8443/a/b"},
      {"https://Stage-API.Kelmo.Localhost:8443/a/b?x=1", true, 5, "https://stage-api.kelmo.localhost:8443/a/b"},
      {"https://Stage-API.Kelmo.Localhost:8443/a/b?x=1", false, -1, "kelmo.localhost:8443"},
      {"https://Stage-API.Kelmo.Localhost/a", true, -1, "kelmo.localhost"},
      {"HTTPS://Host.Localhost/Path", true, 0, "https://host.localhost"},
      {"https://host.localhost?q=1", true, 0, "https://host.localhost"},
      {"https://host.localhost:444?q=1", false, 0, "host.localhost:444"},
      {"http://127.0.0.1:8080/x", true, 0, "http://127.0.0.1:8080"},
      // Without "://" the key is the host part, with or without the scheme flag.
      {"Host.Localhost:80/a", true, 0, "host.localhost:80"},
      {"Host.Localhost/a", true, 0, "host.localhost"},
      // The first ":" followed by fewer than 3 more characters: no scheme.
      {"ab:/", true, 0, "ab:"},
      {"x://", true, 0, "x:"},
      {"x://h", true, 0, "x://h"},
      {"", true, 0, ""},
      {"", false, 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UrlScopeKey(c.url, c.withScheme, c.pathLevels), c.key)
        << c.url << " " << c.withScheme << " " << c.pathLevels;
  }
}

}  // namespace
