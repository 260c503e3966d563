/*
 * Computes digests through OpenSSL's EVP interface. The free functions fill a DigestInput and call
 * the method for the wanted algorithm; that method passes the matching EVP_MD to Run. Run owns the
 * context, lets Feed push the buffer or file through it, then turns the result into raw bytes and
 * hex text. An empty string is how a failure travels back up.
 */
#include "security/Digest.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Platform/Win32/File.h"

namespace {

constexpr DWORD kChunkSize = 131072;

// Lets unique_ptr free the context on each of Run's early returns.
struct MdContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Feeds the request's bytes to the digest. False on any failure: then no
// digest is reported, never one of the bytes read so far.
bool Feed(const DigestInput& input, EVP_MD_CTX* ctx) {
  // Each source value other than 2 is treated as a buffer. A length of 0 succeeds without an
  // update, even with null data, and yields the digest of the empty message.
  if (input.source != 2) {
    if (input.length < 0 || (input.length > 0 && !input.data)) return false;
    return input.length == 0 || EVP_DigestUpdate(ctx, input.data, static_cast<std::size_t>(input.length)) == 1;
  }
  if (input.path.IsEmpty()) return false;
  HANDLE file = CreateFileW(input.path.GetString(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::vector<BYTE> buffer(kChunkSize);
  bool ok = true;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer.data(), kChunkSize, &read, nullptr)) {
      ok = false;
      break;
    }
    if (read > 0 && EVP_DigestUpdate(ctx, buffer.data(), read) != 1) {
      ok = false;
      break;
    }
    // A short read ends the file. A file of exactly 131072 bytes takes a second read, which
    // returns 0 bytes and adds nothing to the digest.
    if (read < kChunkSize) break;
  }
  CloseHandle(file);
  return ok;
}

CStringA Run(const DigestInput& input, const EVP_MD* md, BYTE* raw) {
  if (!md) return CStringA();
  std::unique_ptr<EVP_MD_CTX, MdContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return CStringA();
  if (!Feed(input, ctx.get())) return CStringA();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1) return CStringA();
  // Reached only after the digest is complete, so earlier returns leave the caller's array
  // untouched. It must have room for size bytes.
  if (raw) std::memcpy(raw, digest, size);
  static const char kHex[] = "0123456789abcdef";
  CStringA text;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: the byte 0xAF becomes "af".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0F];
  }
  return text;
}

}  // namespace

CStringA DigestInput::Md5Hex(BYTE* raw) const { return Run(*this, EVP_md5(), raw); }

CStringA DigestInput::Sha1Hex(BYTE* raw) const { return Run(*this, EVP_sha1(), raw); }

CStringA DigestInput::Sha2Hex(BYTE* raw) const {
  switch (bits) {
    case 256: return Run(*this, EVP_sha256(), raw);
    case 384: return Run(*this, EVP_sha384(), raw);
    case 512: return Run(*this, EVP_sha512(), raw);
    default: return CStringA();
  }
}

namespace OrbCommon {

CStringA Md5HexOfBuffer(const void* data, int length) {
  DigestInput input;
  input.algorithm = 1;
  input.data = data;
  input.length = length;
  return input.Md5Hex();
}

CString Sha1HexOfFile(CString path) {
  DigestInput input;
  input.algorithm = 2;
  input.source = 2;
  input.path = path;
  const CStringA hex = input.Sha1Hex();
  // Hexadecimal digits are ASCII: widen unit by unit.
  CString wide;
  for (int i = 0; i < hex.GetLength(); ++i) wide += static_cast<WCHAR>(hex[i]);
  return wide;
}

void GetFileSha256(CString path, BYTE* digest) {
  DigestInput input;
  input.algorithm = 3;
  input.bits = 256;
  input.source = 2;
  input.path = path;
  // The hex text is dropped; the result reaches the caller through the raw copy in Run.
  input.Sha2Hex(digest);
}

std::u16string GetFileSha1Hex(const std::u16string& path) {
  const CString text = Sha1HexOfFile(CString(path));
  return std::u16string(text.GetString(), static_cast<std::size_t>(text.GetLength()));
}

}  // namespace OrbCommon
