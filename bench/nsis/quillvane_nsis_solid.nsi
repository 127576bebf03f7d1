; The one-file installer a release engineer would make instead of ours, for
; the one-file setup's comparison: the same product folder and font packed
; into the installer with NSIS's strongest setting (solid LZMA), installed
; with the uninstall entry our installer writes too. Run silently with /S
; and /D=FOLDER.
;
;   makensis -DOUTFILE=setup.exe -DPRODUCT=/path/Quillvane -DFONT=/path/NotoEmoji.ttf quillvane_nsis_solid.nsi

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
Name "Quillvane"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Quillvane NSIS"
RequestExecutionLevel admin
ShowInstDetails nevershow

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillvane NSIS"

Section "Install"
  SetOutPath "$INSTDIR"
  File /r "${PRODUCT}\*"
  ; The font travels in the file as in ours; it is only unpacked, not installed.
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "${FONT}"
  WriteUninstaller "$INSTDIR\uninst.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Quillvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninst.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
SectionEnd

Section "Uninstall"
  RMDir /r "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
