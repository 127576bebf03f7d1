#pragma once

// Every text the installer shows, spelled once.

inline constexpr wchar_t kSetupCaption[] = L"Quillvane Setup";
inline constexpr wchar_t kErrorCaption[] = L"Error";

inline constexpr wchar_t kNoUnattendedPathText[] =
    L"Failed to specify a valid path for unattended mode. Please provide a valid path and try "
    L"again.";
inline constexpr wchar_t kCommandLineUnreadableText[] =
    L"The command line could not be read. Quillvane Setup will now exit.";
inline constexpr wchar_t kNoProgramFilesText[] =
    L"The Program Files folder could not be found, or its path is too long for the Quillvane "
    L"folder. Use --path= to name the folder to install into.";
inline constexpr wchar_t kWindowFailedText[] =
    L"The setup window could not be created. Quillvane Setup will now exit.";

// Another setup or uninstall holds the setup lock.
inline constexpr wchar_t kAlreadyRunningText[] = L"Quillvane Setup is already running.";

inline constexpr wchar_t kClearingFailedText[] =
    L"Clearing of target directory failed. Quillvane is likely running or a file permission "
    L"issue is occurring.\n"
    L"Check Task Manager's Processes tab for instances of chrome.exe, close them and try again.";

// A browser that runs from the target folder (running_browser.h).
inline constexpr wchar_t kBrowserRunningText[] =
    L"Quillvane is running. Setup will close it, install, and start it again. Save your work in "
    L"Quillvane, then press OK.";
inline constexpr wchar_t kBrowserDidNotCloseText[] =
    L"Quillvane did not close. Close its windows yourself, then press Retry.";

// An older package over a newer installation: the installed version goes
// after the first part, the folder after the second, the package's version
// after the third.
inline constexpr wchar_t kDowngradeFirst[] = L"A newer version of Quillvane (";
inline constexpr wchar_t kDowngradeSecond[] = L") is installed in \"";
inline constexpr wchar_t kDowngradeQuestionThird[] = L"\". Install the older version ";
inline constexpr wchar_t kDowngradeQuestionLast[] =
    L" over it? Quillvane may not open data saved by the newer version.";
// Unattended, without --allow_downgrade.
inline constexpr wchar_t kDowngradeRefusedThird[] = L"\". Setup did not install the older version ";
inline constexpr wchar_t kDowngradeRefusedLast[] =
    L" over it: Quillvane may not open data saved by the newer version. Nothing has been changed. "
    L"To install it anyway, run Setup with --allow_downgrade.";

// Followed directly by the decimal error value.
inline constexpr wchar_t kErrorCodePrefix[] = L"Error. Win32 error code is ";

// The target checks that keep setup from clearing a folder that is not an
// installation. The quoted folder goes between the two parts of a pair.
inline constexpr wchar_t kTargetNotFullBefore[] = L"The installation folder \"";
inline constexpr wchar_t kTargetNotFullAfter[] =
    L"\" is not a full folder path.\n"
    L"Give a full path that names a folder of its own, such as C:\\Program Files\\Quillvane, "
    L"and try again.";
inline constexpr wchar_t kTargetTooLongText[] =
    L"The installation folder path is too long: Quillvane's files would not fit below it.\n"
    L"Choose a folder path of at most 245 characters and try again. Nothing has been changed.";
inline constexpr wchar_t kTargetInUseBefore[] = L"Setup will not clear the folder \"";
inline constexpr wchar_t kTargetInUseAfter[] =
    L"\": it is not empty and does not hold an earlier Quillvane installation.\n"
    L"Choose an empty folder or a new one for Quillvane and try again. Nothing has been changed.";

inline constexpr wchar_t kTargetNotWritableBefore[] = L"Setup cannot write to the folder \"";
inline constexpr wchar_t kTargetNotWritableAfter[] =
    L"\": this account may not change it.\n"
    L"To install for all users or into a Program Files folder, run Quillvane Setup as an "
    L"administrator (right-click it, then \"Run as administrator\"). Otherwise install for the "
    L"current user into a folder of your own, such as one in your user profile. Nothing has been "
    L"changed.";

// Asked instead, by the setup window for the current user, when the
// per-user folder could be written: the refused folder goes after
// kTargetNotWritableBefore, the per-user folder between these two.
inline constexpr wchar_t kUserFolderOfferMiddle[] =
    L"\": this account may not change it.\n"
    L"Install Quillvane for the current user into \"";
inline constexpr wchar_t kUserFolderOfferAfter[] = L"\" instead?";

// The setup window.
inline constexpr wchar_t kPathLabelText[] = L"Specify the location of the Quillvane folder.";
inline constexpr wchar_t kEmojiBoxText[] = L"Install Noto Emoji font";
inline constexpr wchar_t kShortcutsBoxText[] = L"Create shortcuts for Quillvane";
inline constexpr wchar_t kNoRegistryBoxText[] = L"Install without modifying the registry";
inline constexpr wchar_t kUngoogledBoxText[] = L"Enable Ungoogled Quillvane mode in shortcut";
inline constexpr wchar_t kClassicBoxText[] = L"Enable classic v60 interface mode in shortcut";
inline constexpr wchar_t kCurrentUserButtonText[] = L"Install for the current user";
inline constexpr wchar_t kAllUsersButtonText[] = L"Install for all users";
inline constexpr wchar_t kOkButtonText[] = L"OK";
inline constexpr wchar_t kCancelButtonText[] = L"Cancel";
inline constexpr wchar_t kInstalledText[] = L"Quillvane setup has successfully completed.";
// Instead, when setup closed the browser and, running as administrator,
// did not start it again (a browser must never run elevated).
inline constexpr wchar_t kInstalledStartAgainText[] =
    L"Quillvane setup has successfully completed. Setup closed Quillvane and, as it runs as an "
    L"administrator, did not start it again: start Quillvane yourself.";
inline constexpr wchar_t kCancelQuestionText[] = L"Would you like to cancel Quillvane Setup?";
// Closing or cancelling while the install runs, and the reason a log-off or
// shutdown is held meanwhile.
inline constexpr wchar_t kInstallingText[] =
    L"Quillvane Setup is installing and will finish in a moment.";
inline constexpr wchar_t kInstallingReason[] = L"Quillvane Setup is installing Quillvane.";

// The one-file setup.
inline constexpr wchar_t kSetupDamagedText[] = L"The setup file is damaged. Download it again.";
