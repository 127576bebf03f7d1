// Every end-to-end test starts without a registration of the product. An
// installation registers the browser, and the setup window and the
// uninstaller find it again through that registration, so one test's install
// would otherwise change what the next test sees.
#include <windows.h>
#include <shlwapi.h>

#include <gtest/gtest.h>

#include "tests/e2e/package.h"
#include "tests/support/registration_values.h"

namespace qvtest {

// The keys and the value an installation registers, under every root it may
// use (the end-to-end tests run as a 64-bit program: the installer's view).
void ForgetProductRegistrations() {
  (void)SHDeleteKeyW(HKEY_CLASSES_ROOT, L"QuillvaneHTM");
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    (void)SHDeleteKeyW(root, kDocumentClassKey);
    (void)SHDeleteKeyW(root, kClientKey);
    (void)SHDeleteKeyW(root, kUninstallKey);
    (void)SHDeleteValueW(root, kRegisteredApplicationsKey, L"Quilvane");
  }
}

namespace {

class ForgetRegistrationsBeforeEachTest : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { ForgetProductRegistrations(); }
};

// Appended before main runs the tests; gtest owns and deletes the listener.
const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetRegistrationsBeforeEachTest);
  return true;
}();

}  // namespace
}  // namespace qvtest
