// Publishing a release: the metadata the server computes from the package,
// the test's own members and overrides, raw documents, sources and signatures.
#include "testserver/update/tests/UpdateFixture.h"

#include <fstream>

namespace tstest {
namespace {

// Each test publishes through the control API and then fetches the URLs named in the reply, so the
// checks cover what a client downloads as well as what the publisher is told.
class PublishTest : public UpdateTest {
 protected:
  // Fetches the metadata document over the update service and parses it. The checks here are
  // EXPECTs, so a wrong status or content type is recorded and the caller still gets the parsed
  // reply to compare.
  json Document(const json& published) {
    HttpReply r = Get(published.value("metadataUrl", ""));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers["content-type"], "application/json");
    return r.Json();
  }
};

// The expected hashes are worked out here from PatternBytes, which must give the same bytes as the
// server makes for a package described only by its size.
TEST_F(PublishTest, ComputedMetadataMatchesThePackage) {
  struct Case {
    int64_t size, fragmentSize;
    std::vector<int64_t> fragments;  // expected sizes; none: no "fragments" member
  };
  // A package is cut into full fragments and a remainder: 1000 bytes at 300 give three of 300 and
  // one of 100, while 150 bytes at 1000 fit into a single fragment of 150.
  const Case cases[] = {
      {1000, 100, {100, 100, 100, 100, 100, 100, 100, 100, 100, 100}},
      {1000, 300, {300, 300, 300, 100}},   // the last fragment is shorter
      {150, 1000, {150}},                  // one fragment for a small package
      {250, 0, {}},                        // no fragment size: no fragments
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.fragmentSize));
    json body = {{"channel", "stable"}, {"package", {{"name", "setup.bin"}, {"size", c.size}}}};
    // Zero stands for "leave the member out" in the table. It can't be sent as it is, because the
    // server refuses a fragmentSize of 0 with status 400.
    if (c.fragmentSize) body["fragmentSize"] = c.fragmentSize;
    json published = Publish(body);
    json doc = Document(published);
    const std::string bytes = PatternBytes(c.size);
    EXPECT_EQ(doc.value("totalSize", -1), c.size);
    EXPECT_EQ(doc.value("hash", ""), Md5Hex(bytes));
    // The publish reply carries a copy of the document, which must equal the served one member for
    // member.
    EXPECT_EQ(published["document"], doc);
    if (c.fragments.empty()) {
      EXPECT_FALSE(doc.contains("fragments"));
      continue;
    }
    // The counts must agree before the loop pairs computed and expected fragments by index.
    ASSERT_EQ(doc["fragments"].size(), c.fragments.size());
    // Offset of the current fragment in the package. For 1000 bytes at 300 it runs through 0, 300,
    // 600 and 900, so each hash is checked against its own slice of the bytes.
    int64_t at = 0;
    for (size_t i = 0; i < c.fragments.size(); ++i) {
      const json& f = doc["fragments"][i];
      EXPECT_EQ(f.value("index", -1), int(i));
      EXPECT_EQ(f.value("size", -1), c.fragments[i]);
      EXPECT_EQ(f.value("hash", ""), Md5Hex(bytes.substr(size_t(at), size_t(c.fragments[i]))));
      at += c.fragments[i];
    }
    EXPECT_TRUE(Get(published.value("packageUrl", "")).body == bytes);
  }
}

TEST_F(PublishTest, TheTestsMembersAndOverridesWin) {
  // The hash here is not the package's own, and totalSize is a string where the computed member is
  // a number. Both must come through unchanged, which shows that a given member replaces the
  // computed one, type included.
  json members = {{"version", "2.0.0.0"},
                  {"minversion", "1.0.0.0"},
                  {"link", "https://localhost/setup.bin"},
                  {"verification", "Kelmo Test Signer"},
                  {"releasenotes", {{"en", "Fixes"}}},
                  {"filter", {{{"from", "1.0.0.0"}, {"to", "2.0.0.0"}, {"type", "recommend"}}}},
                  {"hash", "0123456789abcdef0123456789abcdef"},
                  {"totalSize", "1000"}};
  // 1000 bytes at 400 give fragments of 400, 400 and 200, and the override addresses the middle
  // one by its zero-based index.
  json published = Publish({{"channel", "stable"},
                            {"package", {{"name", "setup.bin"}, {"size", 1000}}},
                            {"fragmentSize", 400},
                            {"metadata", members},
                            {"fragmentOverrides", {{{"index", 1}, {"hash", "ffffffffffffffffffffffffffffffff"}}}}});
  json doc = Document(published);
  for (const auto& [name, value] : members.items()) EXPECT_EQ(doc[name], value) << name;
  // The reply still names the package's true figures.
  EXPECT_EQ(published.value("hash", ""), Md5Hex(PatternBytes(1000)));
  ASSERT_EQ(doc["fragments"].size(), 3u);
  // An override touches only the members it names: fragment 0 keeps its computed hash, and
  // fragment 1 gets the new hash but keeps its size of 400.
  EXPECT_EQ(doc["fragments"][0].value("hash", ""), Md5Hex(PatternBytes(1000).substr(0, 400)));
  EXPECT_EQ(doc["fragments"][1].value("hash", ""), "ffffffffffffffffffffffffffffffff");
  EXPECT_EQ(doc["fragments"][1].value("size", 0), 400);

  // A "fragments" member of the test's replaces the computed list.
  json own = Publish({{"channel", "stable"},
                      {"package", {{"name", "setup.bin"}, {"size", 10}}},
                      {"fragmentSize", 5},
                      {"metadata", {{"fragments", json::array()}}}});
  // Ten bytes at 5 would give two computed fragments, so an empty list can only be the test's own.
  EXPECT_EQ(Document(own)["fragments"], json::array());
}

TEST_F(PublishTest, RawDocumentsAreServedAsGiven) {
  // An object that is never closed, an empty body, an array and plain text: none is a usable
  // metadata object, yet each must be published without complaint and come back with status 200,
  // byte for byte.
  for (const std::string raw : {"{\"version\": \"2.0.0.0\",", "", "[1,2]", "not json at all"}) {
    SCOPED_TRACE(raw);
    json published = Publish({{"channel", "broken"}, {"name", "meta.json"}, {"raw", raw}});
    HttpReply r = Get(published.value("metadataUrl", ""));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, raw);
  }
}

TEST_F(PublishTest, EverySourceGivesTheSameBytes) {
  const std::string bytes = PatternBytes(3000);
  TempDir dir;
  const std::string file = dir.Path() + "/made.bin";
  // The temporary stream is closed at the end of the statement, so the file is complete on disk
  // before the server is asked to read it.
  std::ofstream(file, std::ios::binary) << bytes;
  const json sources[] = {
      {{"size", 3000}},
      {{"contentBase64", Base64(bytes)}},
      {{"file", file}},
  };
  for (const json& source : sources) {
    // The Base64 form of 3000 bytes is 4000 characters long, so the trace keeps just the start of
    // each source.
    SCOPED_TRACE(source.dump().substr(0, 40));
    json package = source;
    package["name"] = "setup.bin";
    json published = Publish({{"channel", "stable"}, {"package", package}});
    EXPECT_EQ(published.value("hash", ""), Md5Hex(bytes));
    EXPECT_TRUE(Get(published.value("packageUrl", "")).body == bytes);
  }
  // A file is taken when published: later changes do not reach the clients.
  json published = Publish({{"channel", "stable"}, {"package", {{"name", "setup.bin"}, {"file", file}}}});
  // Opening the file for output truncates it, so the old bytes are gone from disk. The download
  // must still match them, which means it can't be read from the file on request.
  std::ofstream(file, std::ios::binary) << "changed";
  EXPECT_TRUE(Get(published.value("packageUrl", "")).body == bytes);

  json text = Publish({{"channel", "stable"}, {"package", {{"name", "notes.txt"}, {"content", "hello"}}}});
  EXPECT_EQ(Get(text.value("packageUrl", "")).body, "hello");
}

TEST_F(PublishTest, TheSignatureIsServedBesideItsPackage) {
  // The explicit length of 4 keeps the zero byte. Built from the literal alone, the string would
  // stop after three bytes.
  const std::string sig = std::string("\x30\x82\x01\x00", 4) + "signature bytes";
  json published = Publish({{"channel", "stable"},
                            {"package", {{"name", "setup.bin"}, {"size", 100}}},
                            {"signature", {{"contentBase64", Base64(sig)}}}});
  EXPECT_EQ(published.value("signatureUrl", ""), published.value("packageUrl", "") + ".sig");
  HttpReply r = Get(published.value("signatureUrl", ""));
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body == sig);
}

TEST_F(PublishTest, BadPublicationsAreRefused) {
  // "upload" can't be a channel because uploads use /update/upload/, where a channel name would
  // stand. Index 7 is out of range, since 10 bytes at 5 give only fragments 0 and 1.
  const json cases[] = {
      {{"channel", "../etc"}},
      {{"channel", "upload"}},
      {{"channel", "stable"}, {"name", "a/b"}},
      {{"channel", "stable"}, {"package", {{"name", "p.bin"}}}},                           // no source
      {{"channel", "stable"}, {"package", {{"name", "p.bin"}, {"size", 1}, {"content", "x"}}}},  // two
      {{"channel", "stable"}, {"package", {{"name", "p.bin"}, {"file", "/dev/zero"}}}},
      {{"channel", "stable"}, {"package", {{"name", "p.bin"}, {"size", -1}}}},
      {{"channel", "stable"}, {"package", {{"name", "p.bin"}, {"size", 1}}}, {"fragmentSize", 0}},
      {{"channel", "stable"}, {"fragmentSize", 10}},                                       // no package
      {{"channel", "stable"}, {"package", {{"name", "p.bin"}, {"size", 10}}}, {"fragmentSize", 5},
       {"fragmentOverrides", {{{"index", 7}, {"hash", "x"}}}}},
      {{"channel", "stable"}, {"metadata", "version"}},
  };
  for (const json& c : cases) {
    SCOPED_TRACE(c.dump());
    // ControlRaw hands back the status, whereas Publish would fail the test on anything but 200.
    EXPECT_EQ(server_.ControlRaw("POST", "/control/update/publish", c.dump()).status, 400);
  }
}

}  // namespace
}  // namespace tstest
