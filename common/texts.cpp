#include "common/texts.h"

#include "common/event_log.h"

namespace {

const TextLanguage* g_language = nullptr;  // null: English

const TextLanguage& English() { return kTextTable.languages[0]; }
const TextLanguage& Chosen() { return g_language != nullptr ? *g_language : English(); }

struct WindowsLanguage {
  WORD primary;
  WORD sub;  // 0: any
  const char* tag;
};

// Exact languages first: a primary language's entry comes after them.
constexpr WindowsLanguage kWindowsLanguages[] = {
    {LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL, "zh-TW"},
    {LANG_CHINESE, SUBLANG_CHINESE_HONGKONG, "zh-TW"},
    {LANG_CHINESE, SUBLANG_CHINESE_MACAU, "zh-TW"},
    {LANG_CHINESE, 0, "zh-CN"},
    {LANG_ENGLISH, 0, "en"},
    {LANG_GERMAN, 0, "de"},
    {LANG_FRENCH, 0, "fr"},
    {LANG_SPANISH, 0, "es"},
    {LANG_ITALIAN, 0, "it"},
    {LANG_PORTUGUESE, 0, "pt-BR"},
    {LANG_DUTCH, 0, "nl"},
    {LANG_POLISH, 0, "pl"},
    {LANG_CZECH, 0, "cs"},
    {LANG_RUSSIAN, 0, "ru"},
    {LANG_UKRAINIAN, 0, "uk"},
    {LANG_TURKISH, 0, "tr"},
    {LANG_ARABIC, 0, "ar"},
    {LANG_HEBREW, 0, "he"},
    {LANG_JAPANESE, 0, "ja"},
    {LANG_KOREAN, 0, "ko"},
    {LANG_VIETNAMESE, 0, "vi"},
    {LANG_INDONESIAN, 0, "id"},
};

wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Whether `tag` (wide, ends at NUL) is `known`, or, with `primaryOnly`, has
// the same primary language (the part before '-'). Case is ignored.
bool TagMatches(const wchar_t* tag, const char* known, bool primaryOnly) {
  size_t i = 0;
  for (; known[i] != 0; ++i) {
    if (primaryOnly && known[i] == '-') break;
    if (Lower(tag[i]) != Lower(static_cast<wchar_t>(known[i]))) return false;
  }
  if (!primaryOnly) return tag[i] == 0;
  return tag[i] == 0 || tag[i] == L'-' || tag[i] == L'_';
}

const TextLanguage* FindLanguage(const wchar_t* tag, bool primaryOnly) {
  for (unsigned i = 0; i < kTextTable.count; ++i) {
    if (TagMatches(tag, kTextTable.languages[i].tag, primaryOnly)) return &kTextTable.languages[i];
  }
  return nullptr;
}

const TextLanguage* FindLanguageByTag(const char* tag) {
  for (unsigned i = 0; i < kTextTable.count; ++i) {
    const char* known = kTextTable.languages[i].tag;
    size_t j = 0;
    while (known[j] != 0 && known[j] == tag[j]) ++j;
    if (known[j] == 0 && tag[j] == 0) return &kTextTable.languages[i];
  }
  return nullptr;
}

// The UTF-8 text into `out` (`capacity` characters, NUL included). False
// when it does not fit.
bool Widen(const char* text, wchar_t* out, int capacity) {
  if (text[0] == 0) {
    out[0] = 0;
    return true;
  }
  int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, out, capacity);
  return length > 0;
}

bool Compose(const TextLanguage& language, TextId id, TextBuffer* out, const wchar_t* const* arguments) {
  out->Clear();
  wchar_t pattern[TextBuffer::kCapacity];
  if (!Widen(kTextTable.pool + language.offsets[static_cast<unsigned>(id)], pattern, TextBuffer::kCapacity)) {
    return false;
  }
  wchar_t composed[TextBuffer::kCapacity];
  size_t length = 0;
  for (const wchar_t* p = pattern; *p != 0; ++p) {
    const wchar_t* piece = nullptr;
    wchar_t single[2] = {*p, 0};
    if (p[0] == L'{' && p[1] >= L'1' && p[1] <= L'3' && p[2] == L'}') {
      piece = arguments[p[1] - L'1'];
      if (piece == nullptr) piece = L"";
      p += 2;
    } else {
      piece = single;
    }
    for (; *piece != 0; ++piece) {
      if (length + 1 >= TextBuffer::kCapacity) return false;
      composed[length++] = *piece;
    }
  }
  composed[length] = 0;
  return out->Assign(composed);
}

}  // namespace

const char* LanguageTagFor(LANGID language) {
  WORD primary = PRIMARYLANGID(language);
  WORD sub = SUBLANGID(language);
  for (const WindowsLanguage& known : kWindowsLanguages) {
    if (known.primary == primary && (known.sub == 0 || known.sub == sub)) return known.tag;
  }
  return nullptr;
}

const char* ChooseLanguage(const wchar_t* tag) {
  const TextLanguage* chosen = nullptr;
  if (tag != nullptr && tag[0] != 0) {
    chosen = FindLanguage(tag, false);
    if (chosen == nullptr) chosen = FindLanguage(tag, true);
  }
  if (chosen == nullptr) {
    const char* windows = LanguageTagFor(GetUserDefaultUILanguage());
    if (windows != nullptr) chosen = FindLanguageByTag(windows);
  }
  g_language = chosen;
  return Chosen().tag;
}

const char* ChosenLanguageTag() { return Chosen().tag; }

const wchar_t* ChosenLanguageSwitch() {
  static wchar_t text[sizeof(kSwitchLanguage) / sizeof(wchar_t) + sizeof(TextLanguage::tag)];
  size_t length = 0;
  for (const wchar_t* p = kSwitchLanguage; *p != 0; ++p) text[length++] = *p;
  for (const char* p = Chosen().tag; *p != 0; ++p) text[length++] = static_cast<wchar_t>(*p);
  text[length] = 0;
  return text;
}

const wchar_t* FindLanguageSwitch(int argc, wchar_t* const* argv) {
  constexpr size_t kLength = sizeof(kSwitchLanguage) / sizeof(wchar_t) - 1;
  for (int i = 1; i < argc; ++i) {
    size_t matched = 0;
    while (matched < kLength && argv[i][matched] == kSwitchLanguage[matched]) ++matched;
    if (matched == kLength) return argv[i][kLength] != 0 ? argv[i] + kLength : nullptr;
  }
  return nullptr;
}
bool ChosenLanguageIsRightToLeft() { return Chosen().rightToLeft; }

bool ComposeText(TextId id, TextBuffer* out, const wchar_t* first, const wchar_t* second, const wchar_t* third) {
  const wchar_t* arguments[] = {first, second, third};
  return Compose(Chosen(), id, out, arguments);
}

bool ComposeEnglishText(TextId id, TextBuffer* out, const wchar_t* first, const wchar_t* second,
                        const wchar_t* third) {
  const wchar_t* arguments[] = {first, second, third};
  return Compose(English(), id, out, arguments);
}

UINT MessageBoxTypeForLanguage(UINT type) {
  return ChosenLanguageIsRightToLeft() ? type | MB_RTLREADING | MB_RIGHT : type;
}

int ShowTextBox(HWND owner, TextId text, TextId caption, UINT type, const wchar_t* first, const wchar_t* second,
                const wchar_t* third) {
  TextBuffer shownText;
  TextBuffer shownCaption;
  TextBuffer loggedText;
  TextBuffer loggedCaption;
  (void)ComposeText(text, &shownText, first, second, third);
  (void)ComposeText(caption, &shownCaption);
  (void)ComposeEnglishText(text, &loggedText, first, second, third);
  (void)ComposeEnglishText(caption, &loggedCaption);
  return ShowMessageBoxLogged(owner, shownText.Get(), shownCaption.Get(), MessageBoxTypeForLanguage(type),
                              loggedText.Get(), loggedCaption.Get());
}
