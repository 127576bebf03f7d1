/*
 * Decodes the package archive as a stream and refuses entry names that could land outside the
 * unpacking folder or mean something else to Windows. ArchiveReader::Feed runs a state machine
 * over whatever bytes it is given, gathers fixed-length fields through Collect and passes each
 * entry to the sink. Its state survives between calls, so an entry may be split at any byte.
 */
#include "installer/package/package_archive.h"

namespace {

// Starts at the last byte, the most significant: 34 12 gives 0x12, then 0x1234. A `count` above 8
// would lose the high bytes.
ULONGLONG ReadLittleEndian(const unsigned char* bytes, size_t count) {
  ULONGLONG value = 0;
  for (size_t i = count; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

wchar_t ToUpper(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// CON, PRN, AUX, NUL, COM0-9 and LPT0-9 (the superscript digits 1 to 3 too)
// name devices in every folder, whatever extension follows ("NUL.txt" is
// NUL too); make_setup.py refuses the same names.
bool IsDeviceName(const wchar_t* part, size_t length) {
  size_t stem = 0;
  while (stem < length && part[stem] != L'.') ++stem;
  // Windows also ignores spaces before the extension ("CON .txt").
  while (stem > 0 && part[stem - 1] == L' ') --stem;
  static const wchar_t* const kThreeLetter[] = {L"CON", L"PRN", L"AUX", L"NUL"};
  // The stem alone decides: "con.txt" has a stem of 3 and matches, "console" has one of 7 and does
  // not.
  if (stem == 3) {
    for (const wchar_t* device : kThreeLetter) {
      if (ToUpper(part[0]) == device[0] && ToUpper(part[1]) == device[1] && ToUpper(part[2]) == device[2]) {
        return true;
      }
    }
    return false;
  }
  wchar_t digit = stem == 4 ? part[3] : 0;
  bool portDigit = (digit >= L'0' && digit <= L'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
  if (portDigit) {
    wchar_t a = ToUpper(part[0]), b = ToUpper(part[1]), c = ToUpper(part[2]);
    return (a == L'C' && b == L'O' && c == L'M') || (a == L'L' && b == L'P' && c == L'T');
  }
  return false;
}

// Judges one part between backslashes. The backslash is missing from the characters below because
// the caller has already split the name there.
bool IsSafePart(const wchar_t* part, size_t length) {
  if (length == 0) return false;
  if (length == 1 && part[0] == L'.') return false;
  if (length == 2 && part[0] == L'.' && part[1] == L'.') return false;
  // Windows drops trailing dots and spaces: "a." would be "a".
  if (part[length - 1] == L'.' || part[length - 1] == L' ') return false;
  for (size_t i = 0; i < length; ++i) {
    wchar_t c = part[i];
    // The control character test also catches an embedded NUL, which would otherwise cut the name
    // short once it is handed on as NUL-terminated text.
    if (c < 0x20 || c == L'/' || c == L':' || c == L'*' || c == L'?' || c == L'"' || c == L'<' ||
        c == L'>' || c == L'|') {
      return false;
    }
  }
  return !IsDeviceName(part, length);
}

}  // namespace

bool IsSafeEntryName(const wchar_t* name, size_t length) {
  if (length == 0 || length > kMaxEntryNameLength) return false;
  size_t start = 0;
  // Runs one step past the end so that the last part is checked too: "locales\de.pak" gives the
  // parts 0 to 7 and 8 to 14. A leading, trailing or doubled backslash yields an empty part, which
  // is refused.
  for (size_t i = 0; i <= length; ++i) {
    if (i < length && name[i] != L'\\') continue;
    if (!IsSafePart(name + start, i - start)) return false;
    start = i + 1;
  }
  return true;
}

// Returns false only when the input has run out; `fill_` then keeps the place, and the next call
// must ask for the same field and count. `into` must hold `count` bytes.
bool ArchiveReader::Collect(const unsigned char** data, size_t* size, unsigned char* into, size_t count) {
  while (fill_ < count && *size > 0) {
    into[fill_++] = **data;
    ++*data;
    --*size;
  }
  if (fill_ < count) return false;
  fill_ = 0;
  return true;
}

DWORD ArchiveReader::NameDone() {
  for (size_t i = 0; i < nameLength_; ++i) {
    name_[i] = static_cast<wchar_t>(nameBytes_[2 * i] | (nameBytes_[2 * i + 1] << 8));
  }
  name_[nameLength_] = 0;
  // Checked before the sink sees the name, for folders and both kinds of file alike.
  if (!IsSafeEntryName(name_, nameLength_)) return ERROR_INVALID_DATA;
  if (kind_ == kArchiveFolder) {
    state_ = State::kKind;
    return sink_->OnFolder(name_);
  }
  state_ = State::kFileSize;
  return ERROR_SUCCESS;
}

// Success means only that the bytes so far were acceptable; the caller learns from Finished
// whether the archive was complete. An error leaves the reader partway through an entry, so
// feeding must stop there.
DWORD ArchiveReader::Feed(const unsigned char* data, size_t size) {
  while (size > 0) {
    DWORD result = ERROR_SUCCESS;
    switch (state_) {
      case State::kDone:
        return ERROR_INVALID_DATA;  // nothing may follow the end
      case State::kKind:
        kind_ = *data++;
        --size;
        if (kind_ == kArchiveEnd) {
          state_ = State::kDone;
        } else if (kind_ == kArchiveFolder || kind_ == kArchiveFile || kind_ == kArchiveListedFile) {
          state_ = State::kNameLength;
        } else {
          return ERROR_INVALID_DATA;
        }
        break;
      case State::kNameLength:
        if (!Collect(&data, &size, field_, 2)) break;
        nameLength_ = static_cast<size_t>(ReadLittleEndian(field_, 2));
        // Keeps the name within `nameBytes_` and `name_`, which are sized for kMaxEntryNameLength.
        if (nameLength_ == 0 || nameLength_ > kMaxEntryNameLength) return ERROR_INVALID_DATA;
        state_ = State::kName;
        break;
      case State::kName:
        if (!Collect(&data, &size, nameBytes_, 2 * nameLength_)) break;
        result = NameDone();
        break;
      case State::kFileSize:
        if (!Collect(&data, &size, field_, 8)) break;
        fileLeft_ = ReadLittleEndian(field_, 8);
        if (kind_ == kArchiveListedFile) {
          state_ = State::kKind;
          result = sink_->OnListedFile(name_, fileLeft_);
          fileLeft_ = 0;
          break;
        }
        // Compared before subtracting, so the allowance cannot wrap: with 100 bytes allowed, a
        // file of 60 leaves 40 and a following one of 50 is refused. Listed files bring no bytes
        // and are not counted.
        if (fileLeft_ > bytesLeft_) return ERROR_INVALID_DATA;
        bytesLeft_ -= fileLeft_;
        result = sink_->OnFileStart(name_, fileLeft_);
        state_ = State::kFileData;
        // An empty file ends here, since waiting in kFileData would delay its OnFileEnd until more
        // input came.
        if (result == ERROR_SUCCESS && fileLeft_ == 0) {
          state_ = State::kKind;
          result = sink_->OnFileEnd();
        }
        break;
      case State::kFileData: {
        // A piece never crosses the file's end; the bytes after it belong to the next entry.
        size_t piece = fileLeft_ < size ? static_cast<size_t>(fileLeft_) : size;
        result = sink_->OnFileData(data, piece);
        data += piece;
        size -= piece;
        fileLeft_ -= piece;
        if (result == ERROR_SUCCESS && fileLeft_ == 0) {
          state_ = State::kKind;
          result = sink_->OnFileEnd();
        }
        break;
      }
    }
    if (result != ERROR_SUCCESS) return result;
  }
  return ERROR_SUCCESS;
}
