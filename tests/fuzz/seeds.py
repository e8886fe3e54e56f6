#!/usr/bin/env python3
"""Writes the seed corpora in corpus/<target>/ in each target's input layout
(see the comment at the top of each *_fuzz.cpp). Run it again after a
layout change; the fuzzer finds everything else from these."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def u16(n):
    return struct.pack("<H", n)


def blob8(b):
    assert len(b) < 256
    return bytes([len(b)]) + b


def blob16(b):
    return u16(len(b)) + b


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def record(status=3, errors=0, activity=0, user=1, rate=0, flags=0, detail=0, extra=0):
    return struct.pack("<BBBHHHHI", status, errors, activity, user, rate, flags, detail, extra)


def names(width, users):
    return b"".join(u[:width].ljust(width, b"\x03") + b"\r\n" for u in users)


USERS = [b"ALICE", b"BOB", b"100% %s DAVE", b"\x01cCYAN", b"Z" * 25]

# ---- loader ---------------------------------------------------------------
DROP = [
    b"Joe Caller", b"Joe Q. Public", b"The Sysop", b"Guest Chatter",
    b".\\CTRL\\", b".\\DATA\\",
    b"4", b"2", b"3600", b"Y", b"24", b"12345", b"50", b"ignored", b"Home Town", b"M",
    b"7", b"555-1212", b"1", b"2400", b"1F", b"99999", b"y", b"N",
    b"Misc 25", b"Misc 26", b"Misc 27", b"Misc 28", b"Misc 29", b"Misc 30",
    b"123456",
    b"2", b"Door One", b"Door Two",
    b"K33", b"K34", b"T", b"GC", b"ff 12",
    b"K38", b"K39", b"K40", b"K41", b"K42", b"3", b"K44", b"-8",
]


def drop(lines, eol=b"\r\n"):
    return b"".join(l + eol for l in lines)


n25 = names(25, USERS)
n30 = names(30, USERS)
write("loader", "standard", b"\x00" + blob16(b"") + blob16(n25) + drop(DROP))
write("loader", "handover-lf", b"\x01" + blob16(b"305419896\r\n") + blob16(n30) + drop(DROP, b"\n"))
write("loader", "ends-after-31", b"\x00" + blob16(b"") + blob16(n25) + drop(DROP[:31]))
tiny = list(DROP)
tiny[10] = b"2"
write("loader", "no-nodes-tiny-screen", b"\x02" + blob16(b"") + blob16(n25) + drop(tiny))
write("loader", "long-node-dir", b"\x09" + blob16(b"42\r\n") + blob16(n25) + drop(DROP))
write("loader", "control-dir-past-127", b"\x00" + blob16(b"") + blob16(n25) + drop(DROP[:4] + [b"/" + b"C" * 130] + DROP[5:]))
write("loader", "ctrl-z-long-lines", b"\x00" + blob16(b"") + blob16(b"") +
      drop([b"A" * 100] + DROP[1:20]) + b"\x1a" + drop(DROP[20:]))

# ---- door32 ---------------------------------------------------------------
DOOR32 = [b"2", b"3", b"38400", b"Other BBS 2.0", b"7", b"Joe Q. Public", b"Joe Caller", b"50", b"60",
          b"1", b"2"]
write("door32", "standard", drop(DOOR32))
write("door32", "local-lf-rip", drop([b"0", b"0"] + DOOR32[2:9] + [b"3", b"1"], b"\n"))
write("door32", "no-alias-bounds", drop(DOOR32[:6] + [b"", b"255", b"99999", b"4", b"255"]))
write("door32", "ends-early", drop(DOOR32[:7]))
write("door32", "long-line-bad-number", drop(DOOR32[:3] + [b"B" * 300] + DOOR32[4:8] + [b"6O"] + DOOR32[9:]))
# WWIV's own file, its time left in seconds.
write("door32", "wwiv-seconds-lf", b"0\n6\n38400\nWWIV 5.9.0\n2\nDana Tester\nDOOR TESTER\n10\n480\n1\n1\n")

# ---- output ---------------------------------------------------------------
ART = [
    "tests/fixtures/ansi/nail/n-silove.ans",
    "tests/fixtures/ansi/burps/bs-ansilove.ans",
    "tests/fixtures/ansi/cleaner/cl!-al05.ans",
]
for i, path in enumerate(ART):
    with open(os.path.join(ROOT, path), "rb") as f:
        art = f.read()[:2000]
    term = [3, 1, 0][i]
    write("output", f"art{i + 1}", bytes([term, 24, 7, 0]) + blob8(b"   ") + art)
# The parts of the art that a plain cut from the start misses: zero bytes
# inside the picture, and the Ctrl-Z and SAUCE record at the end.
with open(os.path.join(ROOT, "tests/fixtures/ansi/burps/bs-alove.ans"), "rb") as f:
    alove = f.read()
write("output", "art-zero-bytes", bytes([3, 24, 7, 0]) + blob8(b"") + alove[6000:8000])
with open(os.path.join(ROOT, "tests/fixtures/ansi/cleaner/cl!-al05.ans"), "rb") as f:
    al05 = f.read()
write("output", "art-sauce-plain", bytes([0, 24, 7, 0]) + blob8(b"") + al05[-1500:])
codes = (b"\x01h\x01rRed \x01bBlue\x01n \x014\x01yOn blue\x01-\r\n"
         b"Count\x01Q\r\n\x01[\x01>\x01<\x01]tab\x01\x85x\x01\xffy\x01A\x01P\x01,\x01S\x01L"
         b"\x01i\x01_blink\x01Zcut")
write("output", "codes-ansi", bytes([3, 4, 0x1F, 0]) + blob8(b"  \x15 ") + codes)
write("output", "codes-plain-small", bytes([0, 3, 7, 0]) + blob8(b" \x03") + codes)
write("output", "hotkeys", bytes([1, 24, 7, 3]) + blob8(b"") + b"~Read ~New ~Quit \x01h~")
write("output", "popup-mid-line", bytes([3, 2, 7, 0]) + blob8(b"\x10 \x15 ") + b"line\r\nline\r\nhalf")

# ---- editline -------------------------------------------------------------
IN_UPPER, IN_CAPWORDS, IN_WRAP, IN_CODES = 0x1, 0x2, 0x8, 0x10
IN_FIELD, IN_EDIT, IN_EMPTYQUIT, IN_NOCRLF = 0x40, 0x80, 0x100, 0x200
IN_DEFAULT = 0x800


def edit(name, mode, mx, term, keys, carry=b"", initial=b"", rows=0):
    write("editline", name, u16(mode) + struct.pack("<h", mx) + bytes([term, rows]) +
          blob8(carry) + blob8(initial) + keys)


edit("plain", 0, 20, 0, b"hello world\b\bD\r")
edit("wrap", IN_WRAP, 30, 3, b"the quick brown fox jumps over the lazy dog\r", carry=b"over")
edit("codes-edit", IN_CODES | IN_EDIT, 60, 3,
     b"\x1b[D\x1b[D\x1b[C\x1b[1;5A\x01r\x01z\x07\x1f!\x02\x05\x19\r", initial=b"\x01rRed text here")
edit("default-field-centre", IN_DEFAULT | IN_FIELD, 40, 3, b"\x05 ab\x16", initial=b"Default")
edit("insert-words", IN_CAPWORDS, 10, 3,
     b"one two three\x00\x4b\x00\x4b\x00\x52xy\x00\x53\x17\x04\x0e\x1c\x12\t\x18abc\r")
edit("max-out-of-range", IN_UPPER | IN_NOCRLF, -5, 1, b"abc\r")
edit("empty-quit", IN_EMPTYQUIT | IN_EDIT, 300, 0, b"\b\b\b\b", initial=b"abc")

# ---- nodestatus -----------------------------------------------------------


def status(name, level, flags, node, count, nodes, sysop=b"The Sysop", chat=b"Chat", programs=b"Door One\nDoor Two",
           users=n25):
    write("nodestatus", name, bytes([level, flags, node, count]) + blob8(sysop) + blob8(chat) +
          blob8(programs) + blob16(users) + b"".join(nodes))


status("mixed", 10, 6, 1, 6, [
    record(3, activity=8, user=2, detail=2, flags=0x0008),
    record(3, activity=17, user=3, detail=0x0105, rate=2400),
    record(4, user=4),
    record(2, rate=14400),
    record(3, activity=11, user=5, detail=13 * 60 + 5, flags=0x0003),
    record(9, detail=2),
])
status("sysop-hidden", 100, 7, 2, 4, [
    record(4, errors=2, activity=16, user=1, flags=0x03F7),
    record(3, activity=18, user=9, flags=0x0001),
    record(3, activity=200, user=0),
    record(3, activity=24, user=3, detail=7),
], users=n30)
status("short-file", 10, 2, 1, 3, [record(3, activity=22, user=1, detail=2), b"\x03\x00"])

# ---- messages -------------------------------------------------------------
NF_EXIT, NF_USER, NF_NODE = 0x0004, 0x0008, 0x0800


def messages(name, flags, rec, nodemsg, usermsg):
    write("messages", name, bytes([flags]) + rec + blob16(nodemsg) + usermsg)


messages("sync-both", 3, record(3, flags=NF_USER | NF_NODE),
         b"\x01n\x01h\x01gNode 2: \x01n\x01ghello\r\n", b"\x01_\x01w\x01hFrom BOB: \x01nmeet at 8\r\n")
messages("direct-nested-sync", 2, record(3, activity=10, flags=NF_NODE),
         b"first\x01S second\r\n", b"user \x01P text\r\n")
messages("exit-request", 1, record(3, flags=NF_EXIT | NF_NODE), b"bye\r\n", b"")
messages("art-node-message", 3, record(3, activity=0, flags=NF_USER | NF_NODE), alove[6400:6700], al05[-300:])
messages("no-files", 12, record(3, flags=NF_USER | NF_NODE), b"", b"")

# ---- catalog --------------------------------------------------------------
T0 = 1700000000


def catalog(name, flags, last_read, files, listing=b""):
    body = bytes([flags]) + struct.pack("<i", last_read) + bytes([len(files)])
    for fname, mtime in files:
        body += blob8(fname) + struct.pack("<i", mtime)
    write("catalog", name, body + listing)


ROAD = [(b"BULLET%02d.ASC" % n, T0 + (100 if n in (3, 12) else -100)) for n in range(1, 13)]
catalog("list-road", 0, T0, ROAD, b"".join(b"bullet%02d\r\n" % n for n in range(1, 13)))
catalog("list-odd-lines", 0, T0, [(b"NEWS.TXT", T0 + 2), (b"ART.ASC", T0 + 4), (b"ART.ANS", T0)],
        b"news.txt   \r\n\r\n" + b"X" * 130 + b"\n   \nart\n\x1a\nlast-no-end")
catalog("list-empty", 0, 0, [(b"BULLET01.ASC", T0)], b"")
catalog("scan", 1, T0, [(b"BULLET01.ASC", T0 + 2), (b"bullet1.asc", T0 - 2), (b"BULLET99.ASC", T0 + 2),
                       (b"BULLETA.ASC", T0 + 2), (b"BULLET00.ASC", T0 + 2), (b"BULLET7.ASC", T0 - 2)])
catalog("scan-cut-and-dirs", 1, -1, [(b"BULLET1", T0), (b"BULLET123.ASC", T0), (b"NOTHING", 0)])

# ---- marks ----------------------------------------------------------------


def mark(name, t):
    return name[:25].ljust(25, b"\x00") + struct.pack("<i", t)


def marks(fname, flags, user, name, letters, image):
    write("marks", fname, bytes([flags]) + u16(user) + blob8(name) + blob8(letters) + image)


OTHERS = b"".join(mark(b"USER %d" % n, T0 + n) for n in range(1, 11))
marks("own-record-case", 0, 4, b"user 4", b"", OTHERS)
marks("other-holder", 0, 2, b"Somebody Else", b"AC", OTHERS)
marks("restricted-g", 0, 3, b"USER 3", b"XG", OTHERS)
marks("extend", 0, 17, b"Far Away", b"", OTHERS[:3 * 29])
marks("cut-inside-record", 0, 3, b"USER 3", b"", OTHERS[:2 * 29 + 11])
marks("new-file", 1, 5, b"Y" * 25, b"", b"")
marks("user-zero", 0, 0, b"Nobody", b"", OTHERS)

# ---- choice ---------------------------------------------------------------


def choice(name, flags, mx, keyset, keys):
    write("choice", name, bytes([flags]) + struct.pack("<h", mx) + blob8(keyset) + keys)


choice("menu-number", 0, 99, b"NLQ", b"x0\x80" + b"7\r")
choice("menu-two-digits", 4, 99, b"nlq", b"1\b3\r")
choice("menu-key", 0, 99, b"NLQ", b"n")
choice("dialogue", 0, 5, b"QA", b"7\x03")
choice("no-number", 0, 0, b"Q\xe9", b"12\r\xe9")
choice("aborted", 2, 99, b"NLQ", b"N")
choice("number", 1, 250, b"", b"2\b\b25\r")
choice("number-quit", 1, 9, b"", b"0q")

# ---- telnet ---------------------------------------------------------------

IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254


def tn(*parts):
    return b"".join(bytes(p) if isinstance(p, list) else p for p in parts)


def telnet(name, piece, data):
    write("telnet", name, bytes([piece]) + data)


telnet("client-hello", 1, tn([IAC, WILL, 24, IAC, WILL, 31, IAC, DO, 1, IAC, DO, 3]))
telnet("naws-80x24", 3, tn([IAC, SB, 31, 0, 80, 0, 24, IAC, SE], b"Y"))
telnet("naws-255", 2, tn([IAC, SB, 31, 0, 255, 255, 0, 30, IAC, SE]))
telnet("enter-forms", 1, tn(b"3\r\x00", b"12\r\n", [IAC, IAC], b"q"))
telnet("ttype-is", 4, tn([IAC, SB, 24, 0], b"xterm-256color", [IAC, SE, IAC, 241, IAC, 246]))
telnet("turn-offs", 1, tn([IAC, DONT, 1, IAC, WONT, 31, IAC, DO, 1, IAC, WILL, 0, IAC, DO, 0]))
telnet("cut-subneg", 5, tn([IAC, SB, 31, 0, 80, IAC, WILL, 1], b"k"))

# ---- doorsys --------------------------------------------------------------
DOORSYS = [b"COM1:", b"38400", b"8", b"2", b"38400", b"Y", b"Y", b"Y", b"Y", b"Joe Q. Public", b"Home Town",
           b"555 555-1212", b"555 555-1213", b"SECRET", b"100", b"12", b"12/24/26", b"5400", b"90", b"GR",
           b"30", b"Y", b"1,2,3", b"1", b"12/31/99", b"7", b"Z", b"0", b"0", b"0", b"9999"]
NEWER = [b"01/01/70", b"C:\\BBS\\", b"C:\\BBS\\MSGS\\", b"Sysop", b"Joe Alias"] + [b"0"] * 16
write("doorsys", "original-31", drop(DOORSYS))
write("doorsys", "newer-52-lf", drop(DOORSYS + NEWER, b"\n"))
write("doorsys", "local-minutes-no-name", drop([b"COM0:"] + DOORSYS[1:9] + [b""] + DOORSYS[10:17] + [b"", b"45", b"NG"] +
                                               DOORSYS[20:] + NEWER))
write("doorsys", "ends-early", drop(DOORSYS[:20]))
write("doorsys", "alias-of-control-bytes", drop(DOORSYS + NEWER[:4] + [b"\x05" * 30 + b"\xff" * 4 + b"Jo"] + NEWER[5:]))
write("doorsys", "window-of-300-rows", drop(DOORSYS[:20] + [b"300"] + DOORSYS[21:] + NEWER))

# ---- dorinfo --------------------------------------------------------------
DORINFO = [b"Other BBS", b"SYS", b"OP", b"COM0", b"38400 BAUD,N,8,1", b"0", b"JOE", b"PUBLIC", b"Home Town",
           b"1", b"50", b"45", b"-1"]
write("dorinfo", "standard", drop(DORINFO))
write("dorinfo", "no-fossil-lf", drop(DORINFO[:12], b"\n"))
write("dorinfo", "one-name-plain", drop(DORINFO[:7] + [b""] + DORINFO[8:9] + [b"0", b"255", b"-5"]))
write("dorinfo", "ends-early", drop(DORINFO[:9]))
write("dorinfo", "console-port-zero", drop(DORINFO[:3] + [b"0"] + DORINFO[4:]))
