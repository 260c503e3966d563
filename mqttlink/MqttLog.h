// The library's one log routine over the process-wide callback of SetLog.
#pragma once

#include "mqttlink/MqttLink.h"

// Formats printf-style and hands the text to the callback; does nothing (and
// formats nothing) when no callback is installed. Outside text goes in as an
// argument of a fixed format, never as the format.
void WriteMqttLog(MQTTLogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Test hook: how many texts needed the heap buffer (2048 characters or more).
unsigned long MqttLogHeapFormats();
