// The x64 code filter, the exception table's filter and their inverses
// (code_filter.h). One source for both
// directions, compiled into the setup and into the packer's host tool, so
// the two cannot disagree.
#include "installer/package/code_filter.h"

// One-byte opcodes that take a ModRM byte (ALU, movsxd, imul, the 80 to 8F
// group with test, xchg, mov and lea, shifts, mov with an immediate, x87,
// the F6/F7 and FE/FF groups).
static const unsigned char kOneByteModRm[32] = {
    0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F,  // 00-3F: xx0 to xx3 of each row of eight
    0x00, 0x00, 0x00, 0x00, 0x08, 0x0A, 0x00, 0x00,  // 40-7F: 63, 69, 6B
    0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 80-BF: 80 to 8F
    0xC3, 0x00, 0x0F, 0xFF, 0x00, 0x00, 0xC0, 0xC0,  // C0-FF: C0 C1 C6 C7, D0-D3, D8-DF, F6 F7, FE FF
};

// Two-byte opcodes (after 0F) that take one: SSE moves and arithmetic,
// cmov, setcc, movzx/movsx, imul, bit tests and the prefetch and nop group.
static const unsigned char kTwoByteModRm[32] = {
    0x03, 0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x00, 0x00,  // 00-3F: 00 01, 10-1F, 28-2F
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF,  // 40-7F: 40-4F, 50-7F but 77
    0x00, 0x00, 0xFF, 0xFF, 0x38, 0xB8, 0xCB, 0xFF,  // 80-BF: 90-9F, A3 A4 A5, AB AC AD AF, B0 B1 B3, B6-BF
    0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // C0-FF: C0-C7, D0-FF
};

static int InTable(const unsigned char* table, unsigned char opcode) {
  return (table[opcode >> 3] >> (opcode & 7)) & 1;
}

// Whether a 32-bit field relative to the next instruction starts at `at`
// (at least 1), from the one to three bytes in front of it, as they were
// before filtering.
static int FieldStartsHere(const unsigned char* original, size_t at) {
  unsigned char last = original[at - 1];
  if (last == 0xE8 || last == 0xE9) return 1;  // call, jmp
  if (at < 2) return 0;
  unsigned char opcode = original[at - 2];
  if (opcode == 0x0F && (last & 0xF0) == 0x80) return 1;  // jcc
  if ((last & 0xC7) != 0x05) return 0;                     // not ModRM mod 00, r/m 101: [rip + disp32]
  if (at >= 3 && original[at - 3] == 0x0F && InTable(kTwoByteModRm, opcode)) return 1;
  return InTable(kOneByteModRm, opcode);
}

static uint32_t Read32(const unsigned char* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static void Write32(unsigned char* p, uint32_t value) {
  p[0] = (unsigned char)value;
  p[1] = (unsigned char)(value >> 8);
  p[2] = (unsigned char)(value >> 16);
  p[3] = (unsigned char)(value >> 24);
}

// A filtered field is written high byte first: the bytes that differ
// least between nearby addresses come first, which LZMA's literal coding
// likes (measured: 0.14 % smaller than low byte first).
static uint32_t ReadFilteredField(const unsigned char* p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

static void WriteFilteredField(unsigned char* p, uint32_t value) {
  p[0] = (unsigned char)(value >> 24);
  p[1] = (unsigned char)(value >> 16);
  p[2] = (unsigned char)(value >> 8);
  p[3] = (unsigned char)value;
}

// `next` is the address after the field, at most `image`, which is at most
// 2^31. Displacements that reach [0, image) become that address; those in
// [image - next, image), which would land on such an address, go to
// [-next, 0), the displacements that reach the first `next` bytes (those
// are taken by the first rule already); everything else stays.
static uint32_t Absolute(uint32_t relative, uint32_t next, uint32_t image) {
  uint32_t target = relative + next;
  if (target < image) return target;
  if (relative < image) return relative - image;
  return relative;
}

static uint32_t Relative(uint32_t absolute, uint32_t next, uint32_t image) {
  if (absolute < image) return absolute - next;
  if ((uint32_t)(absolute + next) < next) return absolute + image;  // in [-next, 0)
  return absolute;
}

// Where the fields are: the same walk in both directions, over the
// original bytes.
static int Maps(size_t at, uint32_t base, uint32_t image) {
  return image <= CODE_FILTER_MAX_IMAGE && base <= image && at + 4 <= (size_t)(image - base);
}

void CodeFilterForward(const unsigned char* in, unsigned char* out, size_t size, uint32_t base,
                       uint32_t image_size) {
  size_t at = 0;
  while (at < size) {
    if (at >= 1 && size - at >= 4 && FieldStartsHere(in, at)) {
      uint32_t value = Read32(in + at);
      if (Maps(at, base, image_size)) value = Absolute(value, base + (uint32_t)at + 4, image_size);
      WriteFilteredField(out + at, value);
      at += 4;
    } else {
      out[at] = in[at];
      ++at;
    }
  }
}

void CodeFilterInverse(unsigned char* data, size_t size, uint32_t base, uint32_t image_size) {
  // Left to right: the bytes before `at` are original again, which is what
  // the forward walk looked at.
  size_t at = 1;
  while (at < size) {
    if (size - at >= 4 && FieldStartsHere(data, at)) {
      uint32_t value = ReadFilteredField(data + at);
      if (Maps(at, base, image_size)) {
        value = Relative(value, base + (uint32_t)at + 4, image_size);
      }
      Write32(data + at, value);
      at += 4;
    } else {
      ++at;
    }
  }
}

void ExceptionTableForward(const unsigned char* in, unsigned char* out, size_t size) {
  uint32_t previousEnd = 0, previousUnwind = 0;
  size_t at = 0;
  for (; size - at >= 12; at += 12) {
    uint32_t start = Read32(in + at), end = Read32(in + at + 4), unwind = Read32(in + at + 8);
    WriteFilteredField(out + at, start - previousEnd);
    WriteFilteredField(out + at + 4, end - start);
    WriteFilteredField(out + at + 8, unwind - previousUnwind);
    previousEnd = end;
    previousUnwind = unwind;
  }
  for (; at < size; ++at) out[at] = in[at];
}

void ExceptionTableInverse(unsigned char* data, size_t size) {
  uint32_t previousEnd = 0, previousUnwind = 0;
  for (size_t at = 0; size - at >= 12; at += 12) {
    uint32_t start = ReadFilteredField(data + at) + previousEnd;
    uint32_t end = ReadFilteredField(data + at + 4) + start;
    uint32_t unwind = ReadFilteredField(data + at + 8) + previousUnwind;
    Write32(data + at, start);
    Write32(data + at + 4, end);
    Write32(data + at + 8, unwind);
    previousEnd = end;
    previousUnwind = unwind;
  }
}
