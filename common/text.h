#pragma once

#include <windows.h>

// True when `part` occurs anywhere in `text` (case-sensitive). An empty
// `part` occurs in every text.
bool ContainsText(const wchar_t* text, const wchar_t* part);

// Writes `value` as unsigned decimal digits (no sign, no leading zeros) into
// `out`, which holds at least 11 characters. Returns the digits' count.
size_t FormatDecimal(DWORD value, wchar_t* out);

// Whether `a` and `b`, `length` characters each, are the same text when
// case is ignored the way the file system ignores it: character by
// character, by the system's fixed uppercase table, whatever the language
// of the system (on a Turkish system "i" still matches "I").
// CompareStringOrdinal where Windows has it (Vista and later), else each
// character uppercased with the invariant locale's table.
bool SameTextIgnoringCase(const wchar_t* a, const wchar_t* b, size_t length);

// The same for two NUL-terminated texts of any length.
bool SameNameIgnoringCase(const wchar_t* a, const wchar_t* b);
