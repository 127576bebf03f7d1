// The run's log: the switch, the file's lines, and the message boxes that
// go through it.
#include "common/event_log.h"

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/folder_tree.h"
#include "common/unlocked_open.h"
#include "tests/support/wine_paths.h"
#include "tests/unit/common/oplocked_names.h"

namespace {

std::wstring TempFile(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  return std::wstring(folder) + name;
}

std::vector<std::string> ReadLines(const std::wstring& path) {
  std::ifstream file(path.c_str(), std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  std::vector<std::string> lines;
  std::string text = content.str();
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(text.size(), start) << "a line without its \\r\\n";
  return lines;
}

// The line without its time stamp, which must be well formed.
std::string Event(const std::string& line) {
  static const std::regex stamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} )");
  EXPECT_TRUE(std::regex_search(line, stamp)) << line;
  return line.size() >= 24 ? line.substr(24) : line;
}

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = TempFile(L"qv_event_log_test.log");
    DeleteFileW(path_.c_str());
  }
  void TearDown() override {
    CloseEventLog();
    AllowMessageBoxesForTesting();
    DeleteFileW(path_.c_str());
  }
  std::wstring path_;
};

TEST(EventLogSwitch, FirstArgumentHoldingTheSwitchNamesTheFile) {
  struct Case {
    std::vector<const wchar_t*> args;
    const wchar_t* file;  // null: none
  } cases[] = {
      {{L"setup.exe"}, nullptr},
      {{L"setup.exe", L"--log=C:\\x.log"}, L"C:\\x.log"},
      {{L"setup.exe", L"--silent", L"--log=a.log", L"--log=b.log"}, L"a.log"},
      {{L"setup.exe", L"x--log=C:\\with space\\y.log"}, L"C:\\with space\\y.log"},
      {{L"setup.exe", L"--log="}, nullptr},
      {{L"setup.exe", L"--LOG=a.log", L"--log"}, nullptr},
      {{L"--log=program.log"}, nullptr},  // argv[0] is the program
  };
  for (const Case& c : cases) {
    std::vector<wchar_t*> argv;
    for (const wchar_t* arg : c.args) argv.push_back(const_cast<wchar_t*>(arg));
    const wchar_t* file = FindLogSwitch(static_cast<int>(argv.size()), argv.data());
    if (c.file == nullptr) {
      EXPECT_EQ(nullptr, file) << c.args.size();
    } else {
      ASSERT_NE(nullptr, file);
      EXPECT_STREQ(c.file, file);
    }
  }
}

TEST_F(EventLogTest, AppendsStampedUtf8LinesToWhatIsThere) {
  {
    std::ofstream earlier(path_.c_str(), std::ios::binary);
    earlier << "an earlier run\r\n";
  }
  ASSERT_TRUE(OpenEventLog(path_.c_str()));
  ASSERT_NE(nullptr, EventLogPath());
  EXPECT_EQ(0, lstrcmpiW(path_.c_str(), EventLogPath()));
  LogRunStart(L"Quillvane Setup", L"1.2.3.4");
  LogEvent(L"copy: into C:\\Programme\\Quillvane \u00fc\u4e2d", L"\r\nsecond line");
  LogResult(L"clearing", ERROR_SUCCESS);
  LogResult(L"copy", ERROR_DISK_FULL);
  EXPECT_EQ(-1, LogExit(L"Quillvane Setup", -1));
  EXPECT_EQ(3, LogExit(L"Quillvane Setup", 3));
  CloseEventLog();
  EXPECT_EQ(nullptr, EventLogPath());
  LogEvent(L"after closing: not written");

  std::vector<std::string> lines = ReadLines(path_);
  ASSERT_EQ(8u, lines.size());
  EXPECT_EQ("an earlier run", lines[0]);
  EXPECT_EQ(0u, Event(lines[1]).find("Quillvane Setup 1.2.3.4 started: ")) << lines[1];
  EXPECT_TRUE(std::regex_match(Event(lines[2]), std::regex(R"(Windows \d+\.\d+ build \d+ .*)")))
      << lines[2];
  EXPECT_EQ("copy: into C:\\Programme\\Quillvane \xc3\xbc\xe4\xb8\xad  second line", Event(lines[3]));
  EXPECT_EQ("clearing: done", Event(lines[4]));
  EXPECT_EQ("copy: failed, Win32 error code 112", Event(lines[5]));
  EXPECT_EQ("Quillvane Setup finished: exit code -1", Event(lines[6]));
  EXPECT_EQ("Quillvane Setup finished: exit code 3", Event(lines[7]));
}

TEST_F(EventLogTest, ALogThatCannotBeOpenedWritesNothing) {
  std::wstring missingFolder = TempFile(L"qv_no_such_folder\\run.log");
  EXPECT_FALSE(OpenEventLog(missingFolder.c_str()));
  EXPECT_EQ(nullptr, EventLogPath());
  LogEvent(L"nowhere");  // must simply do nothing
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(missingFolder.c_str()));

  // A second open closes the first log.
  ASSERT_TRUE(OpenEventLog(path_.c_str()));
  EXPECT_FALSE(OpenEventLog(missingFolder.c_str()));
  LogEvent(L"nowhere either");
  EXPECT_TRUE(ReadLines(path_).empty());
}

// A run as the system account may be asked to log into a folder every user
// can write to: a name planted there must not make it write elsewhere.
// (Wine shows a link to an existing file as that file: that case is
// Windows' alone. A link that leads nowhere is made as a link to a folder
// that is then removed.)
TEST_F(EventLogTest, ANamePlantedAsALinkIsRefusedAndWhatItLeadsToUnchanged) {
  const std::wstring victim = TempFile(L"qv_event_log_victim.txt");
  const std::wstring victimFolder = TempFile(L"qv_event_log_victim_folder");
  const std::wstring notYet = TempFile(L"qv_event_log_not_yet");
  {
    std::ofstream file(victim.c_str(), std::ios::binary);
    file << "the user's";
  }
  CreateDirectoryW(victimFolder.c_str(), nullptr);
  enum class Plant { kLinkToNothingYet, kLinkToFolder, kHardLink };
  struct Case {
    const char* what;
    Plant plant;
  } cases[] = {
      {"a symbolic link to a name nothing has yet", Plant::kLinkToNothingYet},
      {"a symbolic link to a folder", Plant::kLinkToFolder},
      {"a second hard link of a file", Plant::kHardLink},
  };
  const std::wstring planted = TempFile(L"qv_event_log_planted.log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.plant == Plant::kHardLink) {
      ASSERT_TRUE(CreateHardLinkW(planted.c_str(), victim.c_str(), nullptr)) << GetLastError();
    } else if (c.plant == Plant::kLinkToFolder) {
      ASSERT_TRUE(qvtest::MakeFolderLink(planted, victimFolder));
    } else {
      ASSERT_TRUE(CreateDirectoryW(notYet.c_str(), nullptr));
      ASSERT_TRUE(qvtest::MakeFolderLink(planted, notYet));
      ASSERT_TRUE(RemoveDirectoryW(notYet.c_str()));
    }
    EXPECT_FALSE(OpenEventLog(planted.c_str()));
    EXPECT_EQ(nullptr, EventLogPath());
    LogEvent(L"written through the planted name");
    CloseEventLog();
    if (c.plant == Plant::kHardLink) {
      EXPECT_TRUE(DeleteFileW(planted.c_str()));
    } else {
      // A link that leads nowhere is not seen by Wine: it is given its
      // folder back to be removed.
      EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(notYet.c_str())) << "created through the link";
      if (c.plant == Plant::kLinkToNothingYet) CreateDirectoryW(notYet.c_str(), nullptr);
      EXPECT_TRUE(qvtest::RemoveTreeLinkSafe(planted));
      RemoveDirectoryW(notYet.c_str());
    }
  }
  std::ifstream file(victim.c_str(), std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  file.close();
  EXPECT_EQ("the user's", content.str());
  EXPECT_TRUE(RemoveDirectoryW(victimFolder.c_str())) << "the folder is there, and nothing was made in it";
  DeleteFileW(victim.c_str());
}

// The folder the log is asked for in may be planted as a link too: the log
// is created relative to the folder itself, never in what a link in its
// place leads to; in a plain folder beside it, it is made as ever.
TEST_F(EventLogTest, AFolderPlantedAsALinkIsRefusedAndWhatItLeadsToUnchanged) {
  const std::wstring victimFolder = TempFile(L"qv_event_log_victim_folder2");
  const std::wstring linkedFolder = TempFile(L"qv_event_log_linked_folder");
  const std::wstring plainFolder = TempFile(L"qv_event_log_plain_folder");
  ASSERT_TRUE(CreateDirectoryW(victimFolder.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(plainFolder.c_str(), nullptr));
  ASSERT_TRUE(qvtest::MakeFolderLink(linkedFolder, victimFolder));

  EXPECT_FALSE(OpenEventLog((linkedFolder + L"\\run.log").c_str()));
  LogEvent(L"written through the planted folder");
  CloseEventLog();
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((victimFolder + L"\\run.log").c_str()))
      << "created through the link";

  EXPECT_TRUE(OpenEventLog((plainFolder + L"\\run.log").c_str()));
  LogEvent(L"written");
  CloseEventLog();
  EXPECT_EQ(1u, ReadLines(plainFolder + L"\\run.log").size());

  EXPECT_TRUE(qvtest::RemoveTreeLinkSafe(linkedFolder));
  DeleteFileW((victimFolder + L"\\run.log").c_str());
  EXPECT_TRUE(RemoveDirectoryW(victimFolder.c_str()));
  DeleteFileW((plainFolder + L"\\run.log").c_str());
  RemoveDirectoryW(plainFolder.c_str());
}

// A log, or its folder, under another account's oplock is not waited for:
// the run goes without a log.
TEST_F(EventLogTest, ALogOrFolderUnderAnOplockIsRefused) {
  {
    std::ofstream earlier(path_.c_str(), std::ios::binary);
    earlier << "an earlier run\r\n";
  }
  {
    OplockedNames oplocked(L"qv_event_log_test.log");
    EXPECT_FALSE(OpenEventLog(path_.c_str()));
    EXPECT_EQ(nullptr, EventLogPath());
    LogEvent(L"nowhere");
    EXPECT_EQ(1, OplockedNames::Refused());
    EXPECT_EQ(0, OplockedNames::Waiting());
  }
  EXPECT_EQ(std::vector<std::string>{"an earlier run"}, ReadLines(path_));

  std::wstring folder = TempFile(L"qv_oplocked_log_folder");
  std::wstring inFolder = folder + L"\\run.log";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  {
    OplockedNames oplocked(L"qv_oplocked_log_folder");
    EXPECT_FALSE(OpenEventLog(inFolder.c_str()));
    EXPECT_EQ(1, OplockedNames::Refused());
    EXPECT_EQ(0, OplockedNames::Waiting());
  }
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(inFolder.c_str()));
  // Without the oplock, the same log opens.
  EXPECT_TRUE(OpenEventLog(inFolder.c_str()));
  CloseEventLog();
  DeleteFileW(inFolder.c_str());
  RemoveDirectoryW(folder.c_str());
}

// The security descriptor each create of the log asked for, as SDDL (an
// empty text: none, the folder's inherited rights). Wine keeps no DACL on
// files, so the descriptor is read where the open hands it over.
std::vector<std::wstring> g_createdWith;
NTSTATUS NTAPI RecordingCreate(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK io,
                               PLARGE_INTEGER size, ULONG fileAttributes, ULONG share, ULONG disposition,
                               ULONG options, PVOID ea, ULONG eaLength) {
  auto real = reinterpret_cast<NtCreateFileFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
  if (disposition == kNtFileCreate) {
    std::wstring text;
    wchar_t* sddl = nullptr;
    if (attributes->SecurityDescriptor != nullptr &&
        ConvertSecurityDescriptorToStringSecurityDescriptorW(attributes->SecurityDescriptor, SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION, &sddl, nullptr)) {
      text = sddl;
      LocalFree(sddl);
    }
    g_createdWith.push_back(text);
  }
  return real(handle, access, attributes, io, size, fileAttributes, share, disposition, options, ea, eaLength);
}

// A log an elevated run creates (the test runs as Wine's administrator)
// may be written by SYSTEM and the Administrators only, nothing inherited;
// one that exists is opened as it is.
TEST_F(EventLogTest, AnElevatedRunsNewLogIsTheAdministratorsOnly) {
  ASSERT_TRUE(RunsElevated()) << "the test needs an elevated run";
  g_createdWith.clear();
  SetNtCreateFileForTesting(&RecordingCreate);
  bool opened = OpenEventLog(path_.c_str());
  CloseEventLog();
  bool openedAgain = OpenEventLog(path_.c_str());
  SetNtCreateFileForTesting(nullptr);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(openedAgain);
  ASSERT_EQ(2u, g_createdWith.size()) << "one create each time; the second meets the log";
  EXPECT_EQ(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", g_createdWith[0]);
  EXPECT_EQ(std::wstring(kElevatedLogRights), g_createdWith[1]);
  // What those rights grant: full control to the two, nothing to anyone
  // else, nothing from the folder above.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(kElevatedLogRights, SDDL_REVISION_1, &descriptor,
                                                                   nullptr));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
  EXPECT_NE(0, control & SE_DACL_PROTECTED);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl != nullptr);
  EXPECT_EQ(2, dacl->AceCount);
  LocalFree(descriptor);
}

TEST_F(EventLogTest, SuppressedBoxesAreLoggedAndAnswered) {
  ASSERT_TRUE(OpenEventLog(path_.c_str()));
  SuppressMessageBoxes(IDYES);
  ASSERT_TRUE(MessageBoxesSuppressed());
  // Shown, this box would wait for an answer nobody gives.
  EXPECT_EQ(IDYES, ShowMessageBox(nullptr, L"Line one.\nLine two.", L"Quillvane Setup", MB_YESNO));
  std::vector<std::string> lines = ReadLines(path_);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("message box (suppressed) \"Quillvane Setup\": Line one. Line two.", Event(lines[0]));
}

}  // namespace
