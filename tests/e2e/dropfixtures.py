"""Drop files of a caller's session, built here byte by byte for the end-to-end tests and
the benchmarks."""

import struct
from pathlib import Path


def door_sys_lines(port="COM1:"):
    """A DOOR.SYS of 52 lines for a caller on `port`, the last call dated with slashes
    (written back with dashes)."""
    return [port, "38400", "8", "1", "38400", "Y", "N", "N", "N", "ANN LEE", "SPRINGFIELD, IL",
            "555-555-1212", "555-555-1213", "SECRET", "100", "12", "12/20/26", "3600", "60", "GR",
            "24", "N", "1,2,3", "1", "12/31/99", "7", "Z", "3", "4", "0", "1024", "01/01/70",
            "C:\\BBS", "C:\\BBS\\GEN", "THE SYSOP", "ANNIE", "00:00", "Y", "N", "Y", "7", "0",
            "12/20/26", "10:00", "09:00", "100", "0", "10", "20", "A COMMENT", "3", "5"]


def field(text, width):
    return text.encode("cp437").ljust(width, b" ")[:width]


def pcboard_sys(record=1, port=1):
    """A PCBOARD.SYS of 128 bytes for caller ANN LEE on COM `port`, with colour."""
    image = bytearray(b" " * 128)

    def put(offset, data):
        image[offset:offset + len(data)] = data

    put(0, b"-1")                       # the local display on
    put(2, b" 0" * 3)                   # printer, page bell, caller alarm off
    put(9, b"-1")                       # error correcting
    put(11, b"Y")                       # colour
    put(13, field("38400", 5))
    put(18, field("38400", 5))
    put(23, struct.pack("<h", record))
    put(25, field("ANN", 15))
    put(40, field("SECRET", 12))
    put(52, struct.pack("<hh", 600, 0))
    put(56, b"10:00")
    put(61, struct.pack("<hh", 60, 1024))
    put(65, b"1")
    put(84, field("ANN LEE", 25))
    put(109, struct.pack("<h", 60))
    image[111] = 1
    put(125, str(port).encode())
    return bytes(image)


def users_record():
    """One 400-byte record of the BBS users file, blank-padded."""
    image = bytearray(b" " * 400)
    image[0:25] = field("ANN LEE", 25)
    image[25:49] = field("SPRINGFIELD", 24)
    image[87:93] = b"261220"
    image[98:100] = b"NZ"
    image[101:107] = b"261220"
    image[107] = 100
    image[108:110] = struct.pack("<h", 12)
    image[110] = 24
    image[185:191] = b"991231"
    return bytes(image)


def write_lines(path, lines, end="\r\n"):
    Path(path).write_bytes("".join(line + end for line in lines).encode("cp437"))


def pcboard_session(directory):
    """Writes PCBOARD.SYS, PCBOARD.DAT (naming the users file) and the users file USERS
    into `directory`; returns the path of PCBOARD.SYS."""
    directory = Path(directory)
    users = directory / "USERS"
    users.write_bytes(users_record())
    dat = ["PCBOARD.DAT"] + ["0"] * 118
    dat[28] = str(users)
    write_lines(directory / "PCBOARD.DAT", dat)
    drop = directory / "PCBOARD.SYS"
    drop.write_bytes(pcboard_sys())
    return drop
