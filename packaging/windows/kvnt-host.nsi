; The Windows installer: kvnt-host in Program Files, a Start-menu entry, an uninstaller, the licence shown
; first. make_installer.sh passes VERSION, LICENSE_FILE, FILES and UNFILES (the lists of what is installed
; and removed, made from the deployed program) and OUTFILE.
; A 64-bit installer for a 64-bit program: it runs where the program does (and under wine64 alone).
Target amd64-unicode
!include "MUI2.nsh"
!include "x64.nsh"

Name "kvnt-host ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\kvnt-host"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kvnt-host"

!insertmacro MUI_PAGE_LICENSE "${LICENSE_FILE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"
!insertmacro MUI_LANGUAGE "English"

Function .onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "kvnt-host"
    SetOutPath "$INSTDIR"
    !include "${FILES}"
    File "/oname=LICENSE.txt" "${LICENSE_FILE}"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateDirectory "$SMPROGRAMS\kvnt-host"
    CreateShortcut "$SMPROGRAMS\kvnt-host\kvnt-host.lnk" "$INSTDIR\kvnt-host.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "kvnt-host"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The kvnt-host developers"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kvnt-host.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Only what the installer put there goes: a folder the user chose keeps anything else in it. The user's
; saved selections (HKEY_CURRENT_USER\Software\KVNT_B2) stay too.
Section "Uninstall"
    !include "${UNFILES}"
    Delete "$INSTDIR\LICENSE.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\kvnt-host\kvnt-host.lnk"
    RMDir "$SMPROGRAMS\kvnt-host"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
