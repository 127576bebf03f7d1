#pragma once

#include <windows.h>

// True when `part` occurs anywhere in `text` (case-sensitive). An empty
// `part` occurs in every text.
bool ContainsText(const wchar_t* text, const wchar_t* part);

// Writes `value` as unsigned decimal digits (no sign, no leading zeros) into
// `out`, which holds at least 11 characters. Returns the digits' count.
size_t FormatDecimal(DWORD value, wchar_t* out);
