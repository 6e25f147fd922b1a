@echo off
rem Switches the installed Codex app to Simplified Chinese and turns on its
rem model discovery. Quit Codex completely before running this.
rem This file stays ASCII: cmd reads it in the console's code page, which
rem differs from machine to machine. The program prints its own line.
setlocal
if not exist "%~dp0tavrine-setup.exe" (
  echo tavrine-setup.exe is missing. Extract the whole zip file first.
  pause
  exit /b 1
)
"%~dp0tavrine-setup.exe"
set "status=%errorlevel%"
pause
exit /b %status%
