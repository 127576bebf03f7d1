#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The SHA-256 digest of `size` bytes at `data` into `digest` (32 bytes).
void ComputeSha256(const void* data, size_t size, unsigned char* digest);

#ifdef __cplusplus
}
#endif
