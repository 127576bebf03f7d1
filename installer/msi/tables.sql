INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('RunSetup', 3074, 'QuillvaneSetup', '--silent --no_message_boxes "--path=[INSTALLDIR][QvPathGuard]" --system-level [QV_SWITCH_SHORTCUTS] [QV_SWITCH_EMOJI_FONT] [QV_SWITCH_UNGOOGLED] [QV_SWITCH_CLASSIC_THEME] [QV_SWITCH_CLOSE_BROWSER] "--log=[SETUPLOG]"')
UPDATE `Upgrade` SET `Remove` = 'Quillvane' WHERE `ActionProperty` = 'QV_OLDER_FOUND'
UPDATE `Property` SET `Value` = 'QV_OLDER_FOUND;QV_NEWER_FOUND;SHORTCUTS;EMOJI_FONT;UNGOOGLED;CLASSIC_THEME;CLOSE_BROWSER' WHERE `Property` = 'SecureCustomProperties'
INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('RefuseQuote', 19, '', '[QV_REFUSED]')
INSERT INTO `RegLocator` (`Signature_`, `Root`, `Key`, `Name`, `Type`) VALUES ('InstalledUninstallerFile', 2, 'SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Quillvane', 'InstallLocation', 16)
INSERT INTO `Signature` (`Signature`, `FileName`) VALUES ('InstalledUninstallerFile', 'UNINST~1.EXE|uninstall.exe')
INSERT INTO `AppSearch` (`Property`, `Signature_`) VALUES ('QV_UNINSTALLER_FOUND', 'InstalledUninstallerFile')
