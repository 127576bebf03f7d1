; The installer a release engineer would make instead, for comparison: it
; copies the product folder "Quillvane" from beside itself into the install
; folder with CopyFiles and writes an uninstall entry (and the uninstaller
; that entry names). Built with Debian's makensis for the same architecture
; as our installer; run silently with /S and /D=FOLDER.
;
;   makensis -DOUTFILE=/path/to/setup.exe quillvane_nsis.nsi

!ifndef OUTFILE
  !define OUTFILE "quillvane-nsis-setup.exe"
!endif

Unicode true
Target amd64-unicode
; Nothing is packed into the installer: the payload sits beside it.
SetCompressor zlib
Name "Quillvane"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Quillvane NSIS"
RequestExecutionLevel admin
ShowInstDetails nevershow
ShowUninstDetails nevershow

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillvane NSIS"

Section "Install"
  SetOutPath "$INSTDIR"
  ClearErrors
  CopyFiles /SILENT "$EXEDIR\Quillvane\*" "$INSTDIR"
  IfErrors 0 copied
    SetErrorLevel 3
    Abort
  copied:
  WriteUninstaller "$INSTDIR\uninst.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Quillvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninst.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  RMDir /r "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
