// The update service's state: per channel the published files (metadata
// documents, packages and their signatures) and the reply settings, and the
// uploads. One lock guards it; the bytes live in files of the service's folder
// and are streamed outside the lock.
#pragma once

#include "testserver/DriveStore.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ts::update {

// One file's bytes on disk; the file goes when the last holder lets go, so a
// reply in flight keeps what it serves although a test replaces it.
class Blob {
 public:
  Blob(std::string path, int64_t size, std::string contentType)
      : path_(std::move(path)), size_(size), contentType_(std::move(contentType)) {}
  ~Blob();
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;
  const std::string& Path() const { return path_; }
  int64_t Size() const { return size_; }
  const std::string& ContentType() const { return contentType_; }

 private:
  std::string path_;
  int64_t size_;
  std::string contentType_;
};

// How the replies of one channel are shaped.
struct ChannelSettings {
  std::vector<std::string> setCookies;  // one Set-Cookie line each
  std::string redirect;                 // 302 target; a value ending in "/" gets the name appended
  bool chunked = false;                 // no Content-Length, chunked transfer encoding
  std::string date;                     // a fixed Date header; empty: the current time
};

// What a request of /update/<channel>/<name> finds, taken under the lock.
struct Lookup {
  bool channelKnown = false;
  ChannelSettings settings;
  std::shared_ptr<const Blob> blob;  // empty: no such file
};

class UpdateStore {
 public:
  // The folder belongs to the store and is emptied.
  explicit UpdateStore(std::string folder);

  // Control API operations; baseUrl is "https://127.0.0.1:N" of the update port.
  Result Publish(const json& body, const std::string& baseUrl);
  Result SetChannel(const json& body);
  Result Uploads();
  Result UploadOf(const std::string& name, std::shared_ptr<const Blob>& blob);
  void Reset();

  Lookup Find(const std::string& channel, const std::string& name);

  // A new file path in the store's folder, for a body that is being received.
  std::string NewFilePath();
  void StoreUpload(const std::string& name, std::shared_ptr<const Blob> blob, const std::string& md5);

  // Names of channels and files: 1 to 128 of A-Z a-z 0-9 . _ - and not only dots.
  static bool ValidName(const std::string& name);

 private:
  struct Channel {
    ChannelSettings settings;
    std::map<std::string, std::shared_ptr<const Blob>> files;
  };
  struct Upload {
    std::shared_ptr<const Blob> blob;
    std::string md5;
  };

  // Writes the bytes a source object names ("content", "contentBase64",
  // "size" or "file") into a new blob; returns an error text on bad input.
  std::string MakeBlob(const json& source, const std::string& contentType, std::shared_ptr<const Blob>& blob);

  const std::string folder_;
  std::mutex mu_;
  std::map<std::string, Channel> channels_;
  std::map<std::string, Upload> uploads_;
  uint64_t counter_ = 0;
};

}  // namespace ts::update
