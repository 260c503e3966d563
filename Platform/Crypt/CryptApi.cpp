/*
 * Serves CryptoAPI calls from a process-wide table that maps numeric handles to live contexts and
 * OpenSSL digest objects. A caller acquires a context, creates a hash under it, feeds data, reads
 * the value and destroys the hash; random bytes need just the context. The table's lock is held
 * for lookups and changes alone, while each hash has its own lock for the digest work, so long
 * updates of one hash do not hold up others. Refusals go through Fail, which sets the last error.
 */
#include "Platform/Crypt/CryptApi.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "Platform/Win32/Error.h"

namespace {

// The lock guards the digest state, the finished flag and the stored value. The algorithm is set
// before the hash gets a handle and does not change afterwards.
struct Hash {
  ~Hash() { EVP_MD_CTX_free(ctx); }
  std::mutex lock;
  EVP_MD_CTX* ctx = nullptr;
  ALG_ID algorithm = 0;
  // Set once the digest has been finalised. OpenSSL can finalise a context just once, so later
  // reads are answered from value.
  bool finished = false;
  unsigned char value[EVP_MAX_MD_SIZE] = {};
  unsigned int size = 0;
};

// Live contexts and hashes by handle. Handles count up from 1 and are never
// reused, so a stale handle is refused rather than reaching another object.
struct Handles {
  std::mutex lock;
  // Contexts and hashes draw from the same counter, so a context's handle cannot also name a hash.
  ULONG_PTR next = 1;
  std::unordered_set<ULONG_PTR> contexts;
  std::unordered_map<ULONG_PTR, std::shared_ptr<Hash>> hashes;
};

Handles& TheHandles() {
  static Handles handles;
  return handles;
}

bool IsContext(HCRYPTPROV prov) {
  Handles& h = TheHandles();
  std::lock_guard<std::mutex> guard(h.lock);
  return h.contexts.count(prov) != 0;
}

// Returns a shared reference taken under the lock. If another thread destroys the hash meanwhile,
// the object lives on until the caller's reference goes.
std::shared_ptr<Hash> FindHash(HCRYPTHASH hash) {
  Handles& h = TheHandles();
  std::lock_guard<std::mutex> guard(h.lock);
  auto it = h.hashes.find(hash);
  return it == h.hashes.end() ? nullptr : it->second;
}

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

const EVP_MD* Digest(ALG_ID algorithm) {
  switch (algorithm) {
    case CALG_MD5:
      return EVP_md5();
    case CALG_SHA_256:
      return EVP_sha256();
    default:
      return nullptr;
  }
}

// Copies a fixed-size answer of CryptGetHashParam.
BOOL Answer(const void* value, DWORD size, BYTE* data, DWORD* length) {
  // A size query succeeds without looking at the incoming *length.
  if (data == nullptr) {
    *length = size;
    return TRUE;
  }
  if (*length < size) {
    *length = size;
    return Fail(ERROR_MORE_DATA);
  }
  std::memcpy(data, value, size);
  *length = size;
  return TRUE;
}

}  // namespace

BOOL CryptAcquireContextW(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider, DWORD provType, DWORD flags) {
  if (prov == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *prov = 0;
  if (provType != PROV_RSA_FULL && provType != PROV_RSA_AES) return Fail(NTE_PROV_TYPE_NOT_DEF);
  if (flags != CRYPT_VERIFYCONTEXT) return Fail(NTE_BAD_FLAGS);
  // An empty container name counts as none.
  if (container != nullptr && container[0] != 0) return Fail(NTE_BAD_KEYSET);
  Handles& h = TheHandles();
  std::lock_guard<std::mutex> guard(h.lock);
  *prov = h.next++;
  h.contexts.insert(*prov);
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags) {
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  Handles& h = TheHandles();
  std::lock_guard<std::mutex> guard(h.lock);
  // The erase is both the check and the removal, so a second release of the same handle fails.
  if (h.contexts.erase(prov) == 0) return Fail(NTE_BAD_UID);
  return TRUE;
}

BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) {
  if (hash == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *hash = 0;
  if (!IsContext(prov)) return Fail(NTE_BAD_UID);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  if (key != 0) return Fail(NTE_BAD_KEYSET);
  const EVP_MD* md = Digest(algorithm);
  if (md == nullptr) return Fail(NTE_BAD_ALGID);
  auto object = std::make_shared<Hash>();
  object->algorithm = algorithm;
  object->ctx = EVP_MD_CTX_new();
  // On failure the shared pointer frees the context through ~Hash; EVP_MD_CTX_free accepts null.
  if (object->ctx == nullptr || EVP_DigestInit_ex(object->ctx, md, nullptr) != 1) return Fail(NTE_FAIL);
  Handles& h = TheHandles();
  // The hash enters the table only when it is ready for data, so no other thread can find a
  // half-built one.
  std::lock_guard<std::mutex> guard(h.lock);
  *hash = h.next++;
  h.hashes.emplace(*hash, std::move(object));
  return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) {
  auto object = FindHash(hash);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  if (data == nullptr && length != 0) return Fail(ERROR_INVALID_PARAMETER);
  // Held across the check and the update, so that no other thread can finalise the digest in
  // between.
  std::lock_guard<std::mutex> guard(object->lock);
  if (object->finished) return Fail(NTE_BAD_HASH_STATE);
  // Empty input skips OpenSSL, but a finished hash has already refused it above.
  if (length != 0 && EVP_DigestUpdate(object->ctx, data, length) != 1) return Fail(NTE_FAIL);
  return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD flags) {
  auto object = FindHash(hash);
  if (!object) return Fail(ERROR_INVALID_HANDLE);
  if (flags != 0) return Fail(NTE_BAD_FLAGS);
  if (length == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> guard(object->lock);
  const DWORD size = static_cast<DWORD>(EVP_MD_CTX_get_size(object->ctx));
  switch (param) {
    case HP_ALGID:
      return Answer(&object->algorithm, sizeof(ALG_ID), data, length);
    case HP_HASHSIZE:
      return Answer(&size, sizeof size, data, length);
    case HP_HASHVAL:
      // Finalise only if the value will really be handed out. An MD5 hash asked with an 8-byte
      // buffer gets ERROR_MORE_DATA and a length of 16, and still takes more data.
      if (data != nullptr && *length >= size && !object->finished) {
        if (EVP_DigestFinal_ex(object->ctx, object->value, &object->size) != 1) return Fail(NTE_FAIL);
        object->finished = true;
      }
      return Answer(object->value, size, data, length);
    default:
      return Fail(NTE_BAD_TYPE);
  }
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
  Handles& h = TheHandles();
  std::lock_guard<std::mutex> guard(h.lock);
  if (h.hashes.erase(hash) == 0) return Fail(ERROR_INVALID_HANDLE);
  return TRUE;
}

BOOL CryptGenRandom(HCRYPTPROV prov, DWORD length, BYTE* buffer) {
  if (!IsContext(prov)) return Fail(NTE_BAD_UID);
  if (buffer == nullptr && length != 0) return Fail(ERROR_INVALID_PARAMETER);
  while (length != 0) {
    // RAND_bytes takes an int count, while a DWORD can exceed it. A request of 3 GiB is filled in
    // three chunks of 1 GiB.
    const DWORD chunk = length < (1u << 30) ? length : (1u << 30);
    if (RAND_bytes(buffer, static_cast<int>(chunk)) != 1) return Fail(NTE_FAIL);
    buffer += chunk;
    length -= chunk;
  }
  return TRUE;
}
