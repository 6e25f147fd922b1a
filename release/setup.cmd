@echo off
rem Setup run: confirms that Codex uses the Tavrine model service, then
rem switches Codex to Simplified Chinese. Quit Codex completely first.
rem The commands stay ASCII: cmd reads them in the console's code page, which
rem differs from machine to machine. The program prints its own line.
setlocal
if not exist "%~dp0tavrine-setup.exe" (
  call :missing
  pause
  exit /b 1
)
"%~dp0tavrine-setup.exe" --setup
set "status=%errorlevel%"
pause
exit /b %status%

rem Opened from inside the zip, this file runs alone from a temporary folder.
rem The Chinese line is the only non-ASCII line: it is UTF-8, and cmd reads it
rem only after switching the console to code page 65001; the console's own code
rem page (the number after the colon of chcp's line) is put back at once. When
rem that number cannot be read, only the English line is shown and cmd never
rem reaches the UTF-8 line. No goto here: a label search would read the UTF-8
rem line in the console's code page.
:missing
setlocal
set "previous="
for /f "tokens=2 delims=:" %%c in ('chcp') do set "previous=%%c"
if defined previous set "previous=%previous: =%"
if defined previous set "previous=%previous:.=%"
set "number=0"
if defined previous set /a "number=previous" >nul 2>&1
if "%number%"=="0" set "previous="
if not "%number%"=="%previous%" set "previous="
set "english=tavrine-setup.exe is missing. Extract the whole zip file first."
if not defined previous echo %english%
if not defined previous exit /b 0
chcp 65001 >nul
echo 找不到 tavrine-setup.exe：请先把整个压缩包解压到一个文件夹，再运行解压出来的脚本。
chcp %previous% >nul
echo %english%
exit /b 0
