#include "installer/package/file_version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/unlocked_open.h"
#include "tests/support/wine_paths.h"
#include "tests/unit/common/oplocked_names.h"

namespace fs = std::filesystem;

namespace {

// A VS_VERSIONINFO block as resource compilers lay it out: the header, the
// key "VS_VERSION_INFO", padding to 32 bits, the fixed information.
std::vector<BYTE> VersionBlock(DWORD ms, DWORD ls) {
  // Three WORDs of header take 6 bytes and the key with its terminator 32, which makes 38; padding
  // to a multiple of 4 puts the fixed information at 40.
  std::vector<BYTE> block(40 + sizeof(VS_FIXEDFILEINFO), 0);
  WORD length = static_cast<WORD>(block.size());
  WORD valueLength = sizeof(VS_FIXEDFILEINFO);
  std::memcpy(&block[0], &length, 2);
  std::memcpy(&block[2], &valueLength, 2);
  const wchar_t key[] = L"VS_VERSION_INFO";
  // Sixteen units: the 15 characters of the key and its terminator.
  for (size_t i = 0; i < 16; ++i) {
    WORD c = static_cast<WORD>(key[i]);
    std::memcpy(&block[6 + 2 * i], &c, 2);
  }
  VS_FIXEDFILEINFO info = {};
  info.dwSignature = 0xFEEF04BD;
  info.dwStrucVersion = 0x10000;
  info.dwFileVersionMS = ms;
  info.dwFileVersionLS = ls;
  std::memcpy(&block[40], &info, sizeof(info));
  return block;
}

TEST(FileVersion, ParsesTheFixedInformation) {
  // The parts are 0x007E = 126, 0x0000 = 0, 0x194E = 6478 and 0x00FE = 254.
  std::vector<BYTE> block = VersionBlock(0x007E0000, 0x194E00FE);
  ULONGLONG version = 0;
  ASSERT_TRUE(ParseFileVersion(block.data(), block.size(), &version));
  EXPECT_EQ(0x007E0000194E00FEull, version);
  VersionText text;
  FormatFileVersion(version, &text);
  EXPECT_STREQ(L"126.0.6478.254", text.Get());
}

TEST(FileVersion, RefusesWhatIsNoVersionBlock) {
  // A refused block must leave the output alone; the 7 is checked again after all four refusals.
  ULONGLONG version = 7;
  std::vector<BYTE> shortBlock = VersionBlock(1, 2);
  EXPECT_FALSE(ParseFileVersion(shortBlock.data(), shortBlock.size() - 1, &version));
  std::vector<BYTE> wrongKey = VersionBlock(1, 2);
  // Byte 6 is the low byte of the key's first character.
  wrongKey[6] = 'X';
  EXPECT_FALSE(ParseFileVersion(wrongKey.data(), wrongKey.size(), &version));
  std::vector<BYTE> wrongSignature = VersionBlock(1, 2);
  wrongSignature[40] ^= 1;
  EXPECT_FALSE(ParseFileVersion(wrongSignature.data(), wrongSignature.size(), &version));
  std::vector<BYTE> noValue = VersionBlock(1, 2);
  // Bytes 2 and 3 hold the value length. Zero means that the block has no fixed information, even
  // though its bytes are still there.
  noValue[2] = 0;
  noValue[3] = 0;
  EXPECT_FALSE(ParseFileVersion(noValue.data(), noValue.size(), &version));
  EXPECT_EQ(7u, version);
}

TEST(FileVersion, OrdersLikeTheNumbers) {
  // With the most significant part on top, comparing the numbers compares the versions part by
  // part: 126.0.6478.65535 stays below 126.0.6479.0.
  auto make = [](WORD a, WORD b, WORD c, WORD d) {
    return (static_cast<ULONGLONG>(a) << 48) | (static_cast<ULONGLONG>(b) << 32) |
           (static_cast<ULONGLONG>(c) << 16) | d;
  };
  EXPECT_LT(make(126, 0, 6478, 254), make(126, 0, 6478, 255));
  EXPECT_LT(make(126, 0, 6478, 65535), make(126, 0, 6479, 0));
  EXPECT_LT(make(125, 65535, 65535, 65535), make(126, 0, 0, 0));
  VersionText text;
  // The longest text a version can give, 23 characters, so it also tests the room in VersionText.
  FormatFileVersion(make(65535, 65535, 65535, 65535), &text);
  EXPECT_STREQ(L"65535.65535.65535.65535", text.Get());
}

TEST(FileVersion, ReadsTheStandInBrowsersAndNoneFromAFileWithout) {
  fs::path bin = qvtest::FolderFromEnvironment("QV_BIN_DIR");
  ASSERT_FALSE(bin.empty()) << "QV_BIN_DIR is not set";
  ULONGLONG version = 0;
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
            ReadFileVersion((bin / L"standin" / L"chrome.exe").wstring().c_str(), &version));
  VersionText text;
  FormatFileVersion(version, &text);
  EXPECT_STREQ(L"126.0.6478.254", text.Get());
  // The driver carries no version resource.
  EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS),
            ReadFileVersion((bin / L"tools" / L"qvdrive.exe").wstring().c_str(), &version));
  EXPECT_NE(static_cast<DWORD>(ERROR_SUCCESS),
            ReadFileVersion((bin / L"standin" / L"missing.exe").wstring().c_str(), &version));
}

// The installed program is read by an elevated run, and every user may
// read it and hold an oplock on it: the read does not wait for it.
TEST(FileVersion, AProgramUnderAnOplockIsNotWaitedFor) {
  fs::path bin = qvtest::FolderFromEnvironment("QV_BIN_DIR");
  ASSERT_FALSE(bin.empty()) << "QV_BIN_DIR is not set";
  ULONGLONG version = 0;
  {
    OplockedNames oplocked(L"chrome.exe");
    EXPECT_EQ(kErrorOplockBreakInProgress,
              ReadFileVersion((bin / L"standin" / L"chrome.exe").wstring().c_str(), &version));
    EXPECT_EQ(1, OplockedNames::Refused());
    EXPECT_EQ(0, OplockedNames::Waiting());
  }
}

// The version resource found in the file as it lies on the disk; any
// offset cut off or bent to lead outside the file finds none.
TEST(FileVersion, FindsTheResourceInTheFileAndNothingOutsideIt) {
  fs::path bin = qvtest::FolderFromEnvironment("QV_BIN_DIR");
  ASSERT_FALSE(bin.empty()) << "QV_BIN_DIR is not set";
  std::ifstream in(bin / L"standin" / L"chrome.exe", std::ios::binary);
  std::vector<BYTE> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(image.size(), 1024u);
  const void* resource = nullptr;
  size_t size = 0;
  ASSERT_TRUE(FindVersionResource(image.data(), image.size(), &resource, &size));
  ULONGLONG version = 0;
  ASSERT_TRUE(ParseFileVersion(resource, size, &version));
  VersionText text;
  FormatFileVersion(version, &text);
  EXPECT_STREQ(L"126.0.6478.254", text.Get());
  const size_t resourceEnd = static_cast<const BYTE*>(resource) - image.data() + size;
  EXPECT_FALSE(FindVersionResource(image.data(), resourceEnd - 1, &resource, &size)) << "cut inside the resource";
  EXPECT_FALSE(FindVersionResource(image.data(), 0x40, &resource, &size)) << "only the DOS header";
  std::vector<BYTE> bent = image;
  DWORD outside = 0x7FFFFFF0;
  std::memcpy(&bent[0x3C], &outside, sizeof(outside));
  EXPECT_FALSE(FindVersionResource(bent.data(), bent.size(), &resource, &size)) << "the PE header outside";
  // A planted 4096-byte file whose PE header fills its last 26 bytes, with
  // an optional header of 2 (the PE32+ magic alone): what lies past the
  // end is not the file's, nor readable here (a page without access).
  BYTE* pages = static_cast<BYTE*>(VirtualAlloc(nullptr, 2 * 4096, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(nullptr, pages);
  ASSERT_NE(nullptr, VirtualAlloc(pages, 4096, MEM_COMMIT, PAGE_READWRITE));
  std::memset(pages, 0, 4096);
  const DWORD pe = 4070;
  const WORD optionalSize = 2;
  const WORD magic = 0x20B;
  pages[0] = 'M';
  pages[1] = 'Z';
  std::memcpy(&pages[0x3C], &pe, sizeof(pe));
  std::memcpy(&pages[pe], "PE\0\0", 4);
  std::memcpy(&pages[pe + 20], &optionalSize, sizeof(optionalSize));
  std::memcpy(&pages[pe + 24], &magic, sizeof(magic));
  EXPECT_FALSE(FindVersionResource(pages, 4096, &resource, &size)) << "the header at the file's end";
  VirtualFree(pages, 0, MEM_RELEASE);
}

}  // namespace
