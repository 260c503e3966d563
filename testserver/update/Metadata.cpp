/*
 * Measures a package file and turns the figures into an update metadata document. MeasurePackage
 * gives the total size and the MD5 of the whole and of each fragment, and BuildDocument writes
 * these first, then the given members, then the fragment overrides, so that the later value wins.
 * An unreadable file throws, while a bad override returns false with a reason.
 */
#include "testserver/update/Metadata.h"

#include "testserver/Util.h"

#include <fstream>
#include <memory>
#include <stdexcept>

namespace ts::update {

PackageFigures MeasurePackage(const std::string& path, int64_t fragmentSize) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  PackageFigures figures;
  Digest whole("MD5");
  std::unique_ptr<Digest> piece;
  int64_t pieceSize = 0;
  auto endPiece = [&] {
    figures.fragments.push_back({int(figures.fragments.size()), pieceSize, piece->Hex()});
    piece.reset();
    pieceSize = 0;
  };
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), std::streamsize(buf.size()));
    size_t n = size_t(in.gcount());
    whole.Update(buf.data(), n);
    figures.totalSize += int64_t(n);
    // Fragments run across buffer borders: one of 100000 bytes takes 65536 from the first read and
    // 34464 from the second.
    for (size_t at = 0; fragmentSize > 0 && at < n;) {
      if (!piece) piece = std::make_unique<Digest>("MD5");
      size_t take = size_t(std::min<int64_t>(fragmentSize - pieceSize, int64_t(n - at)));
      piece->Update(buf.data() + at, take);
      pieceSize += int64_t(take);
      at += take;
      if (pieceSize == fragmentSize) endPiece();
    }
  }
  // The shorter rest at the end. An exact multiple leaves none, and an empty file has no
  // fragments.
  if (piece) endPiece();
  figures.md5 = whole.Hex();
  return figures;
}

bool BuildDocument(const PackageFigures* figures, bool withFragments, const nlohmann::json& members,
                   const nlohmann::json& fragmentOverrides, nlohmann::json& document, std::string& error) {
  document = nlohmann::json::object();
  // Without figures the document consists of the given members alone.
  if (figures) {
    document["totalSize"] = figures->totalSize;
    document["hash"] = figures->md5;
    if (withFragments) {
      nlohmann::json list = nlohmann::json::array();
      for (const auto& f : figures->fragments) list.push_back({{"index", f.index}, {"hash", f.md5}, {"size", f.size}});
      document["fragments"] = list;
    }
  }
  for (const auto& [name, value] : members.items()) document[name] = value;
  for (const auto& change : fragmentOverrides) {
    if (!change.is_object() || !change.contains("index")) {
      error = "each fragment override is an object with an index";
      return false;
    }
    nlohmann::json* target = nullptr;
    // The members may have replaced "fragments" by something that is not a list, so the type is
    // checked again.
    if (document.contains("fragments") && document["fragments"].is_array())
      for (auto& f : document["fragments"])
        if (f.is_object() && f.value("index", nlohmann::json()) == change["index"]) target = &f;
    if (!target) {
      error = "no fragment has the index " + change["index"].dump();
      return false;
    }
    for (const auto& [name, value] : change.items()) (*target)[name] = value;
  }
  return true;
}

}  // namespace ts::update
