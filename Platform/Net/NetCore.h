// Internal: the socket engine behind Winsock.h, in terms that do not clash
// with the POSIX declarations it is built on. Addresses are passed in their
// Windows layout (family values of Winsock.h); errors are WSA codes stored
// as the last error.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Platform/Win32/File.h"
#include "Platform/Win32/Types.h"

namespace Platform::NetCore {

using Socket = UINT_PTR;
constexpr Socket kInvalid = ~static_cast<UINT_PTR>(0);
constexpr int kError = -1;

// Same layout as WSABUF.
struct Buffer {
  ULONG len;
  CHAR* buf;
};

struct Resolved {
  int family;  // Windows value
  int socktype;
  int protocol;
  std::string canonicalName;
  BYTE address[28];
  int addressLength;
};

Socket Create(int af, int type, int protocol);
int Close(Socket s);
int Bind(Socket s, const void* address, int length);
int Listen(Socket s, int backlog);
Socket Accept(Socket s, void* address, int* length);
int Connect(Socket s, const void* address, int length, DWORD milliseconds);
int Send(Socket s, const char* data, int length, int flags);
int Recv(Socket s, char* data, int length, int flags);
int Shutdown(Socket s, int how);
int SetOption(Socket s, int level, int name, const char* value, int length);
int GetOption(Socket s, int level, int name, char* value, int* length);
int Ioctl(Socket s, long command, ULONG* argument);
int GetName(Socket s, void* address, int* length, bool peer);
int SendOverlapped(Socket s, const Buffer* buffers, DWORD count, DWORD* sent, OVERLAPPED* overlapped);
int RecvOverlapped(Socket s, const Buffer* buffers, DWORD count, DWORD* received, DWORD* flags,
                   OVERLAPPED* overlapped);
// RFC 6761: "localhost" and every name below it (any letter case, a
// trailing dot allowed) name the loopback host.
bool IsLocalhostName(std::string_view name);
// 0 or a WSA code; loopback names are answered without the system resolver.
int Resolve(const char* node, const char* service, int flags, int family, int socktype, int protocol,
            std::vector<Resolved>& out);
int AddressFromText(int family, const char* text, void* address);
const char* AddressToText(int family, const void* address, char* text, size_t size);

}  // namespace Platform::NetCore
