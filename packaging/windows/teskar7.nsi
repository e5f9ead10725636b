; The Windows installer of teskar7 (makensis, from scripts/windows-package):
;   makensis -DVERSION=1.0.0.10 -DSTAGE=FOLDER -DOUTFILE=teskar7-VERSION-setup.exe teskar7.nsi
; Installs the staged folder into Program Files\teskar7 (or /D=FOLDER), a Start-menu entry
; "ТЕСКАР-7" and an uninstaller that takes away exactly what it put there. /S installs and
; uninstalls silently.
; A 64-bit installer for a 64-bit program: Wine without its 32-bit part runs it too.
Target amd64-unicode
!include "MUI2.nsh"

Name "ТЕСКАР-7"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\teskar7"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductName" "ТЕСКАР-7"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка программы ТЕСКАР-7"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "teskar7 developers"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\teskar7"

!insertmacro MUI_PAGE_LICENSE "${STAGE}\licenses\README.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

Section "teskar7"
    SetShellVarContext all
    SetOutPath "$INSTDIR"
    File /r "${STAGE}\*.*"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\ТЕСКАР-7.lnk" "$INSTDIR\teskar7.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "ТЕСКАР-7"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "teskar7 developers"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\teskar7.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    Delete "$SMPROGRAMS\ТЕСКАР-7.lnk"
    !include "${STAGE}\..\uninstall-files.nsh"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
