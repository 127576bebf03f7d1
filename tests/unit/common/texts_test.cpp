// The texts as each program compiled them in (its own kTextTable), over
// every language file there is, and the choice of language.
#include "common/texts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

namespace {

std::wstring Wide(const char* text) {
  std::wstring wide;
  for (; *text != 0; ++text) wide += static_cast<wchar_t>(*text);
  return wide;
}

std::wstring Raw(const TextLanguage& language, unsigned key) {
  const char* utf8 = kTextTable.pool + language.offsets[key];
  wchar_t wide[1024] = {};
  if (utf8[0] != 0) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 1024);
  return wide;
}

std::vector<std::wstring> Placeholders(const std::wstring& text) {
  std::vector<std::wstring> found;
  for (size_t at = text.find(L'{'); at != std::wstring::npos; at = text.find(L'{', at + 1)) {
    found.push_back(text.substr(at, 3));
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The window's controls: the keys of TextId from kWindowPathLabel to
// kWindowCancelButton, in the order texts/en.txt gives them.
bool IsWindowControl(unsigned key) {
  return key >= static_cast<unsigned>(TextId::kWindowPathLabel) &&
         key <= static_cast<unsigned>(TextId::kWindowCancelButton);
}

// The character after the single "&" ("&&" is a plain one), lower-cased; 0
// when there is not exactly one.
wchar_t AccessKey(const std::wstring& text) {
  wchar_t key = 0;
  int count = 0;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != L'&') continue;
    if (text[i + 1] != L'&') {
      key = static_cast<wchar_t>(std::towlower(text[i + 1]));
      ++count;
    }
    ++i;
  }
  return count == 1 ? key : 0;
}

TEST(Texts, EveryLanguageHasEveryTextWithEnglishsPlaceholdersAndItsOwnAccessKeys) {
  ASSERT_GE(kTextTable.count, 1u);
  const TextLanguage& english = kTextTable.languages[0];
  ASSERT_STREQ("en", english.tag);
  for (unsigned i = 0; i < kTextTable.count; ++i) {
    const TextLanguage& language = kTextTable.languages[i];
    SCOPED_TRACE(language.tag);
    std::wstring tag = Wide(language.tag);
    EXPECT_EQ(tag == L"ar" || tag == L"he", language.rightToLeft);
    std::vector<wchar_t> accessKeys;
    for (unsigned key = 0; key < kTextCount; ++key) {
      SCOPED_TRACE(key);
      std::wstring text = Raw(language, key);
      std::wstring reference = Raw(english, key);
      // A key of the other program is empty in both, or in neither.
      EXPECT_EQ(reference.empty(), text.empty());
      EXPECT_EQ(Placeholders(reference), Placeholders(text));
      if (!IsWindowControl(key) || text.empty()) continue;
      wchar_t accessKey = AccessKey(text);
      EXPECT_NE(0, accessKey) << "exactly one access key";
      EXPECT_EQ(accessKeys.end(), std::find(accessKeys.begin(), accessKeys.end(), accessKey));
      accessKeys.push_back(accessKey);
    }
  }
}

TEST(Texts, TheWindowsLanguageGivesItsTag) {
  struct Case {
    LANGID language;
    const char* tag;  // null: a language setup does not speak
  } cases[] = {
      {MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), "de"},
      {MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN_AUSTRIAN), "de"},
      {MAKELANGID(LANG_PORTUGUESE, SUBLANG_PORTUGUESE_BRAZILIAN), "pt-BR"},
      {MAKELANGID(LANG_PORTUGUESE, SUBLANG_PORTUGUESE), "pt-BR"},  // Portugal's gets Brazil's, not English
      {MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED), "zh-CN"},
      {MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SINGAPORE), "zh-CN"},
      {MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_TRADITIONAL), "zh-TW"},
      {MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_HONGKONG), "zh-TW"},
      {MAKELANGID(LANG_ARABIC, SUBLANG_ARABIC_EGYPT), "ar"},
      {MAKELANGID(LANG_HEBREW, SUBLANG_DEFAULT), "he"},
      {MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_UK), "en"},
      {MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT), "ja"},
      {MAKELANGID(LANG_INDONESIAN, SUBLANG_DEFAULT), "id"},
      {MAKELANGID(LANG_SWEDISH, SUBLANG_DEFAULT), nullptr},
      {MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    const char* tag = LanguageTagFor(c.language);
    if (c.tag == nullptr) {
      EXPECT_EQ(nullptr, tag);
    } else {
      ASSERT_NE(nullptr, tag);
      EXPECT_STREQ(c.tag, tag);
    }
  }
}

// --language: the tag, else its primary language, else the person's
// Windows, else English. German and Arabic are always there.
TEST(Texts, TheSwitchChoosesTheLanguage) {
  const char* windows = LanguageTagFor(GetUserDefaultUILanguage());
  (void)ChooseLanguage(nullptr);
  std::string fallback = ChosenLanguageTag();  // what the person's Windows gives, English without a file
  if (windows == nullptr) EXPECT_EQ("en", fallback);
  struct Case {
    const wchar_t* tag;
    const char* chosen;  // null: the fallback
  } cases[] = {
      {L"de", "de"}, {L"DE", "de"}, {L"de-AT", "de"}, {L"de_CH", "de"}, {L"ar", "ar"}, {L"ar-EG", "ar"},
      {L"en", "en"}, {L"xx", nullptr}, {L"", nullptr}, {L"d", nullptr}, {L"deu", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.tag)));
    std::string expected = c.chosen != nullptr ? c.chosen : fallback;
    EXPECT_EQ(expected, ChooseLanguage(c.tag));
    EXPECT_EQ(expected, ChosenLanguageTag());
    EXPECT_EQ(L"--language=" + Wide(expected.c_str()), ChosenLanguageSwitch());
    EXPECT_EQ(expected == "ar", ChosenLanguageIsRightToLeft());
    // Its message boxes read right to left exactly when it does.
    UINT rightToLeft = expected == "ar" ? MB_RTLREADING | MB_RIGHT : 0;
    EXPECT_EQ(MB_YESNO | MB_ICONERROR | rightToLeft, MessageBoxTypeForLanguage(MB_YESNO | MB_ICONERROR));
  }
  (void)ChooseLanguage(L"en");
}

TEST(Texts, PlaceholdersAreFilledAndNothingIsCut) {
  (void)ChooseLanguage(L"en");
  TextBuffer text;
  ASSERT_TRUE(ComposeText(TextId::kCommonAlreadyRunning, &text));
  EXPECT_STREQ(L"Quillvane Setup is already running.", text.Get());
  (void)ChooseLanguage(L"de");
  ASSERT_TRUE(ComposeText(TextId::kCommonCaption, &text));
  EXPECT_STREQ(L"Quillvane-Setup", text.Get());
  // The English stays at hand for the log.
  ASSERT_TRUE(ComposeEnglishText(TextId::kCommonCaption, &text));
  EXPECT_STREQ(L"Quillvane Setup", text.Get());
  (void)ChooseLanguage(L"en");
  // The uninstaller's texts have no placeholders.
  if (Raw(kTextTable.languages[0], static_cast<unsigned>(TextId::kSetupUserFolderOffer)).empty()) return;
  ASSERT_TRUE(ComposeText(TextId::kSetupUserFolderOffer, &text, L"C:\\A", L"D:\\B"));
  EXPECT_STREQ(L"Setup cannot write to the folder \"C:\\A\": this account may not change it.\n"
               L"Install Quillvane for the current user into \"D:\\B\" instead?",
               text.Get());
  // Where the translation puts them.
  (void)ChooseLanguage(L"de");
  ASSERT_TRUE(ComposeText(TextId::kSetupDowngradeQuestion, &text, L"9.1", L"C:\\Q", L"8.2"));
  std::wstring german = text.Get();
  EXPECT_EQ(0u, german.find(L"Eine neuere Version von Quillvane (9.1) ist in \u201eC:\\Q\u201c installiert. "
                            L"Soll die \u00e4ltere Version 8.2 dar\u00fcber"));
  (void)ChooseLanguage(L"en");
  // A text too long for the buffer is refused whole, never cut.
  std::wstring longPath(1100, L'x');
  EXPECT_FALSE(ComposeText(TextId::kSetupTargetInUse, &text, longPath.c_str()));
  EXPECT_STREQ(L"", text.Get());
}

TEST(Texts, TheSwitchIsFoundAtTheStartOfAnArgument) {
  struct Case {
    std::vector<const wchar_t*> args;
    const wchar_t* expected;
  } cases[] = {
      {{L"p.exe", L"--language=de"}, L"de"},
      {{L"p.exe", L"--silent", L"--language=pt-BR", L"--language=ar"}, L"pt-BR"},
      {{L"p.exe", L"--path=C:\\--language=ar"}, nullptr},  // a folder's name is no switch
      {{L"p.exe", L"--language="}, nullptr},
      {{L"p.exe"}, nullptr},
      {{L"--language=de"}, nullptr},  // the program's own path
  };
  for (const Case& c : cases) {
    std::vector<wchar_t*> argv;
    for (const wchar_t* arg : c.args) argv.push_back(const_cast<wchar_t*>(arg));
    const wchar_t* found = FindLanguageSwitch(static_cast<int>(argv.size()), argv.data());
    if (c.expected == nullptr) {
      EXPECT_EQ(nullptr, found);
    } else {
      ASSERT_NE(nullptr, found);
      EXPECT_STREQ(c.expected, found);
    }
  }
}

}  // namespace
