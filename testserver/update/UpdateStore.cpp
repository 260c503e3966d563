/*
 * Keeps published files and uploads as blobs on disk, with maps in memory that lead from names to
 * blobs. Publish checks a control request, writes its files, and then enters them in the channel's
 * map in one step; Find gives a request a copy of the settings and a share in the blob. Replacing
 * or resetting an entry only gives up the store's share, so a file lives on until its last reader
 * is done. The mutex guards the maps and the path counter, and new contents are written before it
 * is taken.
 */
#include "testserver/update/UpdateStore.h"

#include "testserver/Util.h"
#include "testserver/update/Metadata.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace ts::update {

namespace {

// The shift is done in 64 bits because 1 << 32 would overflow an int.
const int64_t kMaxPatternSize = int64_t(1) << 32;
const char* kSourceKinds[] = {"content", "contentBase64", "size", "file"};

Result Bad(const std::string& why) { return Result::Fail(400, "INVALID_PARAMETER", why); }

// Header values a test gives are sent as they stand; a line break would split them.
bool OneLine(const std::string& text) {
  // Read as unsigned, bytes of 0x80 and above are not negative and pass, so UTF-8 text is
  // accepted. Tabs are refused along with line breaks.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

std::string Url(const std::string& base, const std::string& channel, const std::string& name) {
  return base + "/update/" + channel + "/" + name;
}

}  // namespace

Blob::~Blob() {
  // The error_code form does not throw on a file system error, which a destructor must not do; a
  // file that is already gone is no problem either.
  std::error_code ec;
  fs::remove(path_, ec);
}

UpdateStore::UpdateStore(std::string folder) : folder_(std::move(folder)) {
  // Whatever the folder held is deleted, so files of an earlier run do not pile up, and nothing
  // else may be kept there.
  fs::remove_all(folder_);
  fs::create_directories(folder_);
}

// A valid name has no slash, so it fits the single path segment the request handler splits off.
// "." and ".." are refused as only dots, while "a..b" passes. The cast is needed because isalnum
// is undefined for negative values.
bool UpdateStore::ValidName(const std::string& name) {
  if (name.empty() || name.size() > 128 || name.find_first_not_of('.') == std::string::npos) return false;
  for (char c : name)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

// The counter makes each path differ within a run. The method takes mu_, which is not recursive,
// so it must not be called with the lock held; Publish therefore makes its blobs before it locks.
std::string UpdateStore::NewFilePath() {
  std::lock_guard<std::mutex> lock(mu_);
  return (fs::path(folder_) / (std::to_string(++counter_) + "-" + RandomHex(4))).string();
}

// An empty return value means success, and blob is set only then. The bytes go to a new file in
// the store's folder, whichever kind of source they come from.
std::string UpdateStore::MakeBlob(const json& source, const std::string& contentType,
                                  std::shared_ptr<const Blob>& blob) {
  if (!source.is_object()) return "a content source is an object";
  int kinds = 0;
  // Counting the kinds refuses both a source with none and an ambiguous one, such as "size" next
  // to "content".
  for (const char* k : kSourceKinds) kinds += source.contains(k) ? 1 : 0;
  if (kinds != 1) return "a content source has one of content, contentBase64, size or file";

  std::string path = NewFilePath();
  std::error_code ec;
  if (source.contains("file")) {
    // The test's file is copied, so what was measured is what is served.
    if (!source["file"].is_string()) return "file must be a path";
    fs::path from = source["file"].get<std::string>();
    if (!fs::is_regular_file(from, ec)) return "file is not a regular file: " + from.string();
    fs::copy_file(from, path, ec);
    if (ec) return "cannot copy " + from.string() + ": " + ec.message();
  } else {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (source.contains("size")) {
      if (!source["size"].is_number_integer()) return "size must be an integer";
      int64_t size = source["size"].get<int64_t>();
      if (size < 0 || size > kMaxPatternSize) return "size must be 0 to 2^32";
      WritePattern(out, size);
    } else {
      std::string bytes;
      const char* key = source.contains("content") ? "content" : "contentBase64";
      if (!source[key].is_string()) return std::string(key) + " must be a string";
      if (key == std::string("content")) bytes = source[key].get<std::string>();
      else if (!Base64Decode(source[key].get<std::string>(), bytes)) return "bad contentBase64";
      out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    // Closing first writes out the buffer, so the check sees late write errors and file_size below
    // measures the whole file.
    out.close();
    if (!out) return "cannot write " + path;
  }
  blob = std::make_shared<Blob>(path, int64_t(fs::file_size(path)), contentType);
  return "";
}

// Checks the input and builds all the blobs before it touches the channel. An error on the way
// returns with nothing published, and the blobs made so far remove their files as they go out of
// scope.
Result UpdateStore::Publish(const json& body, const std::string& baseUrl) {
  std::string channel = body.value("channel", "");
  std::string docName = body.value("name", "update.json");
  if (!ValidName(channel) || channel == "upload") return Bad("channel must be a plain name other than upload");
  if (!ValidName(docName)) return Bad("name must be a plain name");
  // The key is checked first because operator[] on a const json needs it to exist. The conditional
  // yields a temporary in both cases, and the const reference keeps it alive to the end of the
  // method.
  const json& metadata = body.contains("metadata") ? body["metadata"] : json::object();
  if (!metadata.is_object()) return Bad("metadata must be an object");
  const json& overrides = body.contains("fragmentOverrides") ? body["fragmentOverrides"] : json::array();
  if (!overrides.is_array()) return Bad("fragmentOverrides must be an array");
  int64_t fragmentSize = 0;
  if (body.contains("fragmentSize")) {
    if (!body["fragmentSize"].is_number_integer() || body["fragmentSize"].get<int64_t>() < 1)
      return Bad("fragmentSize must be a positive integer");
    fragmentSize = body["fragmentSize"].get<int64_t>();
  }
  if (body.contains("raw") && !body["raw"].is_string()) return Bad("raw must be a string");

  json reply = {{"channel", channel}, {"metadataUrl", Url(baseUrl, channel, docName)}};
  std::map<std::string, std::shared_ptr<const Blob>> files;
  PackageFigures figures;
  bool hasPackage = body.contains("package");
  if (hasPackage) {
    const json& package = body["package"];
    std::string name = package.is_object() ? package.value("name", "") : "";
    if (!ValidName(name) || name == docName || name == docName + ".sig") return Bad("package needs a plain name of its own");
    std::shared_ptr<const Blob> blob;
    json source = package;
    source.erase("name");
    if (std::string error = MakeBlob(source, "application/octet-stream", blob); !error.empty()) return Bad(error);
    // fragmentSize is still 0 here when the request gave none; otherwise it is at least 1.
    figures = MeasurePackage(blob->Path(), fragmentSize);
    files[name] = blob;
    reply["packageUrl"] = Url(baseUrl, channel, name);
    reply["totalSize"] = figures.totalSize;
    reply["hash"] = figures.md5;
    if (body.contains("signature")) {
      std::shared_ptr<const Blob> sig;
      if (std::string error = MakeBlob(body["signature"], "application/pkcs7-signature", sig); !error.empty())
        return Bad("signature: " + error);
      files[name + ".sig"] = sig;
      reply["signatureUrl"] = Url(baseUrl, channel, name + ".sig");
    }
  } else if (fragmentSize > 0 || body.contains("signature")) {
    return Bad("fragmentSize and signature need a package");
  }

  std::string text;
  // Raw text is stored as given, without a check that it is JSON, and BuildDocument is skipped, so
  // metadata and fragmentOverrides have no effect on it.
  if (body.contains("raw")) {
    text = body["raw"].get<std::string>();
    reply["document"] = text;
  } else {
    json document;
    std::string error;
    if (!BuildDocument(hasPackage ? &figures : nullptr, fragmentSize > 0, metadata, overrides, document, error))
      return Bad(error);
    text = document.dump();
    reply["document"] = document;
  }
  std::shared_ptr<const Blob> doc;
  if (std::string error = MakeBlob({{"content", text}}, "application/json", doc); !error.empty()) return Bad(error);
  files[docName] = doc;

  // One lock covers all the files, so a Find sees a package and its document change together.
  // Files under other names stay in the channel, its settings are untouched, and a new channel
  // starts with the default ones.
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [name, blob] : files) channels_[channel].files[name] = blob;
  return Result::Ok(reply);
}

Result UpdateStore::SetChannel(const json& body) {
  std::string channel = body.value("channel", "");
  if (!ValidName(channel) || channel == "upload") return Bad("channel must be a plain name other than upload");
  // Starts from the defaults and replaces the old settings as a whole, so a field left out is
  // reset and not kept: sending just "chunked" clears an earlier redirect.
  ChannelSettings s;
  if (body.contains("setCookies")) {
    if (!body["setCookies"].is_array()) return Bad("setCookies must be an array of texts");
    for (const auto& c : body["setCookies"]) {
      if (!c.is_string() || !OneLine(c.get<std::string>())) return Bad("setCookies must be an array of one-line texts");
      s.setCookies.push_back(c.get<std::string>());
    }
  }
  s.redirect = body.value("redirect", "");
  s.chunked = body.value("chunked", false);
  s.date = body.value("date", "");
  if (!OneLine(s.redirect) || !OneLine(s.date)) return Bad("redirect and date must be one-line texts");
  if (!s.redirect.empty() && s.redirect.rfind("https://", 0) != 0 && s.redirect.rfind("http://", 0) != 0)
    return Bad("redirect must be an http or https address");
  std::lock_guard<std::mutex> lock(mu_);
  // This creates the channel if it is new. It is then known to Find although it has no files yet.
  channels_[channel].settings = s;
  return Result::Ok({{"channel", channel}});
}

// There are three outcomes: an unknown channel, a known channel without the file (settings but an
// empty blob), and both found. The caller needs the middle one, as a redirect or cookies apply
// even without a file.
Lookup UpdateStore::Find(const std::string& channel, const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  Lookup found;
  auto c = channels_.find(channel);
  if (c == channels_.end()) return found;
  found.channelKnown = true;
  found.settings = c->second.settings;
  auto f = c->second.files.find(name);
  if (f != c->second.files.end()) found.blob = f->second;
  return found;
}

void UpdateStore::StoreUpload(const std::string& name, std::shared_ptr<const Blob> blob, const std::string& md5) {
  std::lock_guard<std::mutex> lock(mu_);
  // An upload of the same name replaces the earlier one, whose file goes once no reader holds it.
  uploads_[name] = Upload{std::move(blob), md5};
}

Result UpdateStore::Uploads() {
  std::lock_guard<std::mutex> lock(mu_);
  json list = json::array();
  for (const auto& [name, u] : uploads_) list.push_back({{"name", name}, {"size", u.blob->Size()}, {"md5", u.md5}});
  return Result::Ok({{"uploads", list}});
}

Result UpdateStore::UploadOf(const std::string& name, std::shared_ptr<const Blob>& blob) {
  // The lock is needed just to copy the shared pointer; the caller reads the file after it is
  // released. On a 404 blob is left as it was.
  std::lock_guard<std::mutex> lock(mu_);
  auto u = uploads_.find(name);
  if (u == uploads_.end()) return Result::Fail(404, "NOT_FOUND", "No upload named " + name);
  blob = u->second.blob;
  return Result::Ok(json());
}

// counter_ is not reset, so a new file cannot get the number of one that a reply is still reading.
void UpdateStore::Reset() {
  std::map<std::string, Channel> channels;
  std::map<std::string, Upload> uploads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    channels.swap(channels_);
    uploads.swap(uploads_);
  }
  // The files go here, outside the lock, unless a reply still holds them.
}

}  // namespace ts::update
