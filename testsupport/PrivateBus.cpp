/*
 * Writes a dbus-daemon configuration with its socket in the temporary folder, starts the daemon
 * and keeps the address it prints. Without a folder, a daemon or that line, m_address stays empty
 * and started() is false.
 */
#include "testsupport/PrivateBus.h"

namespace testsupport {

PrivateBus::PrivateBus() {
  if (m_dir.Path().empty()) return;
  const std::string config = m_dir.File("bus.conf");
  WriteFile(config,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>custom</type><listen>unix:path=" +
                m_dir.File("socket") +
                "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                "<allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n");
  if (!m_daemon.Start({.argv = {"dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + config}}))
    return;
  // The daemon prints its address once it listens, so clients can connect from here on.
  if (std::optional<std::string> address = m_daemon.WaitForLine("unix:")) m_address = *address;
}

}  // namespace testsupport
