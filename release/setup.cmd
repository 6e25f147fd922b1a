@echo off
rem Setup run: confirms that Codex uses the Tavrine model service, then
rem switches Codex to Simplified Chinese. Quit Codex completely first.
rem The commands stay ASCII: cmd reads them in the console's code page, which
rem differs from machine to machine. The program prints its own line.
rem Every outside command is named by its full path: cmd runs a bare name from
rem the current folder first, and a launcher copied alone into Downloads finds
rem whatever lies there. Delayed expansion stays off whatever the machine's
rem default, so that "!" and "^" in the folder's name are left as they are.
setlocal DisableDelayedExpansion
if not exist "%~dp0tavrine-setup.exe" (
  call :say missing
  pause
  exit /b 1
)
rem The run can take a minute or more, with nothing on the screen until the
rem program's line: one line first tells the user to wait.
call :say waiting
"%~dp0tavrine-setup.exe" --setup
set "status=%errorlevel%"
pause
exit /b %status%

rem Says "missing" (opened from inside the zip, this file runs alone from a
rem temporary folder) in Chinese and in English, or "waiting" in Chinese or
rem else in English. The Chinese lines are the only non-ASCII lines: they are
rem UTF-8, and cmd reads them only after switching the console to code page
rem 65001; the console's own code page (the number after the colon of chcp's
rem line) is put back at once. When that number cannot be read, only the
rem English line is shown and cmd never reaches the UTF-8 lines. chcp's line
rem comes through a file in the temporary folder, not through `for /f`, which
rem starts a second command processor for it (wine's cmd starts that one by
rem the bare name cmd.exe, from the current folder first). No goto here, and
rem no label after this one: a label search would read the UTF-8 lines in the
rem console's code page.
:say
setlocal
set "previous="
set "probe=%TEMP%\tavrine-chcp-%RANDOM%-%RANDOM%.txt"
"%SystemRoot%\System32\chcp.com" >"%probe%" 2>nul
if exist "%probe%" set /p "previous=" <"%probe%"
if exist "%probe%" del "%probe%" >nul 2>&1
if defined previous set "previous=%previous:*:=%"
if defined previous set "previous=%previous: =%"
if defined previous set "previous=%previous:.=%"
set "number=0"
if defined previous set /a "number=previous" >nul 2>&1
if "%number%"=="0" set "previous="
if not "%number%"=="%previous%" set "previous="
set "english=tavrine-setup.exe is missing. Extract the whole zip file first."
if "%~1"=="waiting" set "english=Working, please wait: this can take up to two minutes. Do not close this window."
if not defined previous echo %english%
if not defined previous exit /b 0
"%SystemRoot%\System32\chcp.com" 65001 >nul
if "%~1"=="missing" echo 找不到 tavrine-setup.exe：请先把整个压缩包解压到一个文件夹，再运行解压出来的脚本。
if "%~1"=="waiting" echo 正在设置，请稍候（最长约两分钟），不要关闭此窗口。
"%SystemRoot%\System32\chcp.com" %previous% >nul
if "%~1"=="missing" echo %english%
exit /b 0
