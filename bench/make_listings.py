#!/usr/bin/env python3
"""Writes listings like a bulletin board's file lists, for the benchmark.

Every entry is three CR LF lines: the file's name, size, date and a
description; an indented continuation of the description; an indented
"Uploaded by:" line. So every third line is one that dravelt removes.
The content is the same for the same size and variant number on every machine.

  make_listings.py listing PATH BYTES [VARIANT]
      one listing of about BYTES bytes (whole entries, at least one)
  make_listings.py many DIRECTORY COUNT BYTES LISTFILE
      COUNT listings L0000 ... of about BYTES bytes each in DIRECTORY, and a
      list file naming them all, one per line
  make_listings.py oneline PATH
      a listing of one short kept line
  make_listings.py lines PATH BYTES LENGTH
      about BYTES bytes of lines LENGTH bytes long with their CR LF, every
      third one an "Uploaded by:" line
"""

import os
import random
import sys

EXTENSIONS = ["ZIP", "EXE", "ARJ", "LZH", "TXT", "COM", "DOC", "GIF"]
WORDS = (
    "archiver utility editor viewer text files fast small shareware demo "
    "version update patch for with the and of support new release driver "
    "protocol zmodem ansi screen virus scanner game adventure graphics sound "
    "modem terminal bbs door menu system disk cache copy backup compress "
    "tools library source code manual printer fonts calendar database"
).split()
UPLOADERS = [
    "Sysop", "Vernon Buerg", "J. P. Software", "Chuck Forsberg", "Robert Jung",
    "Ian Davis", "Mark Herron", "Tom Jennings", "Ward Christensen", "Ann Lee",
]
INDENT = " " * 32 + "| "


def description(rng, low, high):
    words = [rng.choice(WORDS) for _ in range(rng.randint(low, high))]
    text = " ".join(words)
    return text[0].upper() + text[1:] + "."


def entry(rng, number):
    name = "%s%04d.%s" % ("".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(4)),
                          number % 10000, rng.choice(EXTENSIONS))
    size = rng.randint(1000, 2_000_000)
    date = "%02d-%02d-%02d" % (rng.randint(1, 12), rng.randint(1, 28), rng.randint(88, 99))
    first = "%-12s %8d  %s  %s" % (name, size, date, description(rng, 3, 6))
    second = INDENT + description(rng, 3, 6)
    third = INDENT + "Uploaded by: " + rng.choice(UPLOADERS)
    return (first + "\r\n" + second + "\r\n" + third + "\r\n").encode("ascii")


def write_listing(path, size, variant):
    rng = random.Random(variant)
    written = 0
    number = 0
    with open(path, "wb") as listing:
        chunk = []
        chunk_bytes = 0
        while written + chunk_bytes < size or number == 0:
            text = entry(rng, number)
            number += 1
            chunk.append(text)
            chunk_bytes += len(text)
            if chunk_bytes >= 1 << 20:
                listing.write(b"".join(chunk))
                written += chunk_bytes
                chunk, chunk_bytes = [], 0
        listing.write(b"".join(chunk))


def write_lines(path, size, length):
    rng = random.Random(length)
    lines = []
    for number in range(300):
        if number % 3 == 2:
            text = INDENT[:max(0, length - 2 - 24)] + "Uploaded by: " + rng.choice(UPLOADERS)
        else:
            text = "%04d " % number + description(rng, 20, 40)
        text = (text + " " * length)[:max(0, length - 2)]
        lines.append((text + "\r\n").encode("ascii"))
    block = b"".join(lines)
    with open(path, "wb") as listing:
        for _ in range(max(1, size // len(block))):
            listing.write(block)


def main(argv):
    if len(argv) >= 3 and argv[0] == "listing":
        write_listing(argv[1], int(argv[2]), int(argv[3]) if len(argv) > 3 else 1)
    elif len(argv) == 5 and argv[0] == "many":
        directory, count, size, list_file = argv[1], int(argv[2]), int(argv[3]), argv[4]
        names = []
        for index in range(count):
            name = "L%04d" % index
            write_listing(os.path.join(directory, name), size, 1000 + index)
            names.append(name)
        with open(list_file, "wb") as listing:
            listing.write("".join(name + "\r\n" for name in names).encode("ascii"))
    elif len(argv) == 4 and argv[0] == "lines":
        write_lines(argv[1], int(argv[2]), int(argv[3]))
    elif len(argv) == 2 and argv[0] == "oneline":
        with open(argv[1], "wb") as listing:
            listing.write(b"ONELINE.ZIP     1234  01-02-93  One short line.\r\n")
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
