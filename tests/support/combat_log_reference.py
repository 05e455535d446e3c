#!/usr/bin/env python3
"""A second, independent combat-log splitter for differential tests of the C++ one.

Written plainly from the rules rather than from the C++ code: whole file in memory, one list of
chunks, no streaming. The pseudonym is the first 12 hexadecimal digits of the 64-bit FNV-1a digest
of the GUID's bytes, which the C++ test computes the same way.

Usage: combat_log_reference.py LOG_FILE CHUNK_LIMIT [LOG_FILE CHUNK_LIMIT ...]
Prints a JSON list with one object per log: chunks (texts), lines_read, lines_written, lines_failed
and calls (every GUID handed to the pseudonym function, in order).
"""

import json
import sys

EMPTY_GUID = b"0000000000000000"
KINDS = [b"Player", b"Creature", b"Pet", b"GameObject", b"Vehicle", b"Item", b"Vignette"]
SPECIAL = [b"COMBAT_LOG_VERSION", b"ZONE_CHANGE", b"MAP_CHANGE", b"ENCOUNTER_START", b"ENCOUNTER_END"]
MAX_LINE = 1048576

calls = []


def pseudonym(guid):
    calls.append(guid.decode("utf-8"))
    value = 0xCBF29CE484222325
    for byte in guid:
        value ^= byte
        value = (value * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return ("%016x" % value)[:12].encode()


def strip_log_timestamp(line):
    gap = line.find(b"  ")
    if gap < 0:
        return None
    stamp = line[:gap]
    if b" " not in stamp:
        return None
    date, rest = stamp.split(b" ", 1)
    time = rest.split(b".", 1)[0]
    if not date or any(c not in b"0123456789/" for c in date):
        return None
    if not time or any(c not in b"0123456789:" for c in time):
        return None
    return line[gap + 2:]


def split_log_fields(text):
    fields = [bytearray()]
    quoted = False
    for c in text:
        if c == ord('"'):
            quoted = not quoted
            fields[-1].append(c)
        elif c == ord(",") and not quoted:
            fields.append(bytearray())
        else:
            fields[-1].append(c)
    return [bytes(f) for f in fields]


def guid_kind(field):
    for kind in KINDS:
        if field.startswith(kind + b"-"):
            return kind
    return None


def parse_unit_flags(field):
    if not field.startswith(b"0x"):
        return None
    digits = field[2:]
    if digits.startswith(b"+"):
        digits = digits[1:]
    if not digits or any(c not in b"0123456789abcdefABCDEF" for c in digits):
        return None
    value = int(digits, 16)
    return value if value <= 0xFFFFFFFF else None


def has_player_guid(text):
    start = 0
    while True:
        at = text.find(b"Player-", start)
        if at < 0:
            return False
        if at + 7 < len(text) and text[at + 7:at + 8].isdigit():
            return True
        start = at + 1


def rewrite(text, fought):
    """('kept', text), ('failed', None) or ('dropped', None)."""
    fields = split_log_fields(text)
    if fields[0] in SPECIAL:
        return ("failed", None) if has_player_guid(text) else ("kept", text)
    if len(fields) < 9:
        return ("failed", None)
    for guid in (fields[1], fields[5]):
        if guid != EMPTY_GUID and guid_kind(guid) is None:
            return ("failed", None)
    source_flags = parse_unit_flags(fields[3])
    dest_flags = parse_unit_flags(fields[7])
    if source_flags is None or dest_flags is None:
        return ("failed", None)

    def remember(guid):
        if guid != EMPTY_GUID and guid_kind(guid) != b"Player":
            fought.add(guid)

    if source_flags & 1:
        remember(fields[5])
    if dest_flags & 1:
        remember(fields[1])
    if not (source_flags & 1 or dest_flags & 1):
        if not (fields[1] == EMPTY_GUID and fields[5] in fought):
            return ("dropped", None)

    new_fields = []
    for i, field in enumerate(fields):
        kind = guid_kind(field)
        before = guid_kind(fields[i - 1]) if i > 0 else None
        if kind is not None:
            if kind in (b"Player", b"Item", b"Vignette"):
                new_fields.append(kind + b"-x-" + pseudonym(field))
            else:
                parts = field.split(b"-")
                ident = parts[5] if len(parts) > 5 else b"0"
                new_fields.append(kind + b"-x-" + ident + b"-" + pseudonym(field))
        elif before is not None and field.startswith(b'"'):
            if before == b"Player":
                name = b"player"
            elif before == b"Pet":
                name = b"pet"
            elif before in (b"Item", b"Vignette"):
                name = b""
            else:
                name = field.strip(b'"').split(b"-", 1)[0]
            new_fields.append(b'"' + name + b'"')
        elif before == b"Player" and field and field != EMPTY_GUID:
            # An unquoted name after a player GUID; the empty GUID there is the owner, not a name.
            new_fields.append(b"player")
        else:
            new_fields.append(field)
    joined = b",".join(new_fields)
    if has_player_guid(joined):
        return ("failed", None)
    for field in new_fields:
        inner = field.strip(b'"')
        if len(inner) < len(field) and b" " not in inner and inner.endswith(b"-") and inner.count(b"-") >= 2:
            return ("failed", None)
    return ("kept", joined)


def read_lines(data):
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    return lines


def split_combat_log(data, limit):
    fought = set()
    header = None
    current = b""
    chunks = []
    read = written = failed = 0
    worth = False
    for raw in read_lines(data):
        read += 1
        if len(raw) > MAX_LINE:
            failed += 1
            continue
        line = raw.decode("utf-8", errors="replace").encode("utf-8").rstrip(b"\r\n")
        event = strip_log_timestamp(line)
        if event is None:
            failed += 1
            continue
        outcome, text = rewrite(event, fought)
        if outcome == "dropped":
            continue
        if outcome == "failed":
            failed += 1
            continue
        prefix = line[:len(line) - len(event)]
        # A player GUID in front of the event text (where nothing after the timestamp's dot is
        # examined) fails the line like one in the event text.
        if has_player_guid(prefix):
            failed += 1
            continue
        if header is None:
            if text.startswith(b"COMBAT_LOG_VERSION,"):
                header = prefix + text + b"\n"
                current = header
            else:
                failed += 1
            continue
        if len(current) + len(prefix) + len(text) + 1 > limit:
            chunks.append(current)
            current = header
        current += prefix + text + b"\n"
        written += 1
        if not any(text.startswith(name) for name in SPECIAL):
            worth = True
    if worth:
        chunks.append(current)
    else:
        chunks = []
    return chunks, read, written, failed


def main():
    results = []
    for path, limit in zip(sys.argv[1::2], sys.argv[2::2]):
        with open(path, "rb") as log:
            data = log.read()
        calls.clear()
        chunks, read, written, failed = split_combat_log(data, int(limit))
        results.append({"chunks": [c.decode("utf-8") for c in chunks], "lines_read": read, "lines_written": written,
                        "lines_failed": failed, "calls": list(calls)})
    json.dump(results, sys.stdout)


if __name__ == "__main__":
    main()
