/*
 * Tests CRijndael against three independent sources: published vectors, OpenSSL for 16-byte
 * blocks, and a slow reference class that also covers the 24- and 32-byte blocks OpenSSL lacks.
 * MakeKey comes before any block or buffer call and loads the key, the chain value and both sizes.
 * The chained modes change the object's chain as data passes, so tests that compare or reverse a
 * result key a separate object for each pass. The remaining tests fix behaviour at the edges:
 * buffers used in place, error messages, zero counts, feedback width and unknown modes.
 */
#include "security/Rijndael.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "TestBytes.h"

using namespace SecurityTest;

namespace {

// ---------------------------------------------------------------------------
// A plain byte-oriented Rijndael, written straight from the algorithm's
// description, as an independent reference for every key and block size.
class ReferenceRijndael {
 public:
  // Takes sizes in bytes and keeps them as 4-byte columns: a 24-byte block has nb_ = 6. Both sizes
  // must be 16, 24 or 32, which is not checked here.
  ReferenceRijndael(const Bytes& key, int blockSize) : nb_(blockSize / 4) {
    // Must come first, because the key expansion below looks bytes up in sbox_.
    BuildSbox();
    const int nk = static_cast<int>(key.size()) / 4;
    // The larger of key and block decides: a 16-byte key with a 32-byte block gives max(4, 8) + 6
    // = 14 rounds.
    nr_ = std::max(nk, nb_) + 6;
    // One round key of nb_ words for each round, plus one that is added before the first round.
    const int words = nb_ * (nr_ + 1);
    w_.assign(static_cast<std::size_t>(words) * 4, 0);
    for (int i = 0; i < nk * 4; ++i) w_[i] = key[i];
    unsigned char rcon = 1;
    // The first nk words are the key itself; each later word is the word nk places back XORed with
    // t, which is made from the word just before.
    for (int i = nk; i < words; ++i) {
      unsigned char t[4] = {w_[4 * (i - 1)], w_[4 * (i - 1) + 1], w_[4 * (i - 1) + 2], w_[4 * (i - 1) + 3]};
      if (i % nk == 0) {
        const unsigned char first = t[0];  // RotWord
        t[0] = t[1];
        t[1] = t[2];
        t[2] = t[3];
        t[3] = first;
        for (auto& b : t) b = sbox_[b];  // SubWord
        t[0] ^= rcon;
        // Doubling in the field keeps the constant within a byte however long the schedule is. A
        // 16-byte key with a 32-byte block makes 8 * 15 = 120 words and uses 29 constants.
        rcon = XTime(rcon);
      } else if (nk > 6 && i % nk == 4) {
        // Only 32-byte keys have this extra substitution, halfway between two rotated words: at
        // words 12, 20, 28 and so on.
        for (auto& b : t) b = sbox_[b];
      }
      for (int j = 0; j < 4; ++j) w_[4 * i + j] = w_[4 * (i - nk) + j] ^ t[j];
    }
  }

  // Encrypts exactly one block; in must hold 4 * nb_ bytes, as the loops read that many without a
  // check.
  Bytes Encrypt(const Bytes& in) const {
    // state[r][c] = in[r + 4c]
    std::vector<std::array<unsigned char, 4>> s(nb_);
    for (int c = 0; c < nb_; ++c)
      for (int r = 0; r < 4; ++r) s[c][r] = in[r + 4 * c];
    AddRoundKey(s, 0);
    for (int round = 1; round <= nr_; ++round) {
      for (auto& col : s)
        for (auto& b : col) b = sbox_[b];
      ShiftRows(s);
      // The last round leaves out the column mixing, as the cipher's definition requires.
      if (round != nr_) MixColumns(s);
      AddRoundKey(s, round);
    }
    Bytes out(in.size());
    for (int c = 0; c < nb_; ++c)
      for (int r = 0; r < 4; ++r) out[r + 4 * c] = s[c][r];
    return out;
  }

 private:
  // Multiplies by x in GF(2^8): a bit shifted out at the top is folded back with 0x1B, so 0x80
  // gives 0x1B.
  static unsigned char XTime(unsigned char a) { return static_cast<unsigned char>((a << 1) ^ (a & 0x80 ? 0x1B : 0)); }
  // Multiplies in GF(2^8) by shift and add: a is doubled at each step and XORed into p where b has
  // a bit, so a factor of 3 gives a ^ XTime(a).
  static unsigned char Mul(unsigned char a, unsigned char b) {
    unsigned char p = 0;
    for (int i = 0; i < 8; ++i) {
      if (b & (1 << i)) p ^= a;
      a = XTime(a);
    }
    return p;
  }
  // Finds each inverse by trying all candidates, which is slow but needs no table that could
  // repeat an error of the tested code.
  void BuildSbox() {
    for (int x = 0; x < 256; ++x) {
      // Zero has no inverse and keeps 0 here, so its entry becomes 0x63.
      unsigned char inv = 0;
      for (int y = 1; y < 256 && x != 0; ++y)
        if (Mul(static_cast<unsigned char>(x), static_cast<unsigned char>(y)) == 1) inv = static_cast<unsigned char>(y);
      // b'_i = b_i ^ b_(i+4) ^ b_(i+5) ^ b_(i+6) ^ b_(i+7) ^ c_i, c = 0x63
      unsigned char out = 0;
      // Worked for x = 1: the inverse is 1, the XOR of its rotations sets bits 0 to 4, or 0x1F,
      // and 0x1F ^ 0x63 = 0x7C.
      for (int i = 0; i < 8; ++i) {
        const int bit = ((inv >> i) ^ (inv >> ((i + 4) % 8)) ^ (inv >> ((i + 5) % 8)) ^ (inv >> ((i + 6) % 8)) ^
                         (inv >> ((i + 7) % 8)) ^ (0x63 >> i)) & 1;
        out |= static_cast<unsigned char>(bit << i);
      }
      sbox_[x] = out;
    }
  }
  // Round keys lie one after another in w_: with nb_ = 4, column 2 of round 3 starts at byte 4 *
  // (3 * 4 + 2) = 56.
  void AddRoundKey(std::vector<std::array<unsigned char, 4>>& s, int round) const {
    for (int c = 0; c < nb_; ++c)
      for (int r = 0; r < 4; ++r) s[c][r] ^= w_[4 * (round * nb_ + c) + r];
  }
  void ShiftRows(std::vector<std::array<unsigned char, 4>>& s) const {
    // The rows of a 32-byte block move by 1, 3 and 4 columns, those of smaller blocks by 1, 2 and
    // 3.
    const int offsets[4] = {0, 1, nb_ == 8 ? 3 : 2, nb_ == 8 ? 4 : 3};
    // A copy is needed because a row wraps round: the last columns read from the first ones, which
    // are overwritten by then.
    auto old = s;
    for (int r = 1; r < 4; ++r)
      for (int c = 0; c < nb_; ++c) s[c][r] = old[(c + offsets[r]) % nb_][r];
  }
  static void MixColumns(std::vector<std::array<unsigned char, 4>>& s) {
    for (auto& col : s) {
      // The four results of a column all read its old bytes, so these are kept aside while col
      // changes.
      const auto a = col;
      for (int r = 0; r < 4; ++r)
        col[r] = Mul(a[r], 2) ^ Mul(a[(r + 1) % 4], 3) ^ a[(r + 2) % 4] ^ a[(r + 3) % 4];
    }
  }

  // Number of 4-byte columns in a block: 4, 6 or 8.
  int nb_;
  int nr_ = 0;
  unsigned char sbox_[256] = {};
  // The expanded key, 4 bytes to a word; AddRoundKey reads it in slices of nb_ words.
  Bytes w_;
};

// ---------------------------------------------------------------------------
// OpenSSL as the oracle for AES (16-byte blocks) in the chained modes.

const EVP_CIPHER* OpenSslCipher(std::size_t keyBytes, const std::string& mode) {
  // The key length picks the variant; a length other than 16 or 24 is taken as 32. A mode name
  // other than "ecb" or "cbc" gives CFB with 8-bit feedback.
  if (mode == "ecb") return keyBytes == 16 ? EVP_aes_128_ecb() : keyBytes == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
  if (mode == "cbc") return keyBytes == 16 ? EVP_aes_128_cbc() : keyBytes == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
  return keyBytes == 16 ? EVP_aes_128_cfb8() : keyBytes == 24 ? EVP_aes_192_cfb8() : EVP_aes_256_cfb8();
}

Bytes OpenSsl(const Bytes& key, const Bytes& iv, const Bytes& in, const std::string& mode, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EXPECT_EQ(1, EVP_CipherInit_ex(ctx.get(), OpenSslCipher(key.size(), mode), nullptr, key.data(),
                                 iv.empty() ? nullptr : iv.data(), encrypt ? 1 : 0));
  // With padding off the output is as long as the input, like that of CRijndael. ECB and CBC then
  // need whole blocks, or the final call fails.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  Bytes out(in.size() + 32);
  int n = 0, tail = 0;
  EXPECT_EQ(1, EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())));
  EXPECT_EQ(1, EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail));
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

// OFB with 8-bit feedback has no EVP mode: built here from single ECB blocks.
Bytes OpenSslOfb8(const Bytes& key, const Bytes& iv, const Bytes& in) {
  // The register starts as the IV and stays one block long, losing a byte and gaining a byte at
  // each step.
  Bytes reg = iv, out;
  for (unsigned char b : in) {
    // A whole block is encrypted for each data byte, and only its first byte is used as key
    // stream.
    const Bytes stream = OpenSsl(key, {}, reg, "ecb", true);
    out.push_back(b ^ stream[0]);
    reg.erase(reg.begin());
    // Output feedback returns the key stream byte, not the cipher byte; feeding back the cipher
    // byte would make this CFB.
    reg.push_back(stream[0]);
  }
  return out;
}

// Runs on the object it is given, so in a chained mode the chain moves on and a second call
// continues where the first ended. The output has the size of the input, as no padding is added.
Bytes Apply(CRijndael& c, const Bytes& in, unsigned mode, bool encrypt) {
  Bytes out(in.size());
  if (encrypt)
    c.Encrypt(C(in), C(out), in.size(), mode);
  else
    c.Decrypt(C(in), C(out), in.size(), mode);
  return out;
}

}  // namespace

TEST(Rijndael, PublishedAesVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      // FIPS 197 appendix C.1-C.3 and appendix B.
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
       "8ea2b7ca516745bfeafc49904b496089"},
      {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const Bytes key = FromHex(c.key), plain = FromHex(c.plain);
    CRijndael cipher;
    // ECB and the single-block calls use no chain value, so null is passed for it.
    cipher.MakeKey(C(key), nullptr, static_cast<int>(key.size()), 16);
    Bytes out(16), back(16);
    cipher.EncryptBlock(C(plain), C(out));
    // ToHex writes lower-case digits, so the table must do the same for the texts to match.
    EXPECT_EQ(c.cipher, ToHex(out));
    cipher.DecryptBlock(C(out), C(back));
    EXPECT_EQ(c.plain, ToHex(back));
    // The same through Encrypt/Decrypt in ECB mode.
    EXPECT_EQ(c.cipher, ToHex(Apply(cipher, plain, CRijndael::ECB, true)));
    EXPECT_EQ(c.plain, ToHex(Apply(cipher, FromHex(c.cipher), CRijndael::ECB, false)));
  }
}

TEST(Rijndael, RoundsFollowTheLargerOfKeyAndBlock) {
  // Rows and columns stand for 16, 24 and 32 bytes. The table is symmetric because only the
  // maximum counts: index [0][2] is key 16 with block 32, or 14 rounds.
  const int expected[3][3] = {{10, 12, 14}, {12, 12, 14}, {14, 14, 14}};  // [key][block]
  // Long enough for the largest key; the shorter ones use its front part.
  const Bytes key(32, 7);
  for (int k = 0; k < 3; ++k)
    for (int b = 0; b < 3; ++b) {
      CRijndael c;
      c.MakeKey(C(key), nullptr, 16 + 8 * k, 16 + 8 * b);
      EXPECT_EQ(expected[k][b], c.GetRounds()) << "key " << 16 + 8 * k << " block " << 16 + 8 * b;
    }
}

TEST(Rijndael, EveryKeyAndBlockSizeMatchesTheReference) {
  // A fixed seed repeats the same 360 cases, 9 size pairs of 40 trials, and the trace names the
  // failing key and block.
  std::mt19937 rng(20261216);
  for (int keyBytes : {16, 24, 32})
    for (int blockBytes : {16, 24, 32})
      for (int trial = 0; trial < 40; ++trial) {
        const Bytes key = Random(rng, keyBytes), plain = Random(rng, blockBytes);
        SCOPED_TRACE("key " + ToHex(key) + " block " + ToHex(plain));
        const Bytes expected = ReferenceRijndael(key, blockBytes).Encrypt(plain);
        CRijndael c;
        c.MakeKey(C(key), nullptr, keyBytes, blockBytes);
        Bytes out(blockBytes), back(blockBytes);
        c.EncryptBlock(C(plain), C(out));
        // Asserted, not merely expected, so the first mismatch ends the test instead of flooding
        // the log.
        ASSERT_EQ(ToHex(expected), ToHex(out));
        c.DecryptBlock(C(out), C(back));
        ASSERT_EQ(ToHex(plain), ToHex(back));
      }
}

TEST(Rijndael, ReferenceReproducesFips197) {
  // Guards the reference itself.
  const Bytes key = FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  EXPECT_EQ("8ea2b7ca516745bfeafc49904b496089",
            ToHex(ReferenceRijndael(key, 16).Encrypt(FromHex("00112233445566778899aabbccddeeff"))));
}

TEST(Rijndael, ChainedModesMatchOpenSsl) {
  std::mt19937 rng(42);
  struct Mode {
    unsigned mode;
    const char* name;
    // CBC needs whole blocks, here one and five. The byte modes also get lengths that end inside a
    // block: 77 is four blocks and 13 bytes.
    std::size_t length;
  } modes[] = {
      {CRijndael::CBC, "cbc", 16}, {CRijndael::CBC, "cbc", 80}, {CRijndael::CFB, "cfb8", 1},
      {CRijndael::CFB, "cfb8", 5}, {CRijndael::CFB, "cfb8", 77}, {CRijndael::OFB, "ofb8", 1},
      {CRijndael::OFB, "ofb8", 5}, {CRijndael::OFB, "ofb8", 77},
  };
  for (int keyBytes : {16, 24, 32})
    for (const auto& m : modes)
      for (int trial = 0; trial < 5; ++trial) {
        const Bytes key = Random(rng, keyBytes), iv = Random(rng, 16), plain = Random(rng, m.length);
        SCOPED_TRACE(std::string(m.name) + " key " + ToHex(key) + " iv " + ToHex(iv));
        const Bytes expected =
            m.mode == CRijndael::OFB ? OpenSslOfb8(key, iv, plain) : OpenSsl(key, iv, plain, m.name, true);
        // Encryption moves the chain on, so decryption needs its own object that still starts at
        // the IV.
        CRijndael enc, dec;
        enc.MakeKey(C(key), C(iv), keyBytes, 16);
        dec.MakeKey(C(key), C(iv), keyBytes, 16);
        const Bytes cipher = Apply(enc, plain, m.mode, true);
        ASSERT_EQ(ToHex(expected), ToHex(cipher));
        ASSERT_EQ(ToHex(plain), ToHex(Apply(dec, cipher, m.mode, false)));
        // OpenSsl offers no OFB with 8-bit feedback; for that mode the round trip above covers
        // decryption.
        if (m.mode != CRijndael::OFB) {
          ASSERT_EQ(ToHex(plain), ToHex(OpenSsl(key, iv, cipher, m.name, false)));
        }
      }
}

TEST(Rijndael, ChainCarriesOverBetweenCalls) {
  std::mt19937 rng(7);
  const Bytes key = Random(rng, 16), iv = Random(rng, 16), plain = Random(rng, 64);
  for (unsigned mode : {CRijndael::CBC, CRijndael::CFB, CRijndael::OFB}) {
    SCOPED_TRACE(mode);
    CRijndael whole, parts;
    whole.MakeKey(C(key), C(iv), 16, 16);
    parts.MakeKey(C(key), C(iv), 16, 16);
    const Bytes expected = Apply(whole, plain, mode, true);
    Bytes got(64);
    parts.Encrypt(C(plain), C(got), 32, mode);
    // Must continue from the chain the first half left. Starting again from the IV would change
    // the bytes from 32 on.
    parts.Encrypt(C(plain) + 32, C(got) + 32, 32, mode);
    EXPECT_EQ(ToHex(expected), ToHex(got));
  }
}

// Source and destination are the same buffer. Chained decryption must therefore save each cipher
// byte or block it still needs before writing the plain text over it.
TEST(Rijndael, WorksInPlaceInEveryMode) {
  std::mt19937 rng(9);
  for (int blockBytes : {16, 32})
    for (unsigned mode : {CRijndael::ECB, CRijndael::CBC, CRijndael::CFB, CRijndael::OFB}) {
      SCOPED_TRACE(testing::Message() << "block " << blockBytes << " mode " << mode);
      const Bytes key = Random(rng, 24), iv = Random(rng, blockBytes), plain = Random(rng, 3 * blockBytes);
      CRijndael a, b, c;
      // Three objects with the same key and IV: one for the expected text, one to encrypt in place
      // and one to decrypt, each with an unused chain.
      for (CRijndael* r : {&a, &b, &c}) r->MakeKey(C(key), C(iv), 24, blockBytes);
      const Bytes expected = Apply(a, plain, mode, true);
      Bytes buf = plain;
      b.Encrypt(C(buf), C(buf), buf.size(), mode);
      EXPECT_EQ(ToHex(expected), ToHex(buf));
      c.Decrypt(C(buf), C(buf), buf.size(), mode);
      EXPECT_EQ(ToHex(plain), ToHex(buf));
    }
}

// The OpenSSL helper covers 16-byte blocks only, so larger ones are checked by a round trip, and
// by the cipher text differing from the plain text in case both directions merely copy.
TEST(Rijndael, ByteModesOnLargerBlocksRoundTrip) {
  std::mt19937 rng(11);
  for (int blockBytes : {24, 32})
    for (unsigned mode : {CRijndael::CBC, CRijndael::CFB, CRijndael::OFB}) {
      const Bytes key = Random(rng, 32), iv = Random(rng, blockBytes), plain = Random(rng, 4 * blockBytes);
      CRijndael enc, dec;
      enc.MakeKey(C(key), C(iv), 32, blockBytes);
      dec.MakeKey(C(key), C(iv), 32, blockBytes);
      const Bytes cipher = Apply(enc, plain, mode, true);
      EXPECT_NE(ToHex(plain), ToHex(cipher));
      EXPECT_EQ(ToHex(plain), ToHex(Apply(dec, cipher, mode, false))) << "block " << blockBytes << " mode " << mode;
    }
}

TEST(Rijndael, FeedbackWidthOtherThanOneWritesNothing) {
  const Bytes key(16, 1), plain(5, 0xAA);
  for (unsigned mode : {CRijndael::CFB, CRijndael::OFB}) {
    // With both arguments 2 instead of the defaults, CFB and OFB must return without throwing and
    // without touching the output.
    CRijndael c(2, 2);
    c.MakeKey(C(key), nullptr, 16, 16);
    // The fill differs from the plain bytes, so even a plain copy would show.
    Bytes out(5, 0x55);
    c.Encrypt(C(plain), C(out), out.size(), mode);
    EXPECT_EQ(Bytes(5, 0x55), out);
    c.Decrypt(C(plain), C(out), out.size(), mode);
    EXPECT_EQ(Bytes(5, 0x55), out);
  }
}

TEST(Rijndael, ErrorsCarryTheirMessages) {
  const Bytes key(32, 3);
  Bytes buf(48);
  // Builds a fresh keyed object for each call, so that no case inherits the state of an earlier
  // one.
  auto keyed = [&] {
    auto c = std::make_unique<CRijndael>();
    c->MakeKey(C(key), nullptr, 16, 16);
    return c;
  };
  // Each call is held as a function and runs inside ThrownMessage, which turns the exception into
  // text. A count of 0 is refused in ECB although it divides evenly.
  struct Case {
    const char* what;
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {"null key", [&] { CRijndael().MakeKey(nullptr, nullptr, 16, 16); }, "Empty key"},
      {"key 20", [&] { CRijndael().MakeKey(C(key), nullptr, 20, 16); }, "Incorrect key length"},
      {"key 0", [&] { CRijndael().MakeKey(C(key), nullptr, 0, 16); }, "Incorrect key length"},
      {"block 20", [&] { CRijndael().MakeKey(C(key), nullptr, 16, 20); }, "Incorrect block length"},
      {"encrypt unkeyed", [&] { CRijndael().Encrypt(C(buf), C(buf), 16, CRijndael::ECB); }, "Object not Initialized"},
      {"decrypt unkeyed", [&] { CRijndael().Decrypt(C(buf), C(buf), 16, CRijndael::CFB); }, "Object not Initialized"},
      {"block unkeyed", [&] { CRijndael().EncryptBlock(C(buf), C(buf)); }, "Object not Initialized"},
      {"decrypt block unkeyed", [&] { CRijndael().DecryptBlock(C(buf), C(buf)); }, "Object not Initialized"},
      {"ecb 17", [&] { keyed()->Encrypt(C(buf), C(buf), 17, CRijndael::ECB); }, "Data not multiple of Block Size"},
      {"cbc 17", [&] { keyed()->Encrypt(C(buf), C(buf), 17, CRijndael::CBC); }, "Data not multiple of Block Size"},
      {"ecb 0", [&] { keyed()->Encrypt(C(buf), C(buf), 0, CRijndael::ECB); }, "Data not multiple of Block Size"},
      {"cbc decrypt 20", [&] { keyed()->Decrypt(C(buf), C(buf), 20, CRijndael::CBC); },
       "Data not multiple of Block Size"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message, ThrownMessage(c.call)) << c.what;
}

TEST(Rijndael, ByteModesTakeAnyCountIncludingZero) {
  const Bytes key(16, 9);
  CRijndael c;
  c.MakeKey(C(key), nullptr, 16, 16);
  // One byte gives a valid pointer to pass along with the zero count.
  Bytes buf(1);
  EXPECT_NO_THROW(c.Encrypt(C(buf), C(buf), 0, CRijndael::CFB));
  EXPECT_NO_THROW(c.Decrypt(C(buf), C(buf), 0, CRijndael::OFB));
}

TEST(Rijndael, FailedMakeKeyKeepsAnObjectUnkeyed) {
  const Bytes key(16, 1);
  CRijndael c;
  // The key is valid and the block size is not, so the failure must leave no half-made key that
  // EncryptBlock would accept.
  EXPECT_THROW(c.MakeKey(C(key), nullptr, 16, 12), std::runtime_error);
  Bytes buf(16);
  EXPECT_EQ("Object not Initialized", ThrownMessage([&] { c.EncryptBlock(C(buf), C(buf)); }));
}

TEST(Rijndael, UnknownModesRunWholeBlocksAsEcbAndZeroTheRest) {
  std::mt19937 rng(13);
  const Bytes key = Random(rng, 16), plain = Random(rng, 20);
  CRijndael c;
  c.MakeKey(C(key), nullptr, 16, 16);
  const Bytes ecb = Apply(c, Bytes(plain.begin(), plain.begin() + 16), CRijndael::ECB, true);
  Bytes out(20, 0xCC);
  // Mode 4 is none of the named modes. Of the 20 bytes, 16 form an ECB block and the last 4 become
  // zero in place of the 0xCC fill.
  c.Encrypt(C(plain), C(out), out.size(), 4);
  EXPECT_EQ(ToHex(ecb) + "00000000", ToHex(out));
}
