// A 64-bit digest of sequences of integers, for telling structures apart
// in memory (cache keys): not stored, and not a cryptographic hash.
#pragma once

#include <cstdint>

namespace ror::digest {

// One mixing step (the finaliser of a well-known multiplicative hash):
// every input bit affects every output bit.
inline std::uint64_t mix(std::uint64_t h, std::uint64_t x) {
  h ^= x + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

}  // namespace ror::digest
