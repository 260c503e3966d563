/*
 * Exercises the AES wrapper functions: building a key block from text, encrypting and decrypting
 * into buffers the caller owns, and the Base64 forms on top of them. The helpers below turn each
 * returned pointer and its in/out length into a byte vector, so the tests can compare plain
 * values. Expected results come from two independent sides: CRijndael in raw ECB, which shows or
 * builds the padding bytes, and OpenSSL for whole cipher texts. Random inputs use fixed seeds, so
 * a failure repeats on the next run.
 */
#include "security/Aes.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "TestBytes.h"
#include "security/Base64.h"

using namespace SecurityTest;
using namespace OrbCommon;

namespace {

// Frees wrapper results.
struct Freed {
  // The wrappers hand over raw memory that has to go back through ::operator delete; the default
  // deleter of unique_ptr would use a delete expression instead.
  void operator()(BYTE* p) const { ::operator delete(p); }
};
using Result = std::unique_ptr<BYTE, Freed>;

// The iv of the returned block is still zero, because MakeAesKey leaves it alone. A test of a
// chained mode that wants another start value has to fill it in afterwards.
AesKeyBlock KeyFrom(const char* text) {
  AesKeyBlock block;
  MakeAesKey(block, CStringA(text));
  return block;
}

// Needs the length as it stands after the wrapper call. A null result and an empty but valid one
// both become an empty vector, so a test that must tell them apart uses the flag of Decrypt.
Bytes ToBytes(const Result& r, int length) { return r ? Bytes(r.get(), r.get() + length) : Bytes(); }

Bytes Encrypt(const AesKeyBlock& key, const Bytes& plain, unsigned mode, const AesParams* params) {
  // Goes in as the plain size and comes back as the cipher size: 5 bytes in ECB return with length
  // 16.
  int length = static_cast<int>(plain.size());
  Result r(AesEncrypt(key, plain.data(), length, mode, params));
  return ToBytes(r, length);
}

// Decrypted bytes; "null" is reported through the flag with length 0 checked.
Bytes Decrypt(const AesKeyBlock& key, const Bytes& cipher, unsigned mode, const AesParams* params,
              bool* failed = nullptr) {
  // Passed by reference: it holds the cipher size before the call and the size without the pad
  // after it.
  int length = static_cast<int>(cipher.size());
  Result r(AesDecrypt(key, cipher.data(), length, mode, params));
  if (!r) {
    EXPECT_EQ(0, length);
  }
  // Written on each call, for success as well as failure, so a test can reuse one flag without
  // resetting it.
  if (failed) *failed = !r;
  return ToBytes(r, length);
}

// Raw ECB under the block's key, no padding: to build chosen plain texts.
Bytes RawEcb(const AesKeyBlock& key, const Bytes& plain, bool encrypt) {
  // The block size is fixed at 16 and the chain is null, which is enough because ECB does not
  // chain. The input must be a non-zero multiple of 16 bytes, otherwise the cipher throws.
  CRijndael c;
  c.MakeKey(reinterpret_cast<const char*>(key.key), nullptr, key.keyLength, 16);
  Bytes out(plain.size());
  if (encrypt)
    c.Encrypt(C(plain), C(out), plain.size(), CRijndael::ECB);
  else
    c.Decrypt(C(plain), C(out), plain.size(), CRijndael::ECB);
  return out;
}

// Encrypts only. An empty iv is passed on as null, as ECB takes none. With pkcs7 false, the input
// of a block mode has to be whole blocks, or the final step reports an error; CFB-8 takes any
// length.
Bytes OpenSsl(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& iv, const Bytes& in, bool pkcs7) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EXPECT_EQ(1, EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.empty() ? nullptr : iv.data()));
  // The padding switch belongs after the init call, which sets up the context it applies to.
  EVP_CIPHER_CTX_set_padding(ctx.get(), pkcs7 ? 1 : 0);
  // Leaves room for the extra block that PKCS#7 adds when the input already fills its last block.
  Bytes out(in.size() + 32);
  int n = 0, tail = 0;
  EXPECT_EQ(1, EVP_EncryptUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())));
  // The final step writes the padded last block, so it has to go behind the n bytes already
  // produced; the real size is n + tail.
  EXPECT_EQ(1, EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &tail));
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

// Block size 16, padding 1 for PKCS#7, and both feedback widths 1, the one width for which CFB and
// OFB produce output.
const AesParams kPkcs7{16, 1, 1, 1};

}  // namespace

TEST(AesKeyBlock, StartsZeroAndIsWipedOnDestruction) {
  // The object lives in a plain byte array so that its memory can still be read once the object is
  // gone. The 0xA5 fill makes sure that zeros seen after construction were put there by it.
  alignas(AesKeyBlock) unsigned char storage[sizeof(AesKeyBlock)];
  std::memset(storage, 0xA5, sizeof storage);
  auto* block = new (storage) AesKeyBlock();
  EXPECT_EQ(0, block->keyLength);
  EXPECT_EQ(Bytes(32, 0), Bytes(block->key, block->key + 32));
  EXPECT_EQ(Bytes(32, 0), Bytes(block->iv, block->iv + 32));
  MakeAesKey(*block, CStringA("secret key text!"));
  std::memset(block->iv, 0x77, sizeof block->iv);
  // Placement new has no matching delete, so the destructor is called by hand. The check then
  // covers the whole object, including keyLength and the iv filled just above.
  block->~AesKeyBlock();
  EXPECT_EQ(Bytes(sizeof storage, 0), Bytes(storage, storage + sizeof storage));
}

TEST(AesKeyBlock, MakeAesKeyPadsTheTextToTheNextKeySize) {
  const std::string text40 = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  // Text is padded up to 16, 24 or 32 bytes: 5 characters give a 16-byte key, 17 give 24 and 25
  // give 32. Longer text is cut, so 40 characters keep their first 32.
  struct Case {
    std::size_t textLength;
    int keyLength;
  } cases[] = {{0, 16}, {5, 16}, {16, 16}, {17, 24}, {24, 24}, {25, 32}, {32, 32}, {40, 32}};
  for (const auto& c : cases) {
    AesKeyBlock block;
    std::memset(block.key, 0xEE, sizeof block.key);  // earlier content is cleared
    std::memset(block.iv, 0x11, sizeof block.iv);
    const std::string text = text40.substr(0, c.textLength);
    MakeAesKey(block, CStringA(text.c_str()));
    EXPECT_EQ(c.keyLength, block.keyLength) << c.textLength;
    Bytes expected(text.begin(), text.begin() + static_cast<long>(std::min<std::size_t>(text.size(), 32)));
    // The comparison covers the full 32-byte array and not just keyLength bytes, so a leftover
    // 0xEE behind a short key would be noticed.
    expected.resize(32, 0);
    EXPECT_EQ(ToHex(expected), ToHex(block.key, 32)) << c.textLength;
    EXPECT_EQ(Bytes(32, 0x11), Bytes(block.iv, block.iv + 32)) << "iv untouched";
  }
}

TEST(AesParams, DefaultSetIsOneSharedInstance) {
  const AesParams* p = GetDefaultAesParams();
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(p, GetDefaultAesParams());
  EXPECT_EQ(16, p->blockSize);
  EXPECT_EQ(0, p->padding);
  EXPECT_EQ(1, p->cfbFeedbackBytes);
  EXPECT_EQ(1, p->ofbFeedbackBytes);
}

TEST(AesEncrypt, PadsEcbToWholeBlocks) {
  const AesKeyBlock key = KeyFrom("0123456789abcdef");
  const AesParams zero{16, 0, 1, 1};
  // PKCS#7 always adds something: 5 bytes get eleven bytes of value 11, and 16 bytes get a whole
  // extra block of sixteens. Zero padding adds nothing to a full block, and null params behave
  // like the zero padding set.
  struct Case {
    const AesParams* params;
    std::size_t length;
    std::size_t cipherLength;
    unsigned char padByte;  // the value of the bytes after the data
  } cases[] = {
      {&kPkcs7, 16, 32, 16}, {&kPkcs7, 5, 16, 11}, {&kPkcs7, 1, 16, 15}, {&kPkcs7, 31, 32, 1},
      {&zero, 16, 16, 0},    {&zero, 5, 16, 0},    {nullptr, 5, 16, 0},  {nullptr, 33, 48, 0},
  };
  std::mt19937 rng(5);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << " pad " << (c.params ? c.params->padding : 0));
    const Bytes plain = Random(rng, c.length);
    const Bytes cipher = Encrypt(key, plain, AES_MODE_ECB, c.params);
    ASSERT_EQ(c.cipherLength, cipher.size());
    Bytes padded = plain;
    padded.resize(c.cipherLength, c.padByte);
    // Raw decryption leaves the pad in place, so its length and its byte values are both compared.
    EXPECT_EQ(ToHex(padded), ToHex(RawEcb(key, cipher, false)));
  }
}

TEST(AesEncrypt, Pkcs7MatchesOpenSslAndZeroPaddingMatchesPaddedEcb) {
  std::mt19937 rng(6);
  // The middle text has 23 characters, so its 24-byte key ends in a zero byte. That is why OpenSSL
  // gets the bytes from the key block and not from the text.
  const char* keys[] = {"sixteen-char-key", "twenty-four-character-k", "a key of thirty-two characters!!"};
  const EVP_CIPHER* ciphers[] = {EVP_aes_128_ecb(), EVP_aes_192_ecb(), EVP_aes_256_ecb()};
  for (int k = 0; k < 3; ++k)
    for (std::size_t n : {1u, 15u, 16u, 17u, 100u}) {
      const AesKeyBlock key = KeyFrom(keys[k]);
      const Bytes keyBytes(key.key, key.key + key.keyLength);
      const Bytes plain = Random(rng, n);
      EXPECT_EQ(ToHex(OpenSsl(ciphers[k], keyBytes, {}, plain, true)), ToHex(Encrypt(key, plain, AES_MODE_ECB, &kPkcs7)));
      Bytes zeroPadded = plain;
      // Rounds up to whole blocks: 17 becomes 32 and 100 becomes 112, while 16 stays 16. OpenSSL
      // then runs without padding of its own.
      zeroPadded.resize((n + 15) / 16 * 16, 0);
      EXPECT_EQ(ToHex(OpenSsl(ciphers[k], keyBytes, {}, zeroPadded, false)),
                ToHex(Encrypt(key, plain, AES_MODE_ECB, nullptr)));
    }
}

TEST(AesEncrypt, NoDataGivesNull) {
  const AesKeyBlock key = KeyFrom("k");
  // The length must drop to 0 together with the null result, otherwise the caller would be left
  // with a size for a buffer that does not exist.
  int length = 10;
  EXPECT_EQ(nullptr, AesEncrypt(key, nullptr, length, AES_MODE_ECB));
  EXPECT_EQ(0, length);
  length = 0;
  EXPECT_EQ(nullptr, AesEncrypt(key, "abc", length, AES_MODE_ECB));
  EXPECT_EQ(0, length);
  length = 5;
  EXPECT_EQ(nullptr, AesDecrypt(key, nullptr, length, AES_MODE_ECB));
  EXPECT_EQ(0, length);
}

TEST(AesEncrypt, OtherModesKeepTheLengthAndStartFromTheIv) {
  std::mt19937 rng(8);
  AesKeyBlock key = KeyFrom("0123456789abcdef");
  const Bytes iv = Random(rng, 16);
  std::memcpy(key.iv, iv.data(), 16);
  const Bytes keyBytes(key.key, key.key + 16);
  // CBC, CFB and OFB add no padding even when the params ask for PKCS#7, so CBC is given 32 bytes
  // while the 8-bit modes also run with 5 and 33. OpenSSL's EVP OFB feeds back whole blocks, so
  // the 8-bit form has no oracle and rests on the repeat and round-trip checks.
  struct Case {
    unsigned mode;
    const EVP_CIPHER* oracle;
    std::size_t length;
  } cases[] = {{AES_MODE_CBC, EVP_aes_128_cbc(), 32}, {AES_MODE_CFB, EVP_aes_128_cfb8(), 5},
               {AES_MODE_CFB, EVP_aes_128_cfb8(), 33}, {AES_MODE_OFB, nullptr, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " length " << c.length);
    const Bytes plain = Random(rng, c.length);
    const Bytes cipher = Encrypt(key, plain, c.mode, &kPkcs7);
    ASSERT_EQ(c.length, cipher.size());
    // A fresh cipher per call: the same input gives the same output.
    EXPECT_EQ(ToHex(cipher), ToHex(Encrypt(key, plain, c.mode, &kPkcs7)));
    if (c.oracle) {
      EXPECT_EQ(ToHex(OpenSsl(c.oracle, keyBytes, iv, plain, false)), ToHex(cipher));
    }
    EXPECT_EQ(ToHex(plain), ToHex(Decrypt(key, cipher, c.mode, &kPkcs7)));
  }
}

TEST(AesEncrypt, LargerBlockSizesRoundTrip) {
  const AesKeyBlock key = KeyFrom("a twenty-four byte key!!");
  const Bytes plain = FromText("five!");
  // Blocks of 24 and 32 bytes are Rijndael but not AES, so OpenSSL cannot confirm them. The pad
  // follows the block size: five bytes get 19 or 27 pad bytes, and decryption needs the same
  // params to take them off.
  for (int bs : {24, 32}) {
    const AesParams params{bs, 1, 1, 1};
    const Bytes cipher = Encrypt(key, plain, AES_MODE_ECB, &params);
    EXPECT_EQ(static_cast<std::size_t>(bs), cipher.size());
    EXPECT_EQ(plain, Decrypt(key, cipher, AES_MODE_ECB, &params));
  }
}

TEST(AesEncrypt, CipherErrorsPassAndTheCallersKeyStaysUsable) {
  const AesKeyBlock key = KeyFrom("0123456789abcdef");
  // Seventeen bytes are one more than a block. CBC throws for them in both directions, unlike ECB,
  // which pads when encrypting and returns null when decrypting.
  const Bytes plain(17, 'x');
  int length = 17;
  EXPECT_EQ("Data not multiple of Block Size",
            ThrownMessage([&] { AesEncrypt(key, plain.data(), length, AES_MODE_CBC); }));
  // Set again before the call because the wrapper takes the length by reference and may have
  // changed it.
  length = 17;
  EXPECT_EQ("Data not multiple of Block Size",
            ThrownMessage([&] { AesDecrypt(key, plain.data(), length, AES_MODE_CBC); }));
  const AesParams badBlock{20, 0, 1, 1};
  length = 16;
  EXPECT_EQ("Incorrect block length",
            ThrownMessage([&] { AesEncrypt(key, plain.data(), length, AES_MODE_ECB, &badBlock); }));
  EXPECT_EQ("Incorrect key length", ThrownMessage([&] {
              int n = 16;
              // A fresh block has keyLength 0, which is none of the three key sizes.
              AesEncrypt(AesKeyBlock(), plain.data(), n, AES_MODE_ECB);
            }));
  EXPECT_EQ(16, key.keyLength);
  EXPECT_EQ(0, std::memcmp(key.key, "0123456789abcdef", 16));
  // After the exceptions the same key block must still encrypt: 5 bytes become one 16-byte block.
  EXPECT_EQ(16u, Encrypt(key, Bytes(5, 1), AES_MODE_ECB, nullptr).size());
}

TEST(AesDecrypt, ChecksAndRemovesThePkcs7Pad) {
  const AesKeyBlock key = KeyFrom("0123456789abcdef");
  // Places are counted back from the end, starting at 1, so {4, 9} in a 16-byte block sets byte 12
  // to 9. The other bytes stay 'p'.
  auto block = [](std::size_t n, std::initializer_list<std::pair<std::size_t, unsigned char>> tail) {
    Bytes b(n, 'p');
    for (auto [fromEnd, v] : tail) b[n - fromEnd] = v;
    return b;
  };
  // The last byte gives the pad count, and that many bytes at the end must carry the same value.
  // The count is bounded by the data length: 20 out of 32 leaves 12 bytes, 32 leaves none, 33
  // gives null. Length 0 is a success here, while -1 marks a refusal.
  struct Case {
    const char* what;
    Bytes plain;
    int length;  // -1: null
  } cases[] = {
      {"last 4, one before not 4", block(16, {{1, 4}, {2, 4}, {3, 4}, {4, 9}}), -1},
      {"last byte 4, valid", block(16, {{1, 4}, {2, 4}, {3, 4}, {4, 4}}), 12},
      {"last byte 0 removes nothing", block(16, {{1, 0}}), 16},
      {"last byte 0xFF", block(16, {{1, 0xFF}}), -1},
      {"pad longer than a block", Bytes(32, 20), 12},
      {"pad of the whole length", Bytes(32, 32), 0},
      {"pad beyond the length", Bytes(32, 33), -1},
      {"a whole pad block", Bytes(16, 16), 0},
  };
  for (const auto& c : cases) {
    bool failed = false;
    // The plain text is encrypted raw, because AesEncrypt would append a correct pad of its own
    // and hide the one under test.
    const Bytes got = Decrypt(key, RawEcb(key, c.plain, true), AES_MODE_ECB, &kPkcs7, &failed);
    if (c.length < 0) {
      EXPECT_TRUE(failed) << c.what;
    } else {
      EXPECT_FALSE(failed) << c.what;
      EXPECT_EQ(Bytes(c.plain.begin(), c.plain.begin() + c.length), got) << c.what;
    }
  }
}

TEST(AesDecrypt, RoundTripsEveryLengthWithPkcs7) {
  std::mt19937 rng(12);
  const AesKeyBlock key = KeyFrom("round trip key");
  // Starts at 1 because empty input encrypts to null. Up to 48, each pad count from 1 to 16 comes
  // up three times.
  for (std::size_t n = 1; n <= 48; ++n) {
    const Bytes plain = Random(rng, n);
    EXPECT_EQ(ToHex(plain), ToHex(Decrypt(key, Encrypt(key, plain, AES_MODE_ECB, &kPkcs7), AES_MODE_ECB, &kPkcs7)));
  }
}

TEST(AesDecrypt, RefusesPartialBlocksAndKeepsZeroPadding) {
  const AesKeyBlock key = KeyFrom("0123456789abcdef");
  bool failed = false;
  // ECB decryption answers a partial block with null and no exception, whichever padding is
  // chosen.
  Decrypt(key, Bytes(17, 1), AES_MODE_ECB, nullptr, &failed);
  EXPECT_TRUE(failed);
  Decrypt(key, Bytes(15, 1), AES_MODE_ECB, &kPkcs7, &failed);
  EXPECT_TRUE(failed);
  const Bytes plain = FromText("hello");
  Bytes expected = plain;
  // Zero padding stays in the result, since it cannot be told from data that ends in zeros:
  // "hello" comes back as 5 bytes and 11 zeros.
  expected.resize(16, 0);
  EXPECT_EQ(expected, Decrypt(key, Encrypt(key, plain, AES_MODE_ECB, nullptr), AES_MODE_ECB, nullptr));
}

TEST(AesDecrypt, WrongKey) {
  const AesKeyBlock right = KeyFrom("the right key"), wrong = KeyFrom("the wrong key");
  const Bytes plain = FromText("a secret value for the pipe");
  bool failed = false;
  // Holds for these fixed keys and this text. Another wrong key could by chance yield a last byte
  // of 0 or 1, which passes the pad check, so changing the strings may change the outcome.
  Decrypt(wrong, Encrypt(right, plain, AES_MODE_ECB, &kPkcs7), AES_MODE_ECB, &kPkcs7, &failed);
  EXPECT_TRUE(failed) << "the pad check rejects it";
  const Bytes garbage = Decrypt(wrong, Encrypt(right, plain, AES_MODE_ECB, nullptr), AES_MODE_ECB, nullptr, &failed);
  EXPECT_FALSE(failed) << "zero padding has no check";
  EXPECT_EQ(32u, garbage.size());
  // The text has 27 bytes, so the comparison leaves out the 5 bytes of padding.
  EXPECT_NE(ToHex(plain), ToHex(Bytes(garbage.begin(), garbage.begin() + 27)));
}

TEST(AesBase64, NarrowFormIsBase64OfTheEcbCipherText) {
  const AesKeyBlock key = KeyFrom("0123456789abcdef");
  const Bytes plain = FromText("account column");
  const Bytes cipher = Encrypt(key, plain, AES_MODE_ECB, nullptr);
  const CStringA text = AesEncryptToBase64(key, C(plain), static_cast<int>(plain.size()));
  EXPECT_EQ(OrbCommon::Base64Encode(cipher.data(), static_cast<int>(cipher.size())), text);
  EXPECT_EQ(CStringA(), AesEncryptToBase64(key, nullptr, 4));
  EXPECT_EQ(CStringA(), AesEncryptToBase64(key, "x", 0));

  int length = 0;
  Result back(AesDecryptFromBase64(key, text, length));
  ASSERT_TRUE(back);
  EXPECT_EQ(16, length);
  // The 14 characters are followed by two padding zeros, and these end the string for this
  // comparison.
  EXPECT_STREQ("account column", reinterpret_cast<const char*>(back.get()));  // trailing zeros stay

  Result viaWide(AesDecryptFromBase64(key, CString(text), length, nullptr));
  ASSERT_TRUE(viaWide);
  EXPECT_EQ(0, std::memcmp(back.get(), viaWide.get(), 16));
}

TEST(AesBase64, DecryptionFailures) {
  const AesKeyBlock key = KeyFrom("0123456789abcdef");
  const CStringA cases[] = {
      CStringA(""),
      CStringA("not base64!"),
      CStringA("YWJj"),                              // 3 bytes: not whole blocks
      OrbCommon::Base64Encode(Bytes(15, 0).data(), 15),
      OrbCommon::Base64Encode(Bytes(17, 0).data(), 17),
  };
  for (const auto& text : cases) {
    // Starts at a value no case can produce, so a decoder that fails without setting the length is
    // caught.
    int length = 99;
    EXPECT_EQ(nullptr, AesDecryptFromBase64(key, text, length)) << text.GetString();
    EXPECT_EQ(0, length);
    length = 99;
    EXPECT_EQ(nullptr, AesDecryptFromBase64(key, CString(text), length, &kPkcs7));
    EXPECT_EQ(0, length);
  }
  // The text form has no length to report, so a failed decode shows up as an empty string.
  EXPECT_EQ(CString(), AesDecryptFromBase64ToText(key, CString(u"YW I=")));
}

TEST(AesBase64, WideTextRoundTripsAsUtf16Le) {
  const AesKeyBlock key = KeyFrom("device id file key");
  // The last text is 8 units, exactly 16 bytes, so no padding zeros follow it and the end of the
  // text has to come from the length.
  const CString texts[] = {CString(u"<DiskDrive>\r\n\t<Model>X</Model>\r\n</DiskDrive>"),
                           CString(u"Gr\u00fc\u00dfe \U0001F600"), CString(u"12345678")};
  for (const auto& text : texts) {
    const CString cipher = AesEncryptToBase64(key, text);
    // The same as the narrow form over the UTF-16LE bytes.
    std::string le;
    // Low byte first: "G" becomes 47 00. The emoji is two units, so it adds four bytes.
    for (char16_t u : std::u16string(text.GetString())) {
      le += static_cast<char>(u & 0xFF);
      le += static_cast<char>(u >> 8);
    }
    EXPECT_EQ(CString(AesEncryptToBase64(key, le.data(), static_cast<int>(le.size()))), cipher);
    EXPECT_EQ(text, AesDecryptFromBase64ToText(key, cipher));
  }
  EXPECT_EQ(CString(), AesEncryptToBase64(key, CString()));
  // Units after a 0 unit are not encrypted.
  EXPECT_EQ(CString(u"ab"), AesDecryptFromBase64ToText(key, AesEncryptToBase64(key, CString(u"ab\0cd", 5))));
  // With zero padding a wrong key gives other text, not an error.
  EXPECT_NE(texts[0], AesDecryptFromBase64ToText(KeyFrom("another key"), AesEncryptToBase64(key, texts[0])));
}
