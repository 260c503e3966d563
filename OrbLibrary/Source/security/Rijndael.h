// The Rijndael block cipher with 16-, 24- and 32-byte keys and blocks (with a
// 16-byte block this is AES), in ECB, CBC, CFB-8 and OFB-8 mode. Errors are
// thrown as std::runtime_error with one of the messages "Empty key",
// "Incorrect key length", "Incorrect block length", "Object not Initialized"
// and "Data not multiple of Block Size".
#pragma once

#include <cstddef>
#include <cstdint>

class CRijndael {
 public:
  // Modes of Encrypt and Decrypt.
  static constexpr unsigned ECB = 0;
  static constexpr unsigned CBC = 1;
  static constexpr unsigned CFB = 2;  // 8-bit feedback
  static constexpr unsigned OFB = 3;  // 8-bit feedback

  static constexpr int MAX_BLOCK_SIZE = 32;
  static constexpr int MAX_ROUNDS = 14;

  explicit CRijndael(int cfbFeedbackBytes = 1, int ofbFeedbackBytes = 1);
  CRijndael(const CRijndael&) = delete;
  CRijndael& operator=(const CRijndael&) = delete;
  // Wipes the round keys and the chain.
  virtual ~CRijndael();

  // Expands the key (keyLength bytes) for blocks of blockSize bytes and sets
  // the chain to the first blockSize bytes of chain (all zero when null).
  void MakeKey(const char* key, const char* chain, int keyLength, int blockSize);

  // One block of blockSize bytes; in and out may be the same buffer.
  void EncryptBlock(const char* in, char* out);
  void DecryptBlock(const char* in, char* out);

  // count bytes in the given mode. ECB and CBC need a non-zero multiple of
  // the block size; CFB and OFB take any count and write nothing unless their
  // feedback width is 1. The chain carries over from one call to the next.
  // in and out may be the same buffer.
  void Encrypt(const char* in, char* out, std::size_t count, unsigned mode = ECB);
  void Decrypt(const char* in, char* out, std::size_t count, unsigned mode = ECB);

  int GetKeyLength() const { return keyLength; }
  int GetBlockSize() const { return blockSize; }
  int GetRounds() const { return rounds; }

  // Feedback widths of CFB and OFB in bytes; only 1 is implemented.
  int cfbFeedbackBytes;
  int ofbFeedbackBytes;

 private:
  void CheckInitialised() const;
  void EncryptBlock16(const unsigned char* in, unsigned char* out) const;
  void DecryptBlock16(const unsigned char* in, unsigned char* out) const;
  void EncryptBlockN(const unsigned char* in, unsigned char* out);
  void DecryptBlockN(const unsigned char* in, unsigned char* out);
  void EncryptBlocks(const unsigned char* in, unsigned char* out, std::size_t blocks);
  void ShiftChain(unsigned char next);

  bool keyInitialised = false;
  std::uint32_t encryptKeys[MAX_ROUNDS + 1][8] = {};
  std::uint32_t decryptKeys[MAX_ROUNDS + 1][8] = {};
  int keyLength = 0;
  int blockSize = 0;
  int rounds = 0;
  unsigned char initialChain[MAX_BLOCK_SIZE] = {};
  unsigned char chain[MAX_BLOCK_SIZE] = {};
  // Scratch state of the rounds of 24- and 32-byte blocks, and the key-stream
  // block of CFB and OFB.
  std::uint32_t state[8] = {};
  std::uint32_t next[8] = {};
  std::uint32_t stream[8] = {};
};
