// The multi-byte decoders of one family (fuzz_mb.hpp): first byte the decoder, the rest the text.
#include "fuzz_mb.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const mb_encoding family[] = {mb_encoding::euc_kr};
  return fuzz::fuzz_family(data, size, family, sizeof family / sizeof family[0]);
}
