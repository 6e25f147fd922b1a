"""The zip that users download: tavrine-setup.exe, the two launchers under
their Chinese names, the read-me and the third-party notices, with the same
time and attributes on every entry, so that the same inputs give the same
bytes. Entry names are UTF-8 and flagged as such, as Windows' own zip support
expects."""
import os
import tempfile
import time
import zipfile

# cmd reads a batch file in the console's code page: the commands are ASCII,
# which reads the same in all of them. The one exception is the UTF-8 message
# lines, which cmd reads only under code page 65001, between the switch to it
# and the switch back.
SWITCH_TO_UTF8 = b'"%SystemRoot%\\System32\\chcp.com" 65001 >nul'
SWITCH_BACK = b'"%SystemRoot%\\System32\\chcp.com" %previous% >nul'
# The placeholder in the read-me for the SHA-256 of the exe in the zip.
EXE_SHA256 = b"@EXE_SHA256@"
# Zip times start in 1980.
ZIP_EPOCH = 315532800


class Refusal(Exception):
    pass


def crlf(data):
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def launcher(name, data):
    """A launcher as it goes into the zip (CRLF line ends), once its lines are
    known to read the same in every code page that cmd may use for them."""
    switched = False
    for number, line in enumerate(line.strip() for line in data.split(b"\n")):
        if line in (SWITCH_TO_UTF8, SWITCH_BACK):
            switched = line == SWITCH_TO_UTF8
        elif not line.isascii() and not (switched and b" echo " in line):
            raise Refusal(f"{name} line {number + 1} holds non-ASCII bytes outside its code page 65001 messages")
        try:
            line.decode("utf-8")
        except UnicodeDecodeError:
            raise Refusal(f"{name} line {number + 1} is not UTF-8") from None
    if switched:
        raise Refusal(f"{name} does not switch back from code page 65001")
    return crlf(data)


def readme(data, exe_sha256):
    """The read-me with the exe's SHA-256 filled in, with a byte-order mark (so
    that every Notepad shows it as UTF-8) and CRLF line ends."""
    if data.count(EXE_SHA256) != 1:
        raise Refusal(f"readme.txt must name {EXE_SHA256.decode()} once")
    return b"\xef\xbb\xbf" + crlf(data.replace(EXE_SHA256, exe_sha256.encode()))


def entries(release, exe, exe_sha256, notices):
    """Entry name -> bytes, in the zip's order. release is the folder of the
    launchers and the read-me; notices is already UTF-8 with a byte-order mark
    and CRLF line ends."""
    def source(name):
        with open(os.path.join(release, name), "rb") as file:
            return file.read()

    with open(exe, "rb") as file:
        program = file.read()
    with open(notices, "rb") as file:
        notices_text = file.read()
    return {
        "tavrine-setup.exe": program,
        "启用简体中文.cmd": launcher("standard.cmd", source("standard.cmd")),
        "Tavrine模型设置.cmd": launcher("setup.cmd", source("setup.cmd")),
        "使用说明.txt": readme(source("readme.txt"), exe_sha256),
        "THIRD-PARTY-NOTICES.txt": notices_text,
    }


def write(target, entries, epoch):
    """Writes the entries into the zip target (replacing it whole, or leaving it
    as it was). Every entry carries the time epoch (zip times are local times
    without a zone: UTC is written) and the same attributes."""
    date_time = time.gmtime(max(epoch, ZIP_EPOCH))[:6]
    fd, temporary = tempfile.mkstemp(dir=os.path.dirname(target), suffix=".zip")
    os.close(fd)
    try:
        with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED) as archive:
            for name, data in entries.items():
                info = zipfile.ZipInfo(name, date_time=date_time)
                info.compress_type = zipfile.ZIP_DEFLATED
                info.create_system = 3
                info.external_attr = 0o100644 << 16
                archive.writestr(info, data, compresslevel=9)  # non-ASCII names get the UTF-8 flag
        os.chmod(temporary, 0o644)
        os.replace(temporary, target)
    except BaseException:
        os.unlink(temporary)
        raise
