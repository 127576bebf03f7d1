/*
 * Composes program texts into strings that tests can compare or show. A text that cannot be
 * composed comes back as a fixed phrase instead of an error. TextIn leaves English chosen,
 * whatever language was chosen before the call.
 */
#include "tests/support/english_texts.h"

#include <windows.h>

namespace {

std::wstring Compose(TextId id, const std::wstring& first, const std::wstring& second, const std::wstring& third) {
  TextBuffer text;
  if (!ComposeText(id, &text, first.c_str(), second.c_str(), third.c_str())) return L"(the text does not fit)";
  return text.Get();
}

}  // namespace

std::wstring English(TextId id, const std::wstring& first, const std::wstring& second, const std::wstring& third) {
  TextBuffer text;
  if (!ComposeEnglishText(id, &text, first.c_str(), second.c_str(), third.c_str())) return L"(the text does not fit)";
  return text.Get();
}

// Chooses the language for the one text and English again after it.
std::wstring TextIn(const char* tag, TextId id, const std::wstring& first, const std::wstring& second,
                    const std::wstring& third) {
  wchar_t wide[8] = {};
  // Copies at most 7 characters, so the eighth stays zero and ends the string; a longer tag is
  // cut.
  for (size_t i = 0; tag[i] != 0 && i < 7; ++i) wide[i] = static_cast<wchar_t>(tag[i]);
  (void)ChooseLanguage(wide);
  std::wstring text = Compose(id, first, second, third);
  (void)ChooseLanguage(L"en");
  return text;
}
