; The Windows installer of QUORVIN: both programs, the README and the
; licence into Program Files, a Start-menu shortcut, and an uninstaller in
; Add/Remove Programs. Uninstalling removes what the installer put there,
; by name, and leaves the user's settings and files alone.
;
;   makensis -DVERSION=1.80 -DSTAGE=folder -DOUTFILE=setup.exe quorvin.nsi

Unicode true
!include "MUI2.nsh"

!ifndef VERSION | STAGE | OUTFILE
  !error "give VERSION, STAGE and OUTFILE with -D"
!endif
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvin"

Name "QUORVIN ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Quorvin"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
BrandingText "Ostrevel"

!define MUI_ICON "${STAGE}/quorvin.ico"
!define MUI_UNICON "${STAGE}/quorvin.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\quorvin.exe"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${VERSION}.0.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "QUORVIN"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "Ostrevel"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "QUORVIN ${VERSION} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "Copyright (c) 2000, 2026 Ostrevel"

Section
  SetOutPath "$INSTDIR"
  File "${STAGE}/quorvin.exe"
  File "${STAGE}/quorvin-clean.exe"
  File "${STAGE}/README.md"
  File "${STAGE}/LICENSE"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  SetShellVarContext all
  CreateShortcut "$SMPROGRAMS\QUORVIN.lnk" "$INSTDIR\quorvin.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "QUORVIN ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Ostrevel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quorvin.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Only the files the installer made, by name: the folder goes only when
; nothing else is left in it, and HKCU\Software\Ostrevel, the backups and
; the cleaned files stay.
Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\QUORVIN.lnk"
  Delete "$INSTDIR\quorvin.exe"
  Delete "$INSTDIR\quorvin-clean.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\LICENSE"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
