#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The filter that makes x64 machine code compress better: inside the
// executable sections of a program, the 32-bit displacements of calls,
// jumps, conditional jumps and RIP-relative operands become the addresses
// they point to, so that every reference to one function or one datum is
// the same four bytes wherever it stands. scripts/make_setup.py runs the
// forward direction (through tools/code_filter/), the setup the inverse as
// it decodes.
//
// The `size` bytes are one piece of a program's image: the first of them
// lies at address `base` of an image of `image_size` bytes. A field is
// changed only when the bytes before it, as they were before filtering,
// say it is one (an E8 or E9 opcode, 0F 80 to 0F 8F, or a ModRM byte with
// mod 00 and r/m 101 after an opcode that takes one), and then its value
// maps one to one: displacements that reach into the image become the
// address they reach, the few that would collide with those are moved to
// where no address reaches, and every other value stays as it was. So the
// pair gives back exactly the original bytes for any input, valid code or
// not, any base and any image size, and neither reads nor writes outside
// the buffer it is given.

// Filters `in` into `out` (both `size` bytes; they must not overlap).
void CodeFilterForward(const unsigned char* in, unsigned char* out, size_t size, uint32_t base,
                       uint32_t image_size);

// Gives back the original bytes in place.
void CodeFilterInverse(unsigned char* data, size_t size, uint32_t base, uint32_t image_size);

// The largest image the filter changes anything in: beyond it, it passes
// the bytes through.
#define CODE_FILTER_MAX_IMAGE 0x80000000u

// The filter for a 64-bit program's exception table (its .pdata: one
// 12-byte entry per function, the addresses of its start, its end and its
// unwind data, in ascending order): each entry becomes the gap since the
// previous function's end, the function's length and the step from the
// previous unwind data, high byte first, which repeat far more than the
// addresses do. Bytes after the last whole entry stay. One to one on any
// bytes, within the buffer.
void ExceptionTableForward(const unsigned char* in, unsigned char* out, size_t size);
void ExceptionTableInverse(unsigned char* data, size_t size);

#ifdef __cplusplus
}
#endif
