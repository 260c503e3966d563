/*
 * Sets up a byte range and changes its bounds and failure state.
 */
#include "upgrader/httpclient/RangeController.h"

RangeController::RangeController(std::uint64_t start, std::uint64_t end, Validator validator)
    : start(start), end(end), validator(std::move(validator)) {
  // Both ends count, so 0 to 1023 reserves 1024 bytes. Testing the order first keeps the unsigned
  // subtraction from wrapping.
  if (end >= start && end - start < (std::uint64_t{1} << 31)) buffer.reserve(end - start + 1);
}

void RangeController::SetRange(std::int64_t newStart, std::int64_t newEnd) {
  if (newStart >= 0) start = static_cast<std::uint64_t>(newStart);
  if (newEnd > 0) end = static_cast<std::uint64_t>(newEnd);
}

void RangeController::SetFailed(bool flag) {
  if (flag) buffer.clear();
  failed = flag;
}
