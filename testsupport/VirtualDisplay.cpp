#include "testsupport/VirtualDisplay.h"

namespace testsupport {

VirtualDisplay::VirtualDisplay(int width, int height) {
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // -displayfd picks a free display number and prints it once the server listens.
  if (!m_server.Start({.argv = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", screen}}))
    return;
  if (std::optional<std::string> number = m_server.NextLine()) m_name = ":" + *number;
}

}  // namespace testsupport
