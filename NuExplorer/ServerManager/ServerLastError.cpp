/*
 * Keeps code and message in separate thread-local variables: setting one leaves the other as it
 * was, and no thread sees another's failure.
 */
#include "NuExplorer/ServerManager/ServerLastError.h"

namespace {
thread_local std::uint32_t t_serverLastError = 0;
thread_local CString t_serverLastErrorMessage;
}  // namespace

std::uint32_t GetServerLastError() { return t_serverLastError; }
void SetServerLastError(std::uint32_t code) { t_serverLastError = code; }

const CString& GetServerLastErrorMessage() { return t_serverLastErrorMessage; }
void SetServerLastErrorMessage(CString message) { t_serverLastErrorMessage = std::move(message); }
