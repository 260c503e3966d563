# Fails unless LIBRARY exports exactly the client's surface: MqttLink,
# IMQTTMonitor, MqttConnConfig and SetLog.
execute_process(COMMAND nm -D --defined-only -C ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(allowed "^(MqttLink::|IMQTTMonitor::|MqttConnConfig::|SetLog\\(|(vtable|typeinfo|typeinfo name) for (MqttLink|IMQTTMonitor)$)")
set(stray)
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  if(name STREQUAL "")
    continue()
  endif()
  if(NOT name MATCHES "${allowed}")
    list(APPEND stray "${name}")
  endif()
endforeach()
if(stray)
  string(REPLACE ";" "\n  " stray "${stray}")
  message(FATAL_ERROR "exported beyond the surface:\n  ${stray}")
endif()
foreach(required
    "MqttLink::MqttLink(char const*, bool, int, char const*, char const*, bool, bool)"
    "MqttLink::SubscribeMessage("
    "MqttLink::IsTopicSubscribed(std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> > const&) const"
    "IMQTTMonitor::IMQTTMonitor()"
    "IMQTTMonitor::operator=(IMQTTMonitor&&)"
    "MqttConnConfig::ClearProxy()"
    "SetLog(")
  string(FIND "${symbols}" "${required}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not exported: ${required}")
  endif()
endforeach()
message(STATUS "exports: only the client's surface")
