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

namespace {

using CompareStringOrdinalFunction = int(WINAPI*)(LPCWSTR, int, LPCWSTR, int, BOOL);

// Windows XP has no such function. Looked up on each call: a function-local
// static would pull the C++ library's thread-safe initialisation into
// programs that otherwise weigh tens of KB.
CompareStringOrdinalFunction OrdinalCompare() {
  return reinterpret_cast<CompareStringOrdinalFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "CompareStringOrdinal")));
}

wchar_t UpperInvariant(wchar_t c) {
  wchar_t upper = c;
  if (LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, &c, 1, &upper, 1) != 1) return c;
  return upper;
}

}  // namespace

bool SameTextIgnoringCase(const wchar_t* a, const wchar_t* b, size_t length) {
  CompareStringOrdinalFunction compare = OrdinalCompare();
  if (compare != nullptr && length <= 0x7fffffff) {
    int count = static_cast<int>(length);
    return compare(a, count, b, count, TRUE) == CSTR_EQUAL;
  }
  for (size_t i = 0; i < length; ++i) {
    if (a[i] != b[i] && UpperInvariant(a[i]) != UpperInvariant(b[i])) return false;
  }
  return true;
}

bool SameNameIgnoringCase(const wchar_t* a, const wchar_t* b) {
  size_t aLength = 0;
  while (a[aLength] != 0) ++aLength;
  size_t bLength = 0;
  while (b[bLength] != 0) ++bLength;
  return aLength == bLength && SameTextIgnoringCase(a, b, aLength);
}
