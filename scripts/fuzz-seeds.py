#!/usr/bin/env python3
"""Writes the raw seed inputs of every fuzz target into OUT/TARGET/, one file
per input, from the project's own files: the command files in conf/ and
testdata/check/, the menu texts, and the RTCM captures in testdata/rtcm/ cut
into whole frames and into slices at fixed pseudo-random places (the same
seeds on every run). scripts/fuzz-seed.sh minimises them into fuzz/corpus/.

Usage: scripts/fuzz-seeds.py OUT
"""

import hashlib
import os
import random
import struct
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read(path):
    with open(os.path.join(ROOT, path), "rb") as f:
        return f.read()


def crc24q(data):
    crc = 0
    for b in data:
        crc ^= b << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


def rtcm_frames(data):
    """Whole frames whose CRC holds, in order: (message number, frame, payload)."""
    out, i = [], 0
    while i + 6 <= len(data):
        if data[i] != 0xD3 or data[i + 1] & 0xFC:
            i += 1
            continue
        n = (data[i + 1] & 3) << 8 | data[i + 2]
        end = i + 3 + n + 3
        if n < 2 or end > len(data) or crc24q(data[i:end - 3]) != int.from_bytes(data[end - 3:end], "big"):
            i += 1
            continue
        payload = data[i + 3:end - 3]
        out.append((payload[0] << 4 | payload[1] >> 4, data[i:end], payload))
        i = end
    return out


def rtcm_frame(payload):
    head = bytes([0xD3, len(payload) >> 8 & 3, len(payload) & 0xFF]) + payload
    return head + crc24q(head).to_bytes(3, "big")


def als_checksum(covered):
    a = b = 0
    for x in covered:
        a = (a + x) & 0xFF
        b = (b + a) & 0xFF
    return bytes([a, b])


def als_packet(group, sub, payload):
    body = bytes([group, sub]) + struct.pack("<H", len(payload)) + payload
    return b"\xF1\xD9" + body + als_checksum(body)


def nmea(body):
    c = 0
    for ch in body.encode():
        c ^= ch
    return ("$%s*%02X\r\n" % (body, c)).encode()


# Made-up sentences of the kinds a receiver interleaves with its RTCM output.
NMEA = [
    nmea("GPGGA,101530.00,4807.0380,N,01131.0000,E,4,12,0.7,512.3,M,47.1,M,1.0,0042"),
    nmea("GNRMC,101530.00,A,4807.0380,N,01131.0000,E,0.02,,161226,,,R,V"),
    nmea("GNGSA,A,3,02,05,12,15,18,25,29,,,,,,1.2,0.7,1.0,1"),
    nmea("GPGSV,2,1,08,02,45,123,44,05,31,301,41,12,67,045,47,15,12,210,35"),
    b"$GPZDA,101530.00,16,12,2026,00,00*7F\r\n",  # a checksum that fails
]

CMD_FILES = ["conf/config_base.cmd", "conf/config_rover.cmd", "conf/example_minimal.cmd",
             "testdata/check/good.cmd", "testdata/check/faults.cmd"]
INI_FILES = ["conf/app_en.ini", "conf/app_cn.ini"]
CAPTURES = ["testdata/rtcm/" + f for f in sorted(os.listdir(os.path.join(ROOT, "testdata/rtcm")))
            if not f.endswith(".md")]


def cmd_packets():
    """The packets of the conf/ command files: (group, sub, payload)."""
    out = []
    for path in CMD_FILES[:3]:
        for line in read(path).decode().splitlines():
            line = line.strip()
            if not line or line[0] in "#;":
                continue
            b = bytes.fromhex(line.replace("_", " "))
            out.append((b[2], b[3], b[6:-2]))
    return out


def cmd_variants():
    """Command files as operators save them: as written, CRLF, lower case,
    with a byte-order mark, UTF-16 both ways."""
    out = []
    for path in CMD_FILES:
        text = read(path)
        out += [text, text.replace(b"\n", b"\r\n"), text.lower()]
    base = read(CMD_FILES[0]).decode()
    out += [b"\xEF\xBB\xBF" + base.encode(), b"\xFF\xFE" + base.encode("utf-16-le"),
            b"\xFE\xFF" + base.encode("utf-16-be"), b"\xFF\xFE" + base.replace("\n", "\r\n").encode("utf-16-le")]
    # A wrong checksum in each letter case and separator style.
    out.append(b"F1 D9 06 01 04 00 F8 ED 03 01 00 00\n")
    out.append(b"f1d9_0601_0400_f8ed_0301_0000\r\n")
    out.append(b"# comment\n\n  F1D9060104 00F8ED0301 aB cD  \n")
    return out


def captures():
    return [(path, read(path)) for path in CAPTURES]


def by_number(frames, per=2):
    """Up to `per` frames of each message number."""
    seen, out = {}, []
    for number, frame, payload in frames:
        if seen.get(number, 0) < per:
            seen[number] = seen.get(number, 0) + 1
            out.append((number, frame, payload))
    return out


def slices(rng, data, count, lo=64, hi=4096):
    out = []
    for _ in range(count):
        n = rng.randint(lo, hi)
        at = rng.randrange(0, max(1, len(data) - n))
        out.append(data[at:at + n])
    return out


def mixed(rng, frames, packets):
    """RTCM frames with ALS packets, NMEA sentences and junk between them."""
    out = b""
    for _, frame, _ in frames:
        r = rng.random()
        if r < 0.2:
            out += als_packet(*rng.choice(packets))
        elif r < 0.4:
            out += rng.choice(NMEA)
        elif r < 0.5:
            out += bytes(rng.randrange(256) for _ in range(rng.randint(1, 12)))
        out += frame
    return out


def seeds():
    rng = random.Random(20261216)
    packets = cmd_packets()
    als_stream = b"".join(als_packet(*p) for p in packets)
    acks = b"".join(als_packet(0x05, 0x01, bytes([g, s])) for g, s, _ in packets[:4]) + als_packet(0x05, 0x00, b"\x06\x01")
    caps = captures()
    frames = [f for _, data in caps for f in rtcm_frames(data)]
    some = by_number(frames)
    streams = [data for _, data in caps]
    s = {t: [] for t in ["als", "als_candidates", "cmdfile", "flags", "framesplit", "ini", "rtcm", "scan",
                         "check_fix", "pack", "monitor", "rtcm_decode", "cmdline", "winids"]}

    s["als"] += [als_stream, acks, als_stream[:-1] + acks]
    s["als"].append(bytes([1]) + b"".join(bytes([g, sub, len(p)]) + p for g, sub, p in packets))
    s["als_candidates"] += [b"\0" + als_stream, b"\0" + acks + frames[0][1] + als_stream]
    s["als_candidates"].append(bytes([1]) + bytes(rng.randrange(256) for _ in range(64)))

    s["cmdfile"] += cmd_variants()
    s["check_fix"] += cmd_variants()
    s["ini"] += [read(p) for p in INI_FILES]
    s["ini"] += [read(INI_FILES[0]).replace(b"\n", b"\r\n"), b"\xEF\xBB\xBF" + read(INI_FILES[0])]

    for line in [["-d", "/dev/ttyUSB0"], ["-d", "COM3", "-b", "115200", "-c", "conf/config_base.cmd"],
                 ["-d", "/dev/ttyACM0", "-test", "-dtr", "-rts=false"], ["-h"], ["--d=COM4", "-i", "250"],
                 ["-b", "x"], ["-q"], ["-d"], ["-test=maybe"], ["-d", "COM1", "extra"], ["-"], ["--", "-d"]]:
        s["flags"].append(b"\0".join(x.encode() for x in ["orvello"] + line))

    for number, frame, payload in some:
        s["rtcm"].append(b"\0" + frame)
        s["scan"].append(frame)
        s["rtcm_decode"].append(payload)
    # Recipe inputs: payloads framed by the target itself.
    short = [p for _, _, p in some if len(p) <= 16][:4]
    s["rtcm"].append(bytes([1]) + b"".join(bytes([len(p) - 1]) + p for p in short))
    for data in streams:
        s["rtcm"] += [b"\0" + x for x in slices(rng, data, 2)]
        s["scan"] += slices(rng, data, 3)
        s["framesplit"] += [bytes([rng.randrange(256)]) + x for x in slices(rng, data, 2)]
        for x in slices(rng, data, 2, 256, 2048):
            sizes = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
            s["monitor"].append(bytes([len(sizes) - 1]) + sizes + x)
    mix = [mixed(rng, some[i:i + 12], packets) for i in range(0, len(some), 12)]
    s["scan"] += mix
    s["framesplit"] += [bytes([i]) + m for i, m in enumerate(mix)]
    s["framesplit"] += [b"\x03" + b"".join(NMEA), b"\x05" + als_stream + b"".join(NMEA)]
    s["monitor"] += [bytes([2, 0, 7, 200]) + m for m in mix]

    for g, sub, p in packets:
        # group, sub, style, comment length, comment, payload
        s["pack"].append(bytes([g, sub, rng.randrange(256), 0]) + p)
    s["pack"].append(bytes([6, 1, 3, 12]) + b"Port 1\nrate " + b"\xF8\xED\x03\x01")
    s["pack"].append(bytes([6, 0, 0, 0]))

    for line in ['"C:\\Program Files\\orvello\\orvtool.exe" check -fix "my file.cmd"',
                 'orvtool.exe send -d COM3 a\\\\\\"b "c d" e\\\\"f g" h\\i',
                 'prog "" "a""b" \\\\server\\share\\x.cmd "tail\\\\"',
                 'prog\tx\t\t"y z"   "unterminated \\" text']:
        s["cmdline"].append(b"\0" + line.encode())
    s["cmdline"].append(b"\1" + b"\0".join([b"prog", b"a b", b'say "hi"', b"c:\\dir\\", b"", b"x\\\\\"y"]))

    for ident in ["USB\\VID_10C4&PID_EA60\\0001", "USB\\VID_0403&PID_6001&REV_0600",
                  "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", "USB\\VID_1546&PID_01A8&MI_00\\6&1A2B3C4D&0&0000",
                  "ACPI\\PNP0501\\1", "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&1&0",
                  "ROOT\\PORTS\\0000", "usb\\vid_2e8a&pid_000a&mi_00\\7&2a0c2b1f&0&0000"]:
        s["winids"].append(b"\0" + ident.encode())
    s["winids"].append(b"\1" + bytes([0x15, 0x46, 0x01, 0xA8]) + b"U-BLOX123")
    return s


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip())
    out = sys.argv[1]
    for target, inputs in seeds().items():
        folder = os.path.join(out, target)
        os.makedirs(folder, exist_ok=True)
        for data in inputs:
            name = hashlib.sha1(data).hexdigest()
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        print("%-15s %3d inputs" % (target, len(inputs)))


if __name__ == "__main__":
    main()
