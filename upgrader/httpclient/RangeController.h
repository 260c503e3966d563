// The shared state of one byte range of a download: the range, the check
// its bytes must pass before they are written, the buffer that collects
// them and, when several ranges fill one file, that file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class RequestFile;

class RangeController : public std::enable_shared_from_this<RangeController> {
 public:
  using Validator = std::function<bool(const std::shared_ptr<RequestFile>&, const std::shared_ptr<RangeController>&)>;

  RangeController(std::uint64_t start, std::uint64_t end, Validator validator);

  // start when it is 0 or more, end when it is above 0.
  void SetRange(std::int64_t start, std::int64_t end);
  // Set: the buffer empties.
  void SetFailed(bool flag);

  std::uint64_t start;
  std::uint64_t end;  // inclusive
  Validator validator;
  std::string buffer;
  bool failed = false;
  std::shared_ptr<RequestFile> file;  // optional: the file several ranges share
  std::uint64_t accepted = 0;         // bytes the validator accepted and the worker wrote
};
