/*
 * Checks the AES and Base64 text cipher from outside: text sizes, round trips, agreement with
 * OpenSSL, key fitting, refused input and use from several threads. EncryptBytes and DecryptText
 * wrap the two calls, and the second copies the raw buffer into a Plain and frees it, so the tests
 * that go through it own no memory. Expected computes the same text by a separate path, which
 * catches an error that Encrypt and Decrypt share and that a round trip would hide.
 */
#include "security/OrbAesBase64EnDecrypter.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "TestBytes.h"
#include "security/Base64.h"

using namespace SecurityTest;
using OrbSecurity::IOrbEnDecrypter;
using OrbSecurity::OrbAesBase64EnDecrypter;

namespace {

// Sixteen characters fill an AES-128 key exactly, so no zero fill takes part where this key is
// used.
constexpr char kKey[] = "0123456789ABCDEF";

// Plain bytes of a decryption, or nullopt-like "failed" with the length checked.
struct Plain {
  // Keeps a refused text apart from a decryption whose bytes happen to be empty.
  bool failed;
  Bytes bytes;
};

Plain DecryptText(IOrbEnDecrypter& e, const CStringA& text) {
  auto [buffer, length] = e.Decrypt(text, nullptr);
  if (buffer == nullptr) {
    // A failure must report length 0 together with the null buffer.
    EXPECT_EQ(0, length);
    return {true, {}};
  }
  // The bytes are copied before the delete below, because the caller of Decrypt owns the buffer.
  Plain p{false, Bytes(buffer, buffer + length)};
  ::operator delete(buffer);
  return p;
}

CStringA EncryptBytes(IOrbEnDecrypter& e, const Bytes& plain) {
  // An arbitrary mark: Encrypt gets the pointer but must leave the value as it was.
  UINT64 timeMs = 1234;
  CStringA text = e.Encrypt(C(plain), static_cast<int>(plain.size()), &timeMs);
  EXPECT_EQ(1234u, timeMs);
  return text;
}

// AES-ECB with PKCS #7 by OpenSSL, then Base64: what the other end computes.
CStringA Expected(const EVP_CIPHER* cipher, Bytes key, const Bytes& plain) {
  // Zero-fills a short key or cuts a long one to the cipher's length: the 20-byte key of the table
  // grows to 24.
  key.resize(static_cast<std::size_t>(EVP_CIPHER_key_length(cipher)), 0);
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), nullptr);
  // PKCS #7 adds 1 to 16 bytes, so one extra block is room enough.
  Bytes out(plain.size() + 16);
  int n = 0, tail = 0;
  EVP_EncryptUpdate(ctx.get(), out.data(), &n, plain.data(), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &tail);
  return OrbCommon::Base64Encode(out.data(), n + tail);
}

}  // namespace

TEST(OrbAesBase64EnDecrypter, CipherTextSizes) {
  OrbAesBase64EnDecrypter e(kKey);
  struct Case {
    std::size_t plain;
    // Base64 length of the padded blocks: 15 bytes pad to 16 and give 6 groups of 4, or 24
    // characters; 16 bytes pad to 32 and give 11 groups, or 44.
    int textLength;
  } cases[] = {{1, 24}, {15, 24}, {16, 44}, {17, 44}, {32, 64}};
  for (const auto& c : cases) {
    const CStringA text = EncryptBytes(e, Bytes(c.plain, 'x'));
    EXPECT_EQ(c.textLength, text.GetLength()) << c.plain;
    int count = 0;
    BYTE* cipher = OrbCommon::Base64Decode(text, count);
    // A full block gains a whole block of padding: 16 + 16 - 0 = 32, and 17 + 16 - 1 = 32 as well.
    EXPECT_EQ(static_cast<int>(c.plain + 16 - c.plain % 16), count);
    ::operator delete(cipher);
  }
  // No bytes, or no pointer, gives empty text and not an encrypted block of padding.
  EXPECT_EQ(CStringA(), e.Encrypt("abc", 0, nullptr));
  EXPECT_EQ(CStringA(), e.Encrypt(nullptr, 5, nullptr));
}

TEST(OrbAesBase64EnDecrypter, RoundTripsAnyBytes) {
  std::mt19937 rng(77);
  OrbAesBase64EnDecrypter e(kKey);
  // Lengths 1 to 70 cross four block boundaries, so each padding length from 1 to 16 occurs.
  for (std::size_t n = 1; n <= 70; ++n) {
    const Bytes plain = Random(rng, n);
    const Plain back = DecryptText(e, EncryptBytes(e, plain));
    ASSERT_FALSE(back.failed) << n;
    EXPECT_EQ(ToHex(plain), ToHex(back.bytes));
  }
  // A UTF-16LE session name with its terminator, as the pipe hello carries it.
  const Bytes hello = {'S', 0, 'e', 0, 's', 0, 0, 0};
  EXPECT_EQ(hello, DecryptText(e, EncryptBytes(e, hello)).bytes);
}

TEST(OrbAesBase64EnDecrypter, BothEndsComputeTheSameText) {
  struct Case {
    const char* key;
    const EVP_CIPHER* cipher;
  } cases[] = {
      {kKey, EVP_aes_128_ecb()},
      {"short", EVP_aes_128_ecb()},
      {"a twenty-byte key!!!", EVP_aes_192_ecb()},
      {"a key with exactly thirty-two ch", EVP_aes_256_ecb()},
  };
  const Bytes plain = FromText(R"({"action":"SetValue","key":"DriveIcon"})");
  for (const auto& c : cases) {
    OrbAesBase64EnDecrypter one(c.key), other(c.key);
    const CStringA text = EncryptBytes(one, plain);
    EXPECT_EQ(Expected(c.cipher, FromText(c.key), plain), text) << c.key;
    EXPECT_EQ(text, EncryptBytes(other, plain));
    EXPECT_EQ(plain, DecryptText(other, text).bytes);
  }
}

TEST(OrbAesBase64EnDecrypter, KeyTextBeyondThirtyTwoBytesIsCut) {
  // The eight X characters lie past byte 32 and must not change the cipher text.
  OrbAesBase64EnDecrypter longKey("a key with exactly thirty-two chXXXXXXXX");
  OrbAesBase64EnDecrypter cut("a key with exactly thirty-two ch");
  const Bytes plain = FromText("payload");
  EXPECT_EQ(EncryptBytes(cut, plain), EncryptBytes(longKey, plain));
}

TEST(OrbAesBase64EnDecrypter, RejectsForeignAndMalformedText) {
  OrbAesBase64EnDecrypter e(kKey);
  OrbAesBase64EnDecrypter stranger("another shared k");
  const CStringA good = EncryptBytes(e, FromText("request body"));
  CStringA noPad = good;
  // The 12-byte body pads to 16 bytes, whose 24 characters end in two "=" signs; 22 characters
  // remain.
  noPad.Remove('=');
  const CStringA cases[] = {
      CStringA(),
      CStringA("not base64"),
      CStringA("QUJD RA=="),
      noPad,
      OrbCommon::Base64Encode(Bytes(15, 7).data(), 15),  // not whole blocks
      OrbCommon::Base64Encode(Bytes(20, 7).data(), 20),
      EncryptBytes(stranger, FromText("request body")),  // fails the pad check
  };
  for (const auto& text : cases) EXPECT_TRUE(DecryptText(e, text).failed) << text.GetString();
}

TEST(OrbAesBase64EnDecrypter, OneObjectServesSeveralThreadsAtOnce) {
  std::shared_ptr<IOrbEnDecrypter> shared = std::make_shared<OrbAesBase64EnDecrypter>(kKey);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // One generator per thread, since std::mt19937 may not be shared without a lock; the fixed
      // seeds make the data repeat.
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < 300; ++i) {
        // At least one byte, because empty input encrypts to empty text, which Decrypt refuses.
        const Bytes plain = Random(rng, 1 + rng() % 64);
        auto [buffer, length] = shared->Decrypt(shared->Encrypt(C(plain), static_cast<int>(plain.size()), nullptr),
                                                nullptr);
        // Counted in an atomic, so that a single check after the joins reports the result.
        if (buffer == nullptr || Bytes(buffer, buffer + length) != plain) ++mismatches;
        ::operator delete(buffer);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, mismatches.load());
}
