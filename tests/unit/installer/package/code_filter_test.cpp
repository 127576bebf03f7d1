// The code filter, the exception table's filter and their inverses: a round
// trip gives back every byte, for real programs' code and tables and for
// anything else, and neither direction touches a byte outside its buffer.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "installer/package/code_filter.h"
#include "tests/support/wine_paths.h"

namespace {

std::vector<unsigned char> ReadWhole(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

uint32_t Le32(const std::vector<unsigned char>& bytes, size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (static_cast<uint32_t>(bytes[at + 3]) << 24);
}

// A program's first executable section and its exception table, their
// addresses and the image's size, as scripts/make_setup.py hands them to
// the filters.
struct ProgramParts {
  std::vector<unsigned char> code;
  uint32_t base = 0;
  uint32_t image = 0;
  std::vector<unsigned char> exceptions;
};

ProgramParts ReadParts(const std::vector<unsigned char>& file) {
  ProgramParts parts;
  if (file.size() < 0x40) return parts;
  size_t nt = Le32(file, 0x3C);
  if (nt + 24 + sizeof(IMAGE_OPTIONAL_HEADER64) > file.size()) return parts;
  size_t sections = file[nt + 6] | (file[nt + 7] << 8);
  size_t optionalSize = file[nt + 20] | (file[nt + 21] << 8);
  size_t optional = nt + 24;
  parts.image = Le32(file, optional + offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfImage));
  size_t directory = optional + offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) +
                     IMAGE_DIRECTORY_ENTRY_EXCEPTION * sizeof(IMAGE_DATA_DIRECTORY);
  uint32_t exceptionsAt = Le32(file, directory), exceptionsSize = Le32(file, directory + 4);
  size_t table = optional + optionalSize;
  for (size_t i = 0; i < sections && table + 40 * (i + 1) <= file.size(); ++i) {
    size_t header = table + 40 * i;
    uint32_t characteristics = Le32(file, header + 36);
    uint32_t address = Le32(file, header + 12);
    uint32_t size = Le32(file, header + 16), pointer = Le32(file, header + 20);
    if (pointer > file.size() || size > file.size() - pointer) continue;
    if (exceptionsAt >= address && exceptionsAt - address < size &&
        exceptionsSize <= size - (exceptionsAt - address)) {
      size_t from = pointer + (exceptionsAt - address);
      parts.exceptions.assign(file.begin() + from, file.begin() + from + exceptionsSize);
    }
    if ((characteristics & (IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE)) == 0 || !parts.code.empty()) continue;
    parts.base = address;
    parts.code.assign(file.begin() + pointer, file.begin() + pointer + size);
  }
  return parts;
}

enum class Filter { kCode, kExceptionTable };

// Filters `original` forward and back inside buffers with guard bytes on
// both sides; expects the original back and the guards untouched. Returns
// the filtered bytes.
std::vector<unsigned char> RoundTrip(const std::vector<unsigned char>& original, uint32_t base, uint32_t image,
                                     const std::string& what, Filter filter = Filter::kCode) {
  constexpr size_t kGuard = 64;
  constexpr unsigned char kGuardByte = 0xE8;  // a call opcode: reading it would change the walk
  std::vector<unsigned char> in(original.size() + 2 * kGuard, kGuardByte);
  std::vector<unsigned char> out(original.size() + 2 * kGuard, kGuardByte);
  std::copy(original.begin(), original.end(), in.begin() + kGuard);
  if (filter == Filter::kCode) {
    CodeFilterForward(in.data() + kGuard, out.data() + kGuard, original.size(), base, image);
  } else {
    ExceptionTableForward(in.data() + kGuard, out.data() + kGuard, original.size());
  }
  std::vector<unsigned char> filtered(out.begin() + kGuard, out.end() - kGuard);
  if (filter == Filter::kCode) {
    CodeFilterInverse(out.data() + kGuard, original.size(), base, image);
  } else {
    ExceptionTableInverse(out.data() + kGuard, original.size());
  }
  for (size_t i = 0; i < kGuard; ++i) {
    EXPECT_EQ(kGuardByte, out[i]) << what << ": a write before the buffer";
    EXPECT_EQ(kGuardByte, out[out.size() - 1 - i]) << what << ": a write after the buffer";
  }
  EXPECT_TRUE(std::equal(original.begin(), original.end(), out.begin() + kGuard)) << what << ": not given back";
  return filtered;
}

// The distinct targets of the E8 calls (first byte after the opcode).
size_t DistinctCallFields(const std::vector<unsigned char>& bytes) {
  std::set<uint32_t> fields;
  for (size_t i = 0; i + 5 <= bytes.size(); ++i) {
    if (bytes[i] == 0xE8) fields.insert(Le32(bytes, i + 1));
  }
  return fields.size();
}

// This test program and the built programs (QV_BIN_DIR).
std::vector<std::wstring> RealPrograms() {
  std::vector<std::wstring> paths;
  wchar_t self[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length > 0 && length < MAX_PATH) paths.push_back(self);
  const std::wstring bin = qvtest::FolderFromEnvironment("QV_BIN_DIR");
  if (!bin.empty()) {
    for (const wchar_t* name : {L"quillvane_setup.exe", L"quillvane_installer.exe", L"standin\\chrome.exe",
                                L"tools\\qvdrive.exe"}) {
      paths.push_back(bin + L"\\" + name);
    }
  }
  return paths;
}

TEST(CodeFilter, RealCodeComesBackAndItsCallsBecomeAlike) {
  int programs = 0;
  for (const std::wstring& widePath : RealPrograms()) {
    const std::string path(widePath.begin(), widePath.end());
    ProgramParts parts = ReadParts(ReadWhole(widePath));
    if (parts.code.empty() || parts.exceptions.size() < 120) continue;
    ++programs;
    std::vector<unsigned char> filtered = RoundTrip(parts.code, parts.base, parts.image, path);
    // Calls to one function were different bytes at each call; now they are
    // the same: far fewer distinct fields.
    EXPECT_LT(DistinctCallFields(filtered) * 10, DistinctCallFields(parts.code) * 8) << path;
    // The exception table's entries become small steps: its distinct
    // 32-bit values shrink too.
    std::vector<unsigned char> steps = RoundTrip(parts.exceptions, 0, 0, path, Filter::kExceptionTable);
    auto distinct = [](const std::vector<unsigned char>& bytes) {
      std::set<uint32_t> values;
      for (size_t i = 0; i + 4 <= bytes.size(); i += 4) values.insert(Le32(bytes, i));
      return values.size();
    };
    EXPECT_LT(distinct(steps) * 2, distinct(parts.exceptions)) << path;

    // Cut anywhere (in the middle of an instruction or an entry, most of
    // the time), at another base, and with bytes changed at random.
    std::mt19937 random(static_cast<unsigned>(parts.code.size()));
    for (int round = 0; round < 20; ++round) {
      std::vector<unsigned char> piece(parts.code.begin(),
                                       parts.code.begin() + static_cast<long>(random() % parts.code.size()));
      RoundTrip(piece, parts.base + (random() % 16), parts.image, path + " cut");
      std::vector<unsigned char> mutated = parts.code;
      for (int i = 0; i < 200; ++i) mutated[random() % mutated.size()] = static_cast<unsigned char>(random());
      RoundTrip(mutated, parts.base, parts.image, path + " mutated");
      std::vector<unsigned char> table(parts.exceptions.begin(),
                                       parts.exceptions.begin() + static_cast<long>(random() % parts.exceptions.size()));
      for (int i = 0; i < 20 && !table.empty(); ++i) table[random() % table.size()] = static_cast<unsigned char>(random());
      RoundTrip(table, 0, 0, path + " table cut and mutated", Filter::kExceptionTable);
    }
  }
  EXPECT_EQ(5, programs);
}

TEST(CodeFilter, AnyBytesAnyPlaceComeBack) {
  std::mt19937 random(36);
  // Bytes rich in what the filter looks for, so that fields overlap,
  // collide and sit at the buffer's ends.
  const unsigned char kAlphabet[] = {0xE8, 0xE9, 0x0F, 0x85, 0x8B, 0x05, 0x15, 0xFF, 0x25, 0x48, 0x00, 0xFF, 0x80};
  struct Place {
    const char* what;
    uint32_t base;
    uint32_t image;
  };
  const Place places[] = {
      {"inside a small image", 0x1000, 0x3000},
      {"at the image's start", 0, 0x2000},
      {"ending at the image's end", 0x1000, 0x1000 + 4096},
      {"the largest image", 0x7FFF0000, CODE_FILTER_MAX_IMAGE},
      {"an image too large to map", 0x1000, 0xFFFFFFFF},
      {"a base beyond the image", 0x5000, 0x1000},
      {"an empty image", 0, 0},
  };
  for (const Place& place : places) {
    for (int round = 0; round < 300; ++round) {
      std::vector<unsigned char> bytes(random() % 4097);
      for (unsigned char& b : bytes) {
        b = (round % 2 == 0) ? static_cast<unsigned char>(random()) : kAlphabet[random() % sizeof(kAlphabet)];
      }
      RoundTrip(bytes, place.base, place.image, place.what);
    }
  }
  for (int round = 0; round < 300; ++round) {
    std::vector<unsigned char> bytes(random() % 4097);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(random());
    RoundTrip(bytes, 0, 0, "an exception table of random bytes", Filter::kExceptionTable);
  }
  // Every value of a field, at the edges of what maps and what collides.
  for (uint32_t value : {0u, 1u, 0x0FFBu, 0x0FFCu, 0x1FFFu, 0x2000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFEFFCu,
                         0xFFFFF000u, 0xFFFFFFFFu}) {
    std::vector<unsigned char> call = {0xE8, static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                       static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    RoundTrip(call, 0x1000, 0x2000, "one call");
  }
}

}  // namespace
