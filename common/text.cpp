#include "common/text.h"

bool ContainsText(const wchar_t* text, const wchar_t* part) {
  // Written out rather than wcsstr: Wine's msvcrt answers an empty text
  // differently from Windows'.
  for (const wchar_t* start = text;; ++start) {
    const wchar_t* a = start;
    const wchar_t* b = part;
    while (*b != 0 && *a == *b) {
      ++a;
      ++b;
    }
    if (*b == 0) return true;
    if (*start == 0) return false;
  }
}

size_t FormatDecimal(DWORD value, wchar_t* out) {
  wchar_t reversed[10];
  size_t count = 0;
  do {
    reversed[count++] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
  out[count] = 0;
  return count;
}
