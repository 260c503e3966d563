// Refitter runs with packages published on the update service: the work
// folder, the request log's ranges, faults and partial packages.
#pragma once

#include <algorithm>
#include <chrono>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "upgrader/engine/tests/RefitterFixture.h"

namespace refitter_test {

// Publishes a package on the update service, builds the parameters for a Refitter run on it and
// then reads back what the run requested and left on disk. Publish comes first: Params and
// LeavePartial take their URLs and fragment list from the reply it stores in m_package. The checks
// work from the service's request log, which Publish empties, so a test that runs twice on one
// package has to clear the log itself in between.
class PackageTest : public RefitterTest {
 protected:
  // A package of `size` bytes, each position's byte its own.
  static std::string Content(std::size_t size) {
    std::string bytes(size, '\0');
    // The pattern shows a fragment written at the wrong offset: position 0 holds 0, position 100
    // holds 188 and position 200 holds 120. The i / 251 term keeps the bytes from repeating after
    // 256 positions; position 256 holds 1, not 0.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return bytes;
  }

  json Publish(const std::string& content, const json& extra) {
    json request = {{"channel", "d"},
                    {"name", "update.json"},
                    {"package", {{"name", "p.bin"}, {"contentBase64", Base64(content)}}},
                    {"metadata", {{"version", "3.0.0.0"}}}};
    // Replaces top-level keys whole, without merging below them: an `extra` with its own
    // "metadata" must repeat the version, or the published document goes without the default one.
    request.update(extra);
    m_package = m_server.Control("POST", "/control/update/publish", request);
    // Requests logged for an earlier package would otherwise count in PackageRanges.
    m_server.Control("DELETE", "/control/update/requests");
    return m_package;
  }

  json Params(const std::string& brand) const {
    return {{"brand", brand},
            {"version", "1.0.0.0"},
            {"downloadinfourl", m_package.at("metadataUrl")},
            {"downloadUrl", m_package.at("packageUrl")}};
  }

  std::string WorkFolder(const std::string& brand) const {
    // Lies under the TMPDIR that Environment passes to the upgrader by default. A run started with
    // another `tmp` does not use this folder.
    return m_dir.File("tmp") + "/kelmodrive-" + std::to_string(::getuid()) + "/$$" + brand + "$$";
  }
  std::string PackagePath(const std::string& brand) const {
    std::string upper = brand;
    // Only the file name takes the upper-case brand, the folder keeps it as given: brand "f1"
    // gives "$$f1$$/F1Inst.exe".
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return WorkFolder(brand) + "/" + upper + "Inst.exe";
  }

  // The work folder as an earlier run left it: a partial package and the
  // resume file naming the download it belongs to.
  void LeavePartial(const std::string& brand, const std::string& bytes, const std::string& downloadUrl) {
    std::filesystem::create_directories(WorkFolder(brand));
    ::chmod((m_dir.File("tmp") + "/kelmodrive-" + std::to_string(::getuid())).c_str(), 0700);
    ::chmod(WorkFolder(brand).c_str(), 0700);
    testsupport::WriteFile(PackagePath(brand) + ".tmp", bytes);
    const json document = m_package.at("document");
    std::string signature;
    for (const auto& f : document.value("fragments", json::array())) {
      // Empty fragments stay out of the signature, as in the one the upgrader writes. Sizes 100, 0
      // and 50 give "0:100:<hash>;2:50:<hash>;", with the index of the skipped one missing.
      if (f.at("size").get<int>() <= 0) continue;
      signature += std::to_string(f.at("index").get<int>()) + ":" + std::to_string(f.at("size").get<int>()) + ":" +
                   f.at("hash").get<std::string>() + ";";
    }
    // downloadedSize is the length of the partial file even when that ends inside a fragment, such
    // as 120 with fragments of 100. A `downloadUrl` other than the published one makes the partial
    // file belong to another download.
    const json state = {{"version", document.value("version", "")},
                        {"hash", document.value("hash", "")},
                        {"metaUrl", m_package.at("metadataUrl")},
                        {"downloadUrl", downloadUrl},
                        {"totalSize", document.at("totalSize")},
                        {"downloadedSize", bytes.size()},
                        {"fragmentSignature", signature}};
    testsupport::WriteFile(WorkFolder(brand) + "/installer.resume.json", state.dump());
  }

  // The Range header of every package request, in order ("" for none).
  std::vector<std::string> PackageRanges() {
    std::vector<std::string> ranges;
    for (const auto& entry : m_server.Control("GET", "/control/update/requests")) {
      if (entry.value("path", "") != "/update/d/p.bin") continue;
      std::string range;
      for (const auto& header : entry.at("headers")) {
        std::string name = header.at(0);
        // Header names are case-insensitive in HTTP, so the comparison must not depend on how the
        // client spells them.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "range") range = header.at(1);
      }
      // Requests without the header are added too, so the size of the result is the number of
      // package requests.
      ranges.push_back(range);
    }
    return ranges;
  }

  static std::int64_t NowMs() {
    // Wall clock and not a steady one, because the value is compared with the "time" stamps in the
    // service's log.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  // No package request came in before the one ahead of it had begun its
  // last write: the download never has two requests in flight.
  // Requests that came in before `sinceMs` (wall clock) are left out.
  void ExpectOneRequestAtATime(std::int64_t sinceMs = 0) {
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    for (const auto& entry : m_server.Control("GET", "/control/update/requests"))
      if (entry.value("path", "") == "/update/d/p.bin" && entry.at("time").get<std::int64_t>() >= sinceMs)
        spans.emplace_back(entry.at("time").get<std::int64_t>(), entry.at("lastSendAt").get<std::int64_t>());
    std::sort(spans.begin(), spans.end());
    // Sorted by arrival, each request is held against its predecessor: after a span of 1000 to
    // 1040 the next may start at 1040 but not at 1039. With fewer than two requests there is
    // nothing to compare.
    for (std::size_t i = 1; i < spans.size(); ++i)
      EXPECT_GE(spans[i].first, spans[i - 1].second) << "package request " << i << " overlaps the one before";
  }

  void Faults(const json& rules) { m_server.Control("PUT", "/control/update/faults", {{"rules", rules}}); }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    // An empty file gives an empty string, so it stays distinct from one that could not be opened.
    return in ? out.str() : std::string("<missing>");
  }

  static std::string Base64(const std::string& bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
      // Without the unsigned char casts a byte of 0x80 or more could be negative and overwrite the
      // bits of its neighbours.
      const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
      out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], table[v & 63]};
    }
    // One byte left over gives two characters and two pads: "M" becomes "TQ==". Two bytes left
    // over give three and one pad: "Ma" becomes "TWE=".
    if (i + 1 == bytes.size()) {
      const unsigned v = (unsigned char)bytes[i] << 16;
      out += {table[v >> 18], table[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
      const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
      out += {table[v >> 18], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
    }
    return out;
  }

  // Waits on the folder's events until the resume file names `offset`.
  static bool WaitForResumeOffset(int fd, const std::string& path, std::int64_t offset) {
    for (;;) {
      // The file is read before each wait, so an offset already on disk is found without an event.
      // The caller must have added its watch on the folder before that: a change after this read
      // then leaves an event queued and poll returns at once.
      const std::string text = Read(path);
      if (text != "<missing>") {
        // Parsing without exceptions lets a half-written file count as not there yet.
        const json state = json::parse(text, nullptr, false);
        if (!state.is_discarded() && state.value("downloadedSize", std::int64_t{-1}) == offset) return true;
      }
      pollfd p{fd, POLLIN, 0};
      // The 30 s run anew for each event, so they limit the silence between events and not the
      // whole wait.
      if (::poll(&p, 1, 30000) <= 0) return false;
      char buffer[4096];
      // The events are only drained to let the next poll block again; what they say is not looked
      // at.
      if (::read(fd, buffer, sizeof buffer) <= 0) return false;
    }
  }

  json m_package;
};

}  // namespace refitter_test
