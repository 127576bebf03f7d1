// The packer's side of the setup's code filter (installer/package/code_filter.h),
// built for the build machine by scripts/make_setup.py:
//
//   code_filter_tool forward|inverse IN OUT
//
// copies IN to OUT and filters (or gives back) the pieces named on standard
// input, one a line: "offset length base image_size kind", decimal, offsets
// into IN in ascending order, each piece after the one before; kind 0 is
// code, 1 an exception table.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "installer/package/code_filter.h"

static void Fail(const char* what) {
  fprintf(stderr, "code_filter_tool: %s\n", what);
  exit(1);
}

int main(int argc, char** argv) {
  if (argc != 4 || (strcmp(argv[1], "forward") != 0 && strcmp(argv[1], "inverse") != 0)) {
    Fail("usage: code_filter_tool forward|inverse IN OUT < pieces");
  }
  int forward = strcmp(argv[1], "forward") == 0;
  FILE* in = fopen(argv[2], "rb");
  if (in == NULL) Fail("cannot open the input");
  if (fseek(in, 0, SEEK_END) != 0) Fail("cannot read the input");
  long length = ftell(in);
  if (length < 0 || fseek(in, 0, SEEK_SET) != 0) Fail("cannot read the input");
  size_t size = (size_t)length;
  unsigned char* data = malloc(size + 1);
  unsigned char* piece = malloc(size + 1);
  if (data == NULL || piece == NULL) Fail("out of memory");
  if (fread(data, 1, size, in) != size) Fail("cannot read the input");
  fclose(in);

  unsigned long long offset, count, base, image, kind;
  unsigned long long next = 0;
  while (scanf("%llu %llu %llu %llu %llu", &offset, &count, &base, &image, &kind) == 5) {
    if (offset < next || offset > size || count > size - offset || base > 0xFFFFFFFFull ||
        image > 0xFFFFFFFFull || kind > 1) {
      Fail("a piece out of order or outside the input, or of an unknown kind");
    }
    if (forward && kind == 0) {
      CodeFilterForward(data + offset, piece, (size_t)count, (uint32_t)base, (uint32_t)image);
    } else if (forward) {
      ExceptionTableForward(data + offset, piece, (size_t)count);
    } else if (kind == 0) {
      CodeFilterInverse(data + offset, (size_t)count, (uint32_t)base, (uint32_t)image);
    } else {
      ExceptionTableInverse(data + offset, (size_t)count);
    }
    if (forward) memcpy(data + offset, piece, (size_t)count);
    next = offset + count;
  }
  if (!feof(stdin)) Fail("a line that is not five numbers");
  FILE* out = fopen(argv[3], "wb");
  if (out == NULL || fwrite(data, 1, size, out) != size || fclose(out) != 0) Fail("cannot write the output");
  return 0;
}
