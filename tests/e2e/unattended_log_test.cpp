// The unattended install's log and its "--no_message_boxes": what a
// deployment tool relies on when nobody is at the screen.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <string>

#include "tests/support/english_texts.h"
#include "tests/e2e/package.h"

namespace qvtest {
namespace {

// Checks the log that the installer writes with "--log", and that "--no_message_boxes" keeps a
// failing install from waiting for an answer. The log is split at CRLF, and one at the end adds no
// empty line, so lines.back() is the last entry. FindLine looks for expected text; passing on the
// index of the last hit makes the search a check of order. Logged gives a box's text the one-line
// form the log uses. Runs append to the log, so a test that repeats a run must delete the file
// first or search from the first new line.
std::vector<std::string> ReadLogLines(const fs::path& file) {
  std::vector<std::string> lines;
  std::string text = ReadFile(file);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The index of the first line from `from` on that contains `part`; -1 if none.
int FindLine(const std::vector<std::string>& lines, const std::string& part, int from = 0) {
  // The search includes the line at `from` itself, so a caller that passes its last hit lets two
  // steps share a line.
  for (int i = from; i < static_cast<int>(lines.size()); ++i) {
    if (lines[i].find(part) != std::string::npos) return i;
  }
  return -1;
}

// A box's text as the log writes it: line breaks become spaces.
std::string Logged(const std::wstring& text) {
  std::string narrow = Narrow(text);
  for (char& c : narrow) {
    // One for one: "a\nb" becomes "a b". Other characters, a carriage return too, stay.
    if (c == '\n') c = ' ';
  }
  return narrow;
}

class UnattendedLog : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = fs::path(L"C:\\qv-log");
    fs::remove_all(work_);
    package_ = work_ / L"package";
    MakePackage(package_);
    target_ = work_ / L"Programs" / L"Quillvane";
    log_ = work_ / L"logs" / L"setup.log";
    // The log's folder has to be there first: setup is not expected to create it, as
    // AnUnwritableLogChangesNothing checks.
    fs::create_directories(log_.parent_path());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(work_, ignored);
    for (const fs::path& extra : cleanup_) fs::remove_all(extra, ignored);
  }

  std::wstring LogSwitch() const { return L" " + QuoteArgument(L"--log=" + log_.wstring()); }

  fs::path work_;
  fs::path package_;
  fs::path target_;
  fs::path log_;
  std::vector<fs::path> cleanup_;
};

TEST_F(UnattendedLog, ASuccessfulInstallLogsEachStageAndItsExitCode) {
  const std::wstring args = L"--silent " + QuoteArgument(L"--path=" + target_.wstring()) + LogSwitch();
  ExpectSilentSuccess(RunInstaller(args, package_));
  const auto lines = ReadLogLines(log_);
  SCOPED_TRACE(ReadFile(log_));
  ASSERT_FALSE(lines.empty());
  // Something must follow the stamp on every line, so a message broken over two lines fails here,
  // its second part having no stamp.
  const std::regex stamp(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3} .+)");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, stamp)) << line;

  EXPECT_TRUE(std::regex_search(lines[0], std::regex(R"( Quillvane Setup \d+\.\d+\.\d+\.\d+ started: )"))) << lines[0];
  EXPECT_NE(std::string::npos, lines[0].find(Narrow(args)));
  int at = 0;
  for (const std::string& step : {
           std::string("Windows "), std::string("taking the setup lock: done"), std::string("mode: unattended"), std::string("scope: current user"),
           "target: " + Narrow(target_.wstring()), std::string("checking the folder's form: done"),
           std::string("checking the package: done"), std::string("checking that the folder can be written: done"),
           std::string("looking at the target: nothing there"), std::string("checking free space: done"),
           std::string("copying the files: done"),
           std::string("checking the copy: done"), std::string("removing download marks: done"),
           std::string("registering the browser: finished")}) {
    int found = FindLine(lines, step, at);
    EXPECT_LE(0, found) << "missing, or out of order: " << step;
    // A missing step leaves the position where it was, so the steps after it are still checked and
    // only the missing one is reported.
    if (found >= 0) at = found;
  }
  EXPECT_EQ(std::string::npos, lines.back().find("exit code 0"));
  // Success is exit code 1 and failure 0, the reverse of the usual convention.
  EXPECT_NE(std::string::npos, lines.back().find("Quillvane Setup finished: exit code 1"));

  // A second run appends.
  ExpectSilentSuccess(RunInstaller(args, package_));
  const auto both = ReadLogLines(log_);
  // Must stop the test if it fails: the range below would run past the end of a shorter log.
  ASSERT_GT(both.size(), lines.size());
  EXPECT_EQ(lines, std::vector<std::string>(both.begin(), both.begin() + lines.size()));
  // Starts at the second run's first line; steps such as "copying the files: done" were also
  // logged by the first run and would be found there.
  int second = static_cast<int>(lines.size());
  // Replacing goes through a staged folder: the earlier installation is moved aside only after the
  // copy has been checked, and deleted only once the new one has its name.
  for (const char* step : {"looking at the target: an earlier installation, to replace",
                           "checking for files in use: done", "checking free space: done",
                           "installing by way of the staged folder ", "preparing the staged folder: done",
                           "copying the files: done", "checking the copy: done",
                           "renaming the earlier installation aside: done",
                           "renaming the staged folder into place: done",
                           "deleting the earlier installation: done"}) {
    int found = FindLine(both, step, second);
    EXPECT_LE(0, found) << "missing, or out of order: " << step;
    if (found >= 0) second = found;
  }
  EXPECT_NE(std::string::npos, both.back().find("exit code 1"));
}

// Each way an unattended install fails, with "--no_message_boxes": no box on
// any screen, exit code 0, and the text that box would have shown in the log.
TEST_F(UnattendedLog, FailuresShowNoBoxAndLogTheirText) {
  fs::path documents = work_ / L"Documents";
  WriteFile(documents / L"letter.txt", "mine");
  fs::path broken = work_ / L"broken";
  PackageContents noProduct;
  noProduct.productFolder = false;
  MakePackage(broken, noProduct);
  fs::path installed = work_ / L"installed";
  ExpectSilentSuccess(RunInstaller(L"--silent " + QuoteArgument(L"--path=" + installed.wstring()), package_));
  fs::path big = work_ / L"big";
  PackageContents huge;
  huge.payloadBytes = 3 * 1024 * 1024;
  MakePackage(big, huge);

  struct Case {
    std::wstring label;
    std::wstring pathArgs;  // the folder switch, or none
    fs::path cwd;
    std::wstring caption;
    std::wstring text;  // the whole box text
    const char* driveVariable;  // skipped unless this drive is mapped (null: always run)
  };
  // Six cases run on any system; the two that need a special drive build their paths here even
  // when it is not mapped and are then skipped in the loop.
  std::vector<Case> cases = {
      {L"no folder", L"", package_, kSetupCaption, kNoUnattendedPathText, nullptr},
      {L"not a full path", L"--path=Quillvane", package_, kSetupCaption,
       English(TextId::kSetupTargetNotFull, L"Quillvane"), nullptr},
      {L"too long", L"--path=C:\\qv-log\\" + std::wstring(236, L'x'), package_, kSetupCaption, kTargetTooLongText,
       nullptr},
      {L"a folder of the user's", QuoteArgument(L"--path=" + documents.wstring()), package_, kSetupCaption,
       English(TextId::kSetupTargetInUse, documents.wstring()), nullptr},
      {L"no product folder", QuoteArgument(L"--path=" + target_.wstring()), broken, kErrorCaption,
       L"Error. Win32 error code is 3", nullptr},
      {L"a file in use", QuoteArgument(L"--path=" + installed.wstring()), package_, kSetupCaption,
       kClearingFailedText, nullptr},
      {L"a full disk", L"--path=" + DriveFromEnvironment("QV_SMALL_DRIVE") + L"\\Quillvane", big, kErrorCaption,
       L"Error. Win32 error code is 112", "QV_SMALL_DRIVE"},
      {L"a folder that cannot be written", L"--path=" + DriveFromEnvironment("QV_READONLY_DRIVE") + L"\\Quillvane",
       package_, kSetupCaption,
       English(TextId::kSetupTargetNotWritable, DriveFromEnvironment("QV_READONLY_DRIVE") + L"\\"),
       "QV_READONLY_DRIVE"},
  };
  // Held through all the cases with no sharing, though only "a file in use" installs into that
  // folder.
  HANDLE held = CreateFileW((installed / L"locales" / L"de.pak").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.label));
    if (c.driveVariable != nullptr && std::getenv(c.driveVariable) == nullptr) continue;
    // Runs append, so lines of the case before could otherwise meet the checks of this one.
    fs::remove(log_);
    RunResult run = RunInstaller(L"--silent --no_message_boxes " + c.pathArgs + LogSwitch(), c.cwd);
    SCOPED_TRACE(Narrow(ToText(run)));
    ++ran;
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut) << "the install waited for someone";
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_EQ(0u, run.exitCode);
    const auto lines = ReadLogLines(log_);
    // For "no product folder" the line holds: message box (suppressed) "Error": Error. Win32 error
    // code is 3.
    EXPECT_LE(0, FindLine(lines, "message box (suppressed) \"" + Narrow(c.caption) + "\": " + Logged(c.text)))
        << ReadFile(log_);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(std::string::npos, lines.back().find("Quillvane Setup finished: exit code 0"));
  }
  // Closed before TearDown, which ignores errors and would leave the held file's folder behind
  // without a word.
  CloseHandle(held);
  // Guards against a loop that skipped too much: eight cases less the two bound to a drive leave
  // six.
  EXPECT_GE(ran, 6);
  EXPECT_EQ("mine", ReadFile(documents / L"letter.txt"));
}

// Without "--no_message_boxes" a failure still shows its box, and the log
// says it was shown.
TEST_F(UnattendedLog, AFailedRunLogsTheBoxItShowed) {
  fs::path broken = work_ / L"broken";
  PackageContents noProduct;
  noProduct.productFolder = false;
  MakePackage(broken, noProduct);
  RunResult run = RunInstaller(L"--silent " + QuoteArgument(L"--path=" + target_.wstring()) + LogSwitch(), broken,
                               {Answer::Ok});
  SCOPED_TRACE(Narrow(ToText(run)));
  ASSERT_EQ(1u, run.boxes.size());
  EXPECT_EQ(0u, run.exitCode);
  const auto lines = ReadLogLines(log_);
  SCOPED_TRACE(ReadFile(log_));
  // The error number is logged at the stage that failed and again in the box's text; without
  // "(suppressed)" the second shows that the box appeared.
  EXPECT_LE(0, FindLine(lines, "checking the package: failed, Win32 error code 3"));
  EXPECT_LE(0, FindLine(lines, "message box \"Error\": Error. Win32 error code is 3"));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::string::npos, lines.back().find("Quillvane Setup finished: exit code 0"));
}

// A log that cannot be written changes nothing of the install.
TEST_F(UnattendedLog, AnUnwritableLogChangesNothing) {
  std::vector<std::wstring> logs = {L"C:\\qv-log\\no-such-folder\\setup.log"};
  const std::wstring readOnly = DriveFromEnvironment("QV_READONLY_DRIVE");
  if (!readOnly.empty()) logs.push_back(readOnly + L"\\setup.log");
  for (const std::wstring& log : logs) {
    SCOPED_TRACE(Narrow(log));
    // Each log gets a fresh install, so the tree compared below cannot come from the turn before.
    fs::remove_all(target_);
    ExpectSilentSuccess(RunInstaller(
        L"--silent " + QuoteArgument(L"--path=" + target_.wstring()) + L" " + QuoteArgument(L"--log=" + log),
        package_));
    EXPECT_EQ(ReadTree(package_ / L"Quillvane"), ReadTree(target_));
    EXPECT_FALSE(fs::exists(log));
  }
  // The same for a failure: the box and the exit code it always had.
  RunResult run = RunInstaller(L"--silent --log=C:\\qv-log\\no-such-folder\\setup.log", package_, {Answer::Ok});
  ASSERT_EQ(1u, run.boxes.size());
  EXPECT_EQ(kNoUnattendedPathText, run.boxes[0].text);
  EXPECT_EQ(0u, run.exitCode);
}

}  // namespace
}  // namespace qvtest
