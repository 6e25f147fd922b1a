@echo off
rem Setup run: confirms that Codex uses the Tavrine model service, then
rem switches Codex to Simplified Chinese. Quit Codex completely first.
rem This file stays ASCII: cmd reads it in the console's code page, which
rem differs from machine to machine. The program prints its own line.
setlocal
if not exist "%~dp0tavrine-setup.exe" (
  echo tavrine-setup.exe is missing. Extract the whole zip file first.
  pause
  exit /b 1
)
"%~dp0tavrine-setup.exe" --setup
set "status=%errorlevel%"
pause
exit /b %status%
