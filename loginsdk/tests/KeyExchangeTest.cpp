/*
 * Checks the key exchange, key wrapping and hash functions against OpenSSL and against fixed test
 * vectors. Server plays the remote end: its public key text goes to the client code, the client's
 * key text goes into Wrap, and the Base64 text that comes back must open with the key the client
 * derived by itself. The hash and HMAC tests feed the same bytes to the library and to OpenSSL.
 * Results are compared as lower-case hex, so that a failure prints readable digests.
 */
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "loginsdk/KeyExchange.h"
#include "loginsdk/Sha256.h"

namespace {

using namespace LoginSDK;

// Two digits make one byte, so "0a1" gives the single byte 0a and the odd last digit is dropped.
// An empty text gives no bytes, which the HKDF case without salt and info relies on.
Bytes Hex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const unsigned char* p, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    // The high half goes first, so 0xfb becomes "fb"; the expected strings are compared character
    // by character.
    s += kDigits[p[i] >> 4];
    s += kDigits[p[i] & 15];
  }
  return s;
}
std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Returns the message of the std::runtime_error that f throws, or "" when f returns normally. An
// exception of another type is not caught here and fails the test.
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

// The server side of the exchange, written against OpenSSL alone.
struct Server {
  EvpKey key;
  Server() {
    EVP_PKEY* k = EVP_EC_gen("P-256");
    key.reset(k);
  }
  std::string PublicKeyText() const {
    // With a null der, i2d_PUBKEY allocates the buffer itself and leaves der at its start. The
    // buffer then belongs to the caller and is released after the copy.
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(key.get(), &der);
    const Bytes bytes(der, der + n);
    OPENSSL_free(der);
    return Base64Encode(bytes);
  }
  // ECDH with the client's key, EVP HKDF (no salt, "ECDH-KEK"), AES-256-GCM.
  std::string Wrap(const std::string& clientPublicKey, const Bytes& deviceKey, Bytes* kekOut = nullptr) const {
    const Bytes der = Base64Decode(clientPublicKey);
    // d2i_PUBKEY advances the pointer it is given past the bytes it read, so it gets a separate
    // variable.
    const unsigned char* p = der.data();
    EvpKey peer(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    EVP_PKEY_CTX* dctx = EVP_PKEY_CTX_new(key.get(), nullptr);
    EVP_PKEY_derive_init(dctx);
    EVP_PKEY_derive_set_peer(dctx, peer.get());
    size_t n = 0;
    // With a null buffer this call only reports the length, 32 bytes for P-256; the second call
    // fills the secret.
    EVP_PKEY_derive(dctx, nullptr, &n);
    Bytes secret(n);
    EVP_PKEY_derive(dctx, secret.data(), &n);
    EVP_PKEY_CTX_free(dctx);

    Bytes kek(32);
    EVP_PKEY_CTX* hctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    EVP_PKEY_derive_init(hctx);
    EVP_PKEY_CTX_set_hkdf_md(hctx, EVP_sha256());
    EVP_PKEY_CTX_set1_hkdf_key(hctx, secret.data(), static_cast<int>(secret.size()));
    // The 8 counts the letters of the label without its closing zero. Both sides must use the same
    // label bytes or their keys differ.
    EVP_PKEY_CTX_add1_hkdf_info(hctx, reinterpret_cast<const unsigned char*>("ECDH-KEK"), 8);
    size_t kekLength = kek.size();
    EVP_PKEY_derive(hctx, kek.data(), &kekLength);
    EVP_PKEY_CTX_free(hctx);
    if (kekOut) *kekOut = kek;

    Bytes iv(12);
    RAND_bytes(iv.data(), 12);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, kek.data(), iv.data());
    // GCM output is as long as its input, so the 16 extra bytes are only room, which also keeps
    // the buffer non-empty for an empty device key. The resize below cuts it to the bytes really
    // written.
    Bytes out(deviceKey.size() + 16);
    int w = 0, t = 0;
    if (!deviceKey.empty()) EVP_EncryptUpdate(c, out.data(), &w, deviceKey.data(), static_cast<int>(deviceKey.size()));
    EVP_EncryptFinal_ex(c, out.data() + w, &t);
    out.resize(static_cast<size_t>(w + t));
    // The tag can be fetched only after EVP_EncryptFinal_ex has finished the message.
    Bytes tag(16);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    EVP_CIPHER_CTX_free(c);
    // The layout is IV, ciphertext, tag. A 16-byte device key gives 12 + 16 + 16 = 44 bytes before
    // Base64.
    Bytes wrapped = iv;
    wrapped.insert(wrapped.end(), out.begin(), out.end());
    wrapped.insert(wrapped.end(), tag.begin(), tag.end());
    return Base64Encode(wrapped);
  }
};

}  // namespace

TEST(KeyExchange, FullExchangeUnwrapsTheServersDeviceKey) {
  const Server server;
  EvpKey own = GenerateEcKeyPair();
  const std::string clientText = EncodePublicKey(own.get());
  const Bytes deviceKey = Hex("00112233445566778899aabbccddeeff");
  Bytes serverKek;
  const std::string wrapped = server.Wrap(clientText, deviceKey, &serverKek);

  EvpKey peer = ParsePublicKey(server.PublicKeyText());
  const Bytes kek = DeriveKeyEncryptionKey(DeriveSharedSecret(own.get(), peer.get()));
  // Comparing the derived keys first tells a derivation fault apart from an unwrapping fault.
  EXPECT_EQ(ToHex(kek), ToHex(serverKek));
  EXPECT_EQ(ToHex(UnwrapKey(wrapped, kek)), ToHex(deviceKey));
}

TEST(KeyExchange, UnwrapEdgesAndFailures) {
  const Server server;
  EvpKey own = GenerateEcKeyPair();
  Bytes kek;
  const std::string empty = server.Wrap(EncodePublicKey(own.get()), {}, &kek);
  // An empty key leaves only IV and tag, 12 + 16 = 28 bytes, the shortest input that can be
  // unwrapped.
  EXPECT_EQ(Base64Decode(empty).size(), 28u);
  EXPECT_TRUE(UnwrapKey(empty, kek).empty());

  // This call writes the same kek again, because the key pairs are unchanged and the derivation
  // has no random part; only the IV is new.
  const std::string wrapped = server.Wrap(EncodePublicKey(own.get()), Hex("000102030405060708090a0b0c0d0e0f"), &kek);
  Bytes tampered = Base64Decode(wrapped);
  // Bytes 0 to 11 are the IV, so index 14 is the third ciphertext byte. One flipped bit must fail
  // the tag check.
  tampered[14] ^= 0x01;
  EXPECT_EQ(ErrorOf([&] { UnwrapKey(Base64Encode(tampered), kek); }), "Decrypt final failed (auth)");
  Bytes otherKek = kek;
  otherKek[0] ^= 0x80;
  EXPECT_EQ(ErrorOf([&] { UnwrapKey(wrapped, otherKek); }), "Decrypt final failed (auth)");
  // 27 bytes is one below the minimum. The text is valid Base64, so the length check is what
  // rejects it.
  EXPECT_EQ(ErrorOf([&] { UnwrapKey(Base64Encode(Bytes(27, 1)), kek); }), "Wrapped data too short");
  EXPECT_EQ(ErrorOf([&] { UnwrapKey("not base64!", kek); }), "Failed to decode Base64");
}

TEST(KeyExchange, PublicKeyParsing) {
  // This text decodes as Base64 but is no key structure, so the key parser reports the error;
  // "@@@@" already fails in the decoder.
  EXPECT_EQ(ErrorOf([] { ParsePublicKey(Base64Encode(Text("not a SubjectPublicKeyInfo"))); }),
            "Failed to parse public key");
  EXPECT_EQ(ErrorOf([] { ParsePublicKey("@@@@"); }), "Failed to decode Base64");
  EvpKey own = GenerateEcKeyPair();
  const std::string text = EncodePublicKey(own.get());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(EncodePublicKey(ParsePublicKey(text).get()), text);
}

TEST(KeyExchange, HkdfRfc5869Cases) {
  struct Case {
    const char* ikm;
    const char* salt;
    const char* info;
    size_t length;
    const char* okm;
  } cases[] = {
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  // The table lists the key material first, while Hkdf takes the salt first. 42 bytes need two
  // SHA-256 outputs, 32 + 10, so the chained second block is covered too.
  for (const Case& c : cases) EXPECT_EQ(ToHex(Hkdf(Hex(c.salt), Hex(c.ikm), Hex(c.info), c.length)), c.okm);
}

TEST(KeyExchange, AesGcmNistVectors) {
  Bytes cipher, tag;
  ASSERT_TRUE(AesGcmEncrypt(Bytes(16, 0), Bytes(16, 0), Bytes(12, 0), {}, cipher, tag));
  EXPECT_EQ(ToHex(cipher), "0388dace60b6a392f328c2b971b2fe78");
  EXPECT_EQ(ToHex(tag), "ab6e47d42cec13bdf53a67b21257bddf");

  // 60 bytes are three full AES blocks and a partial one of 12. The output buffers still hold the
  // previous result, which must be replaced.
  ASSERT_TRUE(AesGcmEncrypt(Hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39"),
                            Hex("feffe9928665731c6d6a8f9467308308"), Hex("cafebabefacedbaddecaf888"),
                            Hex("feedfacedeadbeeffeedfacedeadbeefabaddad2"), cipher, tag));
  EXPECT_EQ(ToHex(cipher),
            "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091");
  EXPECT_EQ(ToHex(tag), "5bc94fbc3221a5db94fae95ae7121a47");

  // 15 bytes is no AES key size, and this failure comes back as false, not as an exception.
  EXPECT_FALSE(AesGcmEncrypt(Bytes(4, 1), Bytes(15, 0), Bytes(12, 0), {}, cipher, tag));
}

TEST(Sha256, Fips180Vectors) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // At 56 letters the padding byte and the 8 length bytes no longer fit into the 64-byte block, so
  // a second one is needed. The million letters fill exactly 15625 blocks.
  for (const Case& c : cases) {
    Sha256Context ctx;
    ctx.Update(c.input.data(), c.input.size());
    const Digest256 d = ctx.Final();
    EXPECT_EQ(ToHex(d.data(), d.size()), c.digest) << c.input.size();
  }
}

TEST(Sha256, PiecewiseInputMatchesOpenSsl) {
  Bytes data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
  // The lengths sit around the padding limits: 55 + 1 + 8 = 64 still fits one block, 56 does not,
  // and 119 and 120 repeat this one block later.
  for (size_t length : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 300}) {
    Sha256Context ctx;
    for (size_t pos = 0; pos < length;) {  // uneven pieces cross block borders
      // Steps are 9 to 13 bytes long: positions run 0, 9, 22, 33, 45, 54, 67, so the piece from 54
      // crosses the border at 64. Length 0 makes no Update call at all.
      const size_t step = std::min(length - pos, pos % 5 + 9);
      ctx.Update(data.data() + pos, step);
      pos += step;
    }
    const Digest256 ours = ctx.Final();
    unsigned char ref[32];
    SHA256(data.data(), length, ref);
    EXPECT_EQ(ToHex(ours.data(), 32), ToHex(ref, 32)) << length;
  }
}

TEST(Sha256, HmacMatchesOpenSslAndFoldsLongKeys) {
  const Bytes message = Text("The quick brown fox jumps over the lazy dog");
  // Keys up to the block size of 64 bytes are used as they are; 65 and 131 are hashed first.
  for (size_t keyLength : {0, 20, 64, 65, 131}) {
    Bytes key(keyLength);
    for (size_t i = 0; i < keyLength; ++i) key[i] = static_cast<unsigned char>(0xa0 + i);
    HmacSha256Context ours(key.data(), key.size());
    ours.Update(message.data(), 10);
    ours.Update(message.data() + 10, message.size() - 10);
    const Digest256 mac = ours.Final();
    unsigned char ref[32];
    unsigned int refLength = 0;
    // An empty vector may return a null data pointer, so HMAC gets a real address together with
    // length 0.
    static const unsigned char kNoKey = 0;
    HMAC(EVP_sha256(), key.empty() ? &kNoKey : key.data(), static_cast<int>(key.size()), message.data(), message.size(),
         ref, &refLength);
    EXPECT_EQ(ToHex(mac.data(), 32), ToHex(ref, 32)) << keyLength;
    EXPECT_EQ(ToHex(HmacSha256(key, message)), ToHex(ref, 32)) << keyLength;
  }

  // A key longer than 64 bytes must act exactly like its own 32-byte SHA-256 digest used as the
  // key.
  Bytes longKey(65, 0x5a);
  Sha256Context keyHash;
  keyHash.Update(longKey.data(), longKey.size());
  const Digest256 folded = keyHash.Final();
  HmacSha256Context a(longKey.data(), longKey.size());
  HmacSha256Context b(folded.data(), folded.size());
  a.Update(message.data(), message.size());
  b.Update(message.data(), message.size());
  EXPECT_EQ(a.Final(), b.Final());
}

TEST(KeyExchange, Base64IsOneUnbrokenText) {
  // Three bytes of 0xfb encode as "+/v7", so both special characters of the alphabet occur. The
  // 268 characters are long enough to show any line breaks an encoder inserts.
  const Bytes data(200, 0xfb);
  const std::string text = Base64Encode(data);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(Base64Decode(text), data);
  EXPECT_EQ(Base64Encode({}), "");
  EXPECT_TRUE(Base64Decode("").empty());
}
