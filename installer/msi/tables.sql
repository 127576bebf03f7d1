INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('RunSetup', 3074, 'QuillvaneSetup', '--silent --no_message_boxes "--path=[INSTALLDIR]" --system-level [QV_SWITCH_SHORTCUTS] [QV_SWITCH_EMOJI_FONT] [QV_SWITCH_UNGOOGLED] [QV_SWITCH_CLASSIC_THEME] [QV_SWITCH_CLOSE_BROWSER] "--log=[SETUPLOG]"')
UPDATE `Upgrade` SET `Remove` = 'Quillvane' WHERE `ActionProperty` = 'QV_OLDER_FOUND'
UPDATE `Property` SET `Value` = 'QV_OLDER_FOUND;QV_NEWER_FOUND;INSTALLDIR;SHORTCUTS;EMOJI_FONT;UNGOOGLED;CLASSIC_THEME;CLOSE_BROWSER;SETUPLOG' WHERE `Property` = 'SecureCustomProperties'
