#include <Poco/UUIDGenerator.h>

#include <algorithm>

#include "upgrader/SystemUtil.h"

std::string NewUuidText(bool removeDashes) {
  std::string text = Poco::UUIDGenerator::defaultGenerator().create().toString();
  // std::remove only moves the kept characters forward; erase cuts the leftover four, from 36 to
  // 32.
  if (removeDashes) text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
  return text;
}
