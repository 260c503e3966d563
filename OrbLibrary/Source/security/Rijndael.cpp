/*
 * Implements the Rijndael block cipher for 16-, 24- and 32-byte keys and blocks, using lookup
 * tables computed at compile time. MakeKey must succeed first; until then the block and mode
 * functions throw. It stores the initial chain block and a key schedule for each direction.
 * Encrypt and Decrypt cut the data up by mode and call the block functions, while CBC, CFB and OFB
 * keep their position in chain, so a following call continues the same message. Since chain and
 * the work arrays belong to the object, two threads must not use one object at the same time.
 */
#include "security/Rijndael.h"

#include <array>
#include <cstring>
#include <stdexcept>

#include "security/SecureWipe.h"

namespace {

using u32 = std::uint32_t;
using u8 = std::uint8_t;

// Arithmetic in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr u8 XTime(u8 a) { return static_cast<u8>((a << 1) ^ ((a & 0x80) ? 0x1B : 0)); }

// Shift-and-add multiplication in which addition is XOR: each set bit of b adds a times that power
// of x. Mul(0x53, 3) is 0x53 ^ 0xA6 = 0xF5.
constexpr u8 Mul(u8 a, u8 b) {
  u8 r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

constexpr u8 Inverse(u8 a) {
  // Zero has no inverse; the S-box construction maps it to itself, which gives sbox[0] = 0x63.
  if (a == 0) return 0;
  // a^254 = a^-1 in the multiplicative group of 255 elements, by squaring
  // (few enough steps for every compiler's constant evaluation).
  u8 r = 1;
  // 254 is 11111110 in binary, so r collects a^2, a^4 and so on up to a^128, whose product is
  // a^254.
  for (int e = 254; e > 0; e >>= 1) {
    if (e & 1) r = Mul(r, a);
    a = Mul(a, a);
  }
  return r;
}

constexpr u8 Rotl8(u8 v, int n) { return static_cast<u8>((v << n) | (v >> (8 - n))); }

// Each te or td table joins the byte substitution and the column mixing for one state row, so a
// round computes a column with four lookups and XORs.
struct Tables {
  std::array<u8, 256> sbox{};
  std::array<u8, 256> inverseSbox{};
  std::array<u32, 256> te[4]{};
  std::array<u32, 256> td[4]{};
  // Round constants for every key and block size: at most 120 key words with
  // 4-word keys need 29 of them.
  std::array<u32, 30> rcon{};
};

// The case n == 0 is separate because shifting a 32-bit value by 32 is undefined.
constexpr u32 Rotr(u32 v, int n) { return n == 0 ? v : (v >> n) | (v << (32 - n)); }

constexpr Tables MakeTables() {
  Tables t;
  for (int x = 0; x < 256; ++x) {
    const u8 b = Inverse(static_cast<u8>(x));
    // The affine step of the S-box. For x = 1, b is 1 and the rotations XOR to 0x1F, so s is 0x1F
    // ^ 0x63 = 0x7C.
    const u8 s = static_cast<u8>(b ^ Rotl8(b, 1) ^ Rotl8(b, 2) ^ Rotl8(b, 3) ^ Rotl8(b, 4) ^ 0x63);
    t.sbox[x] = s;
    t.inverseSbox[s] = static_cast<u8>(x);
  }
  // A second pass, because inverseSbox is filled in the order of the S-box values and is complete
  // only now.
  for (int x = 0; x < 256; ++x) {
    const u8 s = t.sbox[x];
    // What a row 0 byte adds to its mixed column, top row first: 2s, s, s, 3s. For x = 0, s is
    // 0x63 and e is 0xC66363A5.
    const u32 e = (u32{Mul(s, 2)} << 24) | (u32{s} << 16) | (u32{s} << 8) | u32{Mul(s, 3)};
    const u8 i = t.inverseSbox[x];
    const u32 d = (u32{Mul(i, 14)} << 24) | (u32{Mul(i, 9)} << 16) | (u32{Mul(i, 13)} << 8) | u32{Mul(i, 11)};
    for (int k = 0; k < 4; ++k) {
      // A byte in row k adds the same column turned down by k rows, so te[1][0] is 0xA5C66363.
      t.te[k][x] = Rotr(e, 8 * k);
      t.td[k][x] = Rotr(d, 8 * k);
    }
  }
  u8 r = 1;
  // Powers of x in the top byte: 1, 2, 4 up to 0x80, then reduced to 0x1B and 0x36.
  for (auto& c : t.rcon) {
    c = u32{r} << 24;
    r = XTime(r);
  }
  return t;
}

constexpr Tables kTables = MakeTables();
// Spot checks that stop the build if a change to the arithmetic above alters these entries,
// instead of letting it produce wrong cipher text.
static_assert(kTables.sbox[0x00] == 0x63 && kTables.sbox[0x53] == 0xED && kTables.sbox[0xFF] == 0x16);
static_assert(kTables.inverseSbox[0x63] == 0x00);
static_assert(kTables.rcon[9] == 0x36000000u);

constexpr const auto& S = kTables.sbox;
constexpr const auto& Si = kTables.inverseSbox;
constexpr const auto& Te0 = kTables.te[0];
constexpr const auto& Te1 = kTables.te[1];
constexpr const auto& Te2 = kTables.te[2];
constexpr const auto& Te3 = kTables.te[3];
constexpr const auto& Td0 = kTables.td[0];
constexpr const auto& Td1 = kTables.td[1];
constexpr const auto& Td2 = kTables.td[2];
constexpr const auto& Td3 = kTables.td[3];

// Puts the first byte in the top position on every machine, whatever its byte order. Table lookups
// and row shifts rely on row 0 being the top byte.
inline u32 Load(const unsigned char* p) {
  return (u32{p[0]} << 24) | (u32{p[1]} << 16) | (u32{p[2]} << 8) | u32{p[3]};
}

inline void Store(u32 v, unsigned char* p) {
  p[0] = static_cast<u8>(v >> 24);
  p[1] = static_cast<u8>(v >> 16);
  p[2] = static_cast<u8>(v >> 8);
  p[3] = static_cast<u8>(v);
}

inline u32 SubWord(u32 w) {
  return (u32{S[w >> 24]} << 24) | (u32{S[(w >> 16) & 0xFF]} << 16) | (u32{S[(w >> 8) & 0xFF]} << 8) |
         u32{S[w & 0xFF]};
}

// InvMixColumns of one column.
inline u32 InverseMix(u32 w) {
  // The Td tables apply the inverse S-box first. Sending each byte through S cancels that and
  // leaves only the column multiplication.
  return Td0[S[w >> 24]] ^ Td1[S[(w >> 16) & 0xFF]] ^ Td2[S[(w >> 8) & 0xFF]] ^ Td3[S[w & 0xFF]];
}

// Row-shift offsets of rows 1, 2 and 3 by the number of columns.
struct Shifts {
  int c1, c2, c3;
};
constexpr Shifts ShiftsFor(int columns) { return columns == 8 ? Shifts{1, 3, 4} : Shifts{1, 2, 3}; }

[[noreturn]] void Fail(const char* message) { throw std::runtime_error(message); }

const unsigned char* Bytes(const char* p) { return reinterpret_cast<const unsigned char*>(p); }
unsigned char* Bytes(char* p) { return reinterpret_cast<unsigned char*>(p); }

}  // namespace

CRijndael::CRijndael(int cfbFeedbackBytes, int ofbFeedbackBytes)
    : cfbFeedbackBytes(cfbFeedbackBytes), ofbFeedbackBytes(ofbFeedbackBytes) {}

CRijndael::~CRijndael() {
  // Key schedules, chain blocks and work arrays all hold key or message material. A plain memset
  // on a dying object may be dropped by the optimiser, hence SecureWipe.
  OrbSecurity::SecureWipe(encryptKeys, sizeof encryptKeys);
  OrbSecurity::SecureWipe(decryptKeys, sizeof decryptKeys);
  OrbSecurity::SecureWipe(initialChain, sizeof initialChain);
  OrbSecurity::SecureWipe(chain, sizeof chain);
  OrbSecurity::SecureWipe(state, sizeof state);
  OrbSecurity::SecureWipe(next, sizeof next);
  OrbSecurity::SecureWipe(stream, sizeof stream);
}

void CRijndael::MakeKey(const char* key, const char* chainBytes, int keyLen, int blockLen) {
  if (key == nullptr) Fail("Empty key");
  if (keyLen != 16 && keyLen != 24 && keyLen != 32) Fail("Incorrect key length");
  if (blockLen != 16 && blockLen != 24 && blockLen != 32) Fail("Incorrect block length");

  // The arguments were checked before this point, so a rejected call leaves an earlier key usable.
  // The flag stays false while the schedules are being rebuilt.
  keyInitialised = false;
  keyLength = keyLen;
  blockSize = blockLen;
  std::memset(initialChain, 0, sizeof initialChain);
  // chainBytes must hold blockLen bytes, which can differ from keyLen. Null means a chain of
  // zeros.
  if (chainBytes != nullptr) std::memcpy(initialChain, chainBytes, static_cast<std::size_t>(blockLen));
  std::memcpy(chain, initialChain, sizeof chain);

  const int nk = keyLen / 4;
  const int nb = blockLen / 4;
  // The larger of key and block decides: 16-byte key and block give 10 rounds, a 16-byte key with
  // a 32-byte block gives 14.
  rounds = 6 + (nk > nb ? nk : nb);

  // Key expansion into (rounds + 1) * nb words.
  u32 w[(MAX_ROUNDS + 1) * 8];
  // One round key more than there are rounds: 11 * 4 = 44 words for 16-byte key and block, 15 * 8
  // = 120 for 32-byte blocks.
  const int total = (rounds + 1) * nb;
  const unsigned char* k = Bytes(key);
  for (int i = 0; i < nk; ++i) w[i] = Load(k + 4 * i);
  for (int i = nk; i < total; ++i) {
    // Each nk-th word is rotated left by one byte (right by 24 bits), substituted and XORed with a
    // round constant, starting with rcon[0] at i = nk. Only 32-byte keys (nk = 8) substitute once
    // more halfway, at i % nk == 4.
    u32 temp = w[i - 1];
    if (i % nk == 0)
      temp = SubWord(Rotr(temp, 24)) ^ kTables.rcon[i / nk - 1];
    else if (nk > 6 && i % nk == 4)
      temp = SubWord(temp);
    w[i] = w[i - nk] ^ temp;
  }
  std::memset(encryptKeys, 0, sizeof encryptKeys);
  std::memset(decryptKeys, 0, sizeof decryptKeys);
  // The expansion runs in steps of nk words, but rounds use nb words, so the list is regrouped
  // here.
  for (int r = 0; r <= rounds; ++r)
    for (int j = 0; j < nb; ++j) encryptKeys[r][j] = w[r * nb + j];
  // w held the complete expanded key on the stack.
  OrbSecurity::SecureWipe(w, sizeof w);

  // Round keys of the equivalent inverse cipher.
  for (int r = 0; r <= rounds; ++r) {
    for (int j = 0; j < nb; ++j) {
      // Decryption uses the round keys backwards. The inner ones go through InverseMix so that a
      // decryption round can be done with Td lookups followed by the key XOR, in the same shape as
      // encryption; the first and last keys meet no column mixing and stay as they are.
      const u32 v = encryptKeys[rounds - r][j];
      decryptKeys[r][j] = (r == 0 || r == rounds) ? v : InverseMix(v);
    }
  }
  keyInitialised = true;
}

void CRijndael::CheckInitialised() const {
  if (!keyInitialised) Fail("Object not Initialized");
}

void CRijndael::EncryptBlock(const char* in, char* out) {
  CheckInitialised();
  // The common 16-byte block has its own unrolled version working on local variables; the other
  // sizes use the general one with the member arrays state and next.
  if (blockSize == 16)
    EncryptBlock16(Bytes(in), Bytes(out));
  else
    EncryptBlockN(Bytes(in), Bytes(out));
}

void CRijndael::DecryptBlock(const char* in, char* out) {
  CheckInitialised();
  if (blockSize == 16)
    DecryptBlock16(Bytes(in), Bytes(out));
  else
    DecryptBlockN(Bytes(in), Bytes(out));
}

void CRijndael::EncryptBlock16(const unsigned char* in, unsigned char* out) const {
  const u32(*rk)[8] = encryptKeys;
  u32 s0 = Load(in) ^ rk[0][0];
  u32 s1 = Load(in + 4) ^ rk[0][1];
  u32 s2 = Load(in + 8) ^ rk[0][2];
  u32 s3 = Load(in + 12) ^ rk[0][3];
  for (int r = 1; r < rounds; ++r) {
    // Column 0 takes its four rows from s0, s1, s2 and s3: choosing the words this way is the row
    // shift. All four t values must be ready before any s changes, because each s feeds every t.
    const u32 t0 = Te0[s0 >> 24] ^ Te1[(s1 >> 16) & 0xFF] ^ Te2[(s2 >> 8) & 0xFF] ^ Te3[s3 & 0xFF] ^ rk[r][0];
    const u32 t1 = Te0[s1 >> 24] ^ Te1[(s2 >> 16) & 0xFF] ^ Te2[(s3 >> 8) & 0xFF] ^ Te3[s0 & 0xFF] ^ rk[r][1];
    const u32 t2 = Te0[s2 >> 24] ^ Te1[(s3 >> 16) & 0xFF] ^ Te2[(s0 >> 8) & 0xFF] ^ Te3[s1 & 0xFF] ^ rk[r][2];
    const u32 t3 = Te0[s3 >> 24] ^ Te1[(s0 >> 16) & 0xFF] ^ Te2[(s1 >> 8) & 0xFF] ^ Te3[s2 & 0xFF] ^ rk[r][3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  const u32* last = rk[rounds];
  // The last round has no column mixing, so it uses the plain S-box instead of the Te tables.
  auto final = [](u32 a, u32 b, u32 c, u32 d, u32 key) {
    return ((u32{S[a >> 24]} << 24) | (u32{S[(b >> 16) & 0xFF]} << 16) | (u32{S[(c >> 8) & 0xFF]} << 8) |
            u32{S[d & 0xFF]}) ^
           key;
  };
  const u32 o0 = final(s0, s1, s2, s3, last[0]);
  const u32 o1 = final(s1, s2, s3, s0, last[1]);
  const u32 o2 = final(s2, s3, s0, s1, last[2]);
  const u32 o3 = final(s3, s0, s1, s2, last[3]);
  // Output is written only after the whole input has been read, so in and out may be the same
  // block.
  Store(o0, out);
  Store(o1, out + 4);
  Store(o2, out + 8);
  Store(o3, out + 12);
}

void CRijndael::DecryptBlock16(const unsigned char* in, unsigned char* out) const {
  const u32(*rk)[8] = decryptKeys;
  u32 s0 = Load(in) ^ rk[0][0];
  u32 s1 = Load(in + 4) ^ rk[0][1];
  u32 s2 = Load(in + 8) ^ rk[0][2];
  u32 s3 = Load(in + 12) ^ rk[0][3];
  for (int r = 1; r < rounds; ++r) {
    // The rows shift the other way here: after s0 come s3, s2 and s1.
    const u32 t0 = Td0[s0 >> 24] ^ Td1[(s3 >> 16) & 0xFF] ^ Td2[(s2 >> 8) & 0xFF] ^ Td3[s1 & 0xFF] ^ rk[r][0];
    const u32 t1 = Td0[s1 >> 24] ^ Td1[(s0 >> 16) & 0xFF] ^ Td2[(s3 >> 8) & 0xFF] ^ Td3[s2 & 0xFF] ^ rk[r][1];
    const u32 t2 = Td0[s2 >> 24] ^ Td1[(s1 >> 16) & 0xFF] ^ Td2[(s0 >> 8) & 0xFF] ^ Td3[s3 & 0xFF] ^ rk[r][2];
    const u32 t3 = Td0[s3 >> 24] ^ Td1[(s2 >> 16) & 0xFF] ^ Td2[(s1 >> 8) & 0xFF] ^ Td3[s0 & 0xFF] ^ rk[r][3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  const u32* last = rk[rounds];
  // As in encryption, the last round skips the mixing and needs only the inverse S-box.
  auto final = [](u32 a, u32 b, u32 c, u32 d, u32 key) {
    return ((u32{Si[a >> 24]} << 24) | (u32{Si[(b >> 16) & 0xFF]} << 16) | (u32{Si[(c >> 8) & 0xFF]} << 8) |
            u32{Si[d & 0xFF]}) ^
           key;
  };
  const u32 o0 = final(s0, s3, s2, s1, last[0]);
  const u32 o1 = final(s1, s0, s3, s2, last[1]);
  const u32 o2 = final(s2, s1, s0, s3, last[2]);
  const u32 o3 = final(s3, s2, s1, s0, last[3]);
  Store(o0, out);
  Store(o1, out + 4);
  Store(o2, out + 8);
  Store(o3, out + 12);
}

// 24- and 32-byte blocks: column j of the next state takes row i from column
// j + ci (encryption) or j - ci (decryption), with the offsets of ShiftsFor.
void CRijndael::EncryptBlockN(const unsigned char* in, unsigned char* out) {
  const int nb = blockSize / 4;
  const Shifts sh = ShiftsFor(nb);
  for (int j = 0; j < nb; ++j) state[j] = Load(in + 4 * j) ^ encryptKeys[0][j];
  for (int r = 1; r < rounds; ++r) {
    // With 8 columns the offsets are 1, 3 and 4: column 6 takes row 2 from column (6 + 3) % 8 = 1
    // and row 3 from column 2.
    for (int j = 0; j < nb; ++j)
      next[j] = Te0[state[j] >> 24] ^ Te1[(state[(j + sh.c1) % nb] >> 16) & 0xFF] ^
                Te2[(state[(j + sh.c2) % nb] >> 8) & 0xFF] ^ Te3[state[(j + sh.c3) % nb] & 0xFF] ^ encryptKeys[r][j];
    std::memcpy(state, next, sizeof state);
  }
  for (int j = 0; j < nb; ++j)
    next[j] = ((u32{S[state[j] >> 24]} << 24) | (u32{S[(state[(j + sh.c1) % nb] >> 16) & 0xFF]} << 16) |
               (u32{S[(state[(j + sh.c2) % nb] >> 8) & 0xFF]} << 8) | u32{S[state[(j + sh.c3) % nb] & 0xFF]}) ^
              encryptKeys[rounds][j];
  for (int j = 0; j < nb; ++j) Store(next[j], out + 4 * j);
}

void CRijndael::DecryptBlockN(const unsigned char* in, unsigned char* out) {
  const int nb = blockSize / 4;
  const Shifts sh = ShiftsFor(nb);
  // Adding nb - ci stands for subtracting ci and keeps the index from going negative. With 6
  // columns b1 is 5, so column 0 takes row 1 from column 5.
  const int b1 = nb - sh.c1, b2 = nb - sh.c2, b3 = nb - sh.c3;
  for (int j = 0; j < nb; ++j) state[j] = Load(in + 4 * j) ^ decryptKeys[0][j];
  for (int r = 1; r < rounds; ++r) {
    for (int j = 0; j < nb; ++j)
      next[j] = Td0[state[j] >> 24] ^ Td1[(state[(j + b1) % nb] >> 16) & 0xFF] ^
                Td2[(state[(j + b2) % nb] >> 8) & 0xFF] ^ Td3[state[(j + b3) % nb] & 0xFF] ^ decryptKeys[r][j];
    std::memcpy(state, next, sizeof state);
  }
  for (int j = 0; j < nb; ++j)
    next[j] = ((u32{Si[state[j] >> 24]} << 24) | (u32{Si[(state[(j + b1) % nb] >> 16) & 0xFF]} << 16) |
               (u32{Si[(state[(j + b2) % nb] >> 8) & 0xFF]} << 8) | u32{Si[state[(j + b3) % nb] & 0xFF]}) ^
              decryptKeys[rounds][j];
  for (int j = 0; j < nb; ++j) Store(next[j], out + 4 * j);
}

void CRijndael::EncryptBlocks(const unsigned char* in, unsigned char* out, std::size_t blocks) {
  const auto bs = static_cast<std::size_t>(blockSize);
  for (std::size_t i = 0; i < blocks; ++i)
    EncryptBlock(reinterpret_cast<const char*>(in + i * bs), reinterpret_cast<char*>(out + i * bs));
}

void CRijndael::ShiftChain(unsigned char nextByte) {
  // Drops the oldest byte and frees the last place. The ranges overlap, which memmove allows and
  // memcpy does not.
  std::memmove(chain, chain + 1, static_cast<std::size_t>(blockSize - 1));
  chain[blockSize - 1] = nextByte;
}

void CRijndael::Encrypt(const char* inText, char* outText, std::size_t count, unsigned mode) {
  CheckInitialised();
  const auto bs = static_cast<std::size_t>(blockSize);
  // ECB and CBC reject an empty input as well as a partial block; CFB and OFB accept any count,
  // including 0.
  if ((mode == ECB || mode == CBC) && (count == 0 || count % bs != 0)) Fail("Data not multiple of Block Size");
  const unsigned char* in = Bytes(inText);
  unsigned char* out = Bytes(outText);
  // Despite its name this is the key stream block for CFB and OFB, not the cipher key.
  unsigned char* key = reinterpret_cast<unsigned char*>(stream);

  switch (mode) {
    case ECB:
      EncryptBlocks(in, out, count / bs);
      break;
    case CBC:
      for (std::size_t b = 0; b < count; b += bs) {
        // The plain block is mixed into chain, chain is encrypted, and the cipher block becomes
        // the next chain value.
        for (std::size_t i = 0; i < bs; ++i) chain[i] ^= in[b + i];
        EncryptBlock(reinterpret_cast<const char*>(chain), reinterpret_cast<char*>(out + b));
        std::memcpy(chain, out + b, bs);
      }
      break;
    case CFB:
      // Other feedback sizes return with the output unwritten.
      if (cfbFeedbackBytes != 1) return;
      for (std::size_t i = 0; i < count; ++i) {
        // Encrypts a whole block for each data byte and uses only its first byte: 100 bytes cost
        // 100 block encryptions.
        EncryptBlock(reinterpret_cast<const char*>(chain), reinterpret_cast<char*>(key));
        const unsigned char c = static_cast<unsigned char>(in[i] ^ key[0]);
        out[i] = c;
        ShiftChain(c);
      }
      break;
    case OFB:
      if (ofbFeedbackBytes != 1) return;
      for (std::size_t i = 0; i < count; ++i) {
        EncryptBlock(reinterpret_cast<const char*>(chain), reinterpret_cast<char*>(key));
        out[i] = static_cast<unsigned char>(in[i] ^ key[0]);
        // Feeds back the key stream byte rather than the cipher byte, so Decrypt can repeat the
        // same steps.
        ShiftChain(key[0]);
      }
      break;
    default:
      // Unknown modes: whole blocks as in ECB; a final partial block is zeroed.
      EncryptBlocks(in, out, count / bs);
      std::memset(out + count / bs * bs, 0, count % bs);
      break;
  }
}

void CRijndael::Decrypt(const char* inText, char* outText, std::size_t count, unsigned mode) {
  CheckInitialised();
  const auto bs = static_cast<std::size_t>(blockSize);
  if ((mode == ECB || mode == CBC) && (count == 0 || count % bs != 0)) Fail("Data not multiple of Block Size");
  const unsigned char* in = Bytes(inText);
  unsigned char* out = Bytes(outText);
  unsigned char* key = reinterpret_cast<unsigned char*>(stream);

  switch (mode) {
    case ECB:
      for (std::size_t b = 0; b < count; b += bs)
        DecryptBlock(reinterpret_cast<const char*>(in + b), reinterpret_cast<char*>(out + b));
      break;
    case CBC: {
      unsigned char saved[MAX_BLOCK_SIZE];
      for (std::size_t b = 0; b < count; b += bs) {
        std::memcpy(saved, in + b, bs);  // in and out may overlap
        DecryptBlock(reinterpret_cast<const char*>(saved), reinterpret_cast<char*>(out + b));
        // chain still holds the previous cipher block here; afterwards it takes the saved copy,
        // since the input may already be overwritten.
        for (std::size_t i = 0; i < bs; ++i) out[b + i] ^= chain[i];
        std::memcpy(chain, saved, bs);
      }
      OrbSecurity::SecureWipe(saved, sizeof saved);
      break;
    }
    case CFB:
      if (cfbFeedbackBytes != 1) return;
      for (std::size_t i = 0; i < count; ++i) {
        // CFB decryption also runs the cipher forwards, to rebuild the key stream. The cipher byte
        // is kept in c because writing out[i] may overwrite it before it enters the chain.
        EncryptBlock(reinterpret_cast<const char*>(chain), reinterpret_cast<char*>(key));
        const unsigned char c = in[i];
        out[i] = static_cast<unsigned char>(c ^ key[0]);
        ShiftChain(c);
      }
      break;
    case OFB:
      if (ofbFeedbackBytes != 1) return;
      for (std::size_t i = 0; i < count; ++i) {
        EncryptBlock(reinterpret_cast<const char*>(chain), reinterpret_cast<char*>(key));
        out[i] = static_cast<unsigned char>(in[i] ^ key[0]);
        ShiftChain(key[0]);
      }
      break;
    default:
      for (std::size_t b = 0; b + bs <= count; b += bs)
        DecryptBlock(reinterpret_cast<const char*>(in + b), reinterpret_cast<char*>(out + b));
      // With 16-byte blocks and a count of 20, one block is decrypted and the last 4 bytes become
      // zero.
      std::memset(out + count / bs * bs, 0, count % bs);
      break;
  }
}
