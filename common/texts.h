#pragma once

#include <windows.h>

#include "common/fixed_string.h"
#include "text_ids.h"  // made from texts/en.txt: enum class TextId, kTextCount

// The texts a person reads, in the person's language. They live in
// texts/<tag>.txt; the build checks them and compiles each program's own
// into its kTextTable: one block of NUL-terminated UTF-8 texts, each
// distinct text stored once, and per language an offset into it for each
// key. Placeholders read {1}, {2}, {3}.
//
// The logs, registry names and values and exit codes stay English: what is
// logged of a message box is its English text.

struct TextLanguage {
  char tag[6];             // "en", "pt-BR", ...
  bool rightToLeft;        // Arabic, Hebrew
  unsigned offsets[kTextCount];  // 0: the empty text, a key of the other program
};

struct TextTable {
  const char* pool;
  const TextLanguage* languages;  // English first
  unsigned count;
};

// Each program's own, made from texts/*.txt.
extern const TextTable kTextTable;

inline constexpr wchar_t kSwitchLanguage[] = L"--language=";

// The tag setup knows for a Windows language (GetUserDefaultUILanguage):
// the exact language where it matters (Chinese Traditional or Simplified),
// else the primary language's, so Portuguese (Portugal) gets "pt-BR". Null
// for a language setup does not speak.
const char* LanguageTagFor(LANGID language);

// Chooses the language every later text comes in: `tag` (the text after
// --language=, or null) when the program has it, else its primary language
// ("pt-PT" gets "pt-BR", "de-AT" "de"); without a usable tag the user's UI
// language as LanguageTagFor maps it; else English. Languages without a
// translation speak English. Returns the chosen tag.
const char* ChooseLanguage(const wchar_t* tag);

// The language chosen: its tag ("en" before any choice), as the uninstall
// entry hands it on, and whether it reads right to left.
const char* ChosenLanguageTag();
bool ChosenLanguageIsRightToLeft();

// "--language=<tag>" for the language chosen: what the installer writes
// into the uninstall entry's command line and the uninstaller hands to its
// copy, so that the removal speaks as setup did.
const wchar_t* ChosenLanguageSwitch();
// Its tag alone, for the log.
inline const wchar_t* ChosenLanguageTagText() {
  return ChosenLanguageSwitch() + (sizeof(kSwitchLanguage) / sizeof(wchar_t) - 1);
}

// The text after "--language=" in the first of argv[1..argc-1] that starts
// with it (a folder named in another switch may hold the same letters);
// points into argv. Null when none does, or the first names nothing.
const wchar_t* FindLanguageSwitch(int argc, wchar_t* const* argv);

using TextBuffer = FixedString<1024>;

// The text `id` in the chosen language, or in English, with {1}, {2}, {3}
// replaced by `first`, `second`, `third`. False, with `out` empty, when it
// would not fit.
bool ComposeText(TextId id, TextBuffer* out, const wchar_t* first = nullptr, const wchar_t* second = nullptr,
                 const wchar_t* third = nullptr);
bool ComposeEnglishText(TextId id, TextBuffer* out, const wchar_t* first = nullptr,
                        const wchar_t* second = nullptr, const wchar_t* third = nullptr);

// The message box style `type` for the chosen language: right to left
// (MB_RTLREADING | MB_RIGHT) where it reads so, as it is otherwise.
UINT MessageBoxTypeForLanguage(UINT type);

// A message box in the chosen language, read right to left where it reads
// so, logged in English (ShowMessageBox in event_log.h). Returns its answer.
int ShowTextBox(HWND owner, TextId text, TextId caption, UINT type, const wchar_t* first = nullptr,
                const wchar_t* second = nullptr, const wchar_t* third = nullptr);
