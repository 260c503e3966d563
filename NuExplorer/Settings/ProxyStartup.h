// The proxy of the settings put into effect for the network library at
// start-up.
#pragma once

class SettingsFacade;

// When the facade's manager supports drive options and one of the proxy
// switches is on, installs the proxy in effect as the process-wide proxy
// ("HTTP" for kind 0, "SOCKS5" for kind 1) provided it names a host and a
// port. True when a proxy was installed.
bool ApplyProxySettings(SettingsFacade& facade);
