/*
 * Checks that FixedString refuses what does not fit and keeps its length in step with its buffer,
 * and checks the helpers ContainsText and FormatDecimal. The template argument counts characters
 * including the terminator. Text written through Data() is taken over by Sync().
 */
#include "common/fixed_string.h"

#include <gtest/gtest.h>

#include <string>

#include "common/text.h"

namespace {

TEST(FixedString, AssignAndAppendStopAtCapacityAndKeepContents) {
  FixedString<8> text;  // seven characters and the terminator
  ASSERT_TRUE(text.Assign(L"abc"));
  ASSERT_TRUE(text.Append(L"defg"));
  EXPECT_STREQ(L"abcdefg", text.Get());
  EXPECT_EQ(7u, text.Length());

  EXPECT_FALSE(text.Append(L"h"));
  EXPECT_STREQ(L"abcdefg", text.Get());
  EXPECT_FALSE(text.Assign(L"12345678"));
  EXPECT_STREQ(L"abcdefg", text.Get());

  ASSERT_TRUE(text.Assign(L"1234567"));
  EXPECT_STREQ(L"1234567", text.Get());
}

TEST(FixedString, AppendsToItself) {
  FixedString<16> text;
  ASSERT_TRUE(text.Assign(L"ab"));
  // The source is the buffer being extended: a copy running until the source's NUL would overwrite
  // that NUL first and never find its end.
  ASSERT_TRUE(text.Append(text.Get()));
  EXPECT_STREQ(L"abab", text.Get());
}

TEST(FixedString, ListEndsInTwoNulsAndNeedsRoomForBoth) {
  FixedString<6> list;
  // Five characters and two NULs need 7 places of 6; "abcd" fills them exactly with 4 + 2.
  EXPECT_FALSE(list.AssignList(L"abcde"));
  ASSERT_TRUE(list.AssignList(L"abcd"));
  EXPECT_EQ(0, list.Get()[4]);
  EXPECT_EQ(0, list.Get()[5]);

  // A longer earlier content must not leave characters behind the list.
  FixedString<8> reused;
  ASSERT_TRUE(reused.Assign(L"abcdefg"));
  ASSERT_TRUE(reused.AssignList(L"xy"));
  // Compared by explicit length, since a comparison ending at the first NUL would miss the old "d"
  // at index 3.
  EXPECT_EQ(std::wstring(L"xy\0\0", 4), std::wstring(reused.Get(), 4));
}

TEST(FixedString, SyncTakesLengthFromFirstNulAndEmptiesUnterminated) {
  FixedString<4> text;
  wchar_t* data = text.Data();
  data[0] = L'a';
  data[1] = 0;
  text.Sync();
  EXPECT_EQ(1u, text.Length());

  // With all four places filled there is no NUL to take a length from, so the text becomes empty.
  for (size_t i = 0; i < 4; ++i) data[i] = L'x';
  text.Sync();
  EXPECT_TRUE(text.Empty());
  EXPECT_EQ(0, text.Get()[0]);
}

TEST(Text, ContainsTextFindsPartsAnywhereCaseSensitively) {
  struct Case {
    const wchar_t* text;
    const wchar_t* part;
    bool expected;
  } cases[] = {
      {L"--silent", L"--silent", true},
      {L"x--silenty", L"--silent", true},
      {L"--SILENT", L"--silent", false},
      {L"--silen", L"--silent", false},
      {L"", L"", true},
      {L"abc", L"", true},
      {L"", L"a", false},
      {L"aab", L"ab", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, ContainsText(c.text, c.part)) << "text=" << c.text << " part=" << c.part;
  }
}

TEST(Text, FormatDecimalWritesUnsignedDigits) {
  // Ten digits for the largest 32-bit value, and the NUL.
  wchar_t digits[11];
  EXPECT_EQ(1u, FormatDecimal(0, digits));
  EXPECT_STREQ(L"0", digits);
  FormatDecimal(206, digits);
  EXPECT_STREQ(L"206", digits);
  EXPECT_EQ(10u, FormatDecimal(4294967295u, digits));
  EXPECT_STREQ(L"4294967295", digits);
}

}  // namespace
