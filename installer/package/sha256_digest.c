// liblzma's own SHA-256, which .xz uses for its integrity checks: one
// implementation for the setup instead of a second one of ours.
#include "installer/package/sha256_digest.h"

#include "check.h"

void ComputeSha256(const void* data, size_t size, unsigned char* digest) {
  lzma_check_state state;
  lzma_check_init(&state, LZMA_CHECK_SHA256);
  const uint8_t* bytes = (const uint8_t*)data;
  // The update takes any size, but feed it in slices of a size_t's worth.
  while (size > 0) {
    size_t slice = size > ((size_t)1 << 30) ? ((size_t)1 << 30) : size;
    lzma_check_update(&state, LZMA_CHECK_SHA256, bytes, slice);
    bytes += slice;
    size -= slice;
  }
  lzma_check_finish(&state, LZMA_CHECK_SHA256);
  memcpy(digest, state.buffer.u8, 32);
}
