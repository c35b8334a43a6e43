#!/usr/bin/env python3
"""What the stub is made of: sums the input sections of a GNU ld map by library
and by object, largest first.

    python3 bench/stub_size.py build/windows/launcher/orvsfx-stub.map [TOP]

The stub's build writes the map beside orvsfx-stub.exe. Sizes are the input
sections as placed (code, data, unwind tables, resources, relocations);
their sum is close to the file's size, which the headers and alignment make
up to.
"""
import collections
import re
import sys

ENTRY = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
NAMED = re.compile(r"^ (\S+)(\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+\S.*)?$")


def input_sections(lines):
    """Yields (size, input file) for each input section of the memory map."""
    pending = False
    for line in lines:
        named = NAMED.match(line.rstrip("\n"))
        if named and not named.group(1).startswith("*"):
            if named.group(2) is None:  # long section name: figures on the next line
                pending = True
                continue
            entry = ENTRY.match(named.group(2))
        elif pending and line.startswith("                "):
            entry = ENTRY.match(line)
        else:
            pending = False
            continue
        pending = False
        if entry and not entry.group(3).startswith("load address"):
            size = int(entry.group(2), 16)
            if size:
                yield size, entry.group(3).strip()


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    top = int(sys.argv[2]) if len(sys.argv) == 3 else 10
    with open(sys.argv[1], errors="replace") as f:
        lines = f.read().split("\n")
    start = next(i for i, l in enumerate(lines) if l.startswith("Linker script and memory map"))
    by_object, by_library = collections.Counter(), collections.Counter()
    for size, source in input_sections(lines[start + 1:]):
        name = source.rsplit("/", 1)[-1]
        by_object[name] += size
        by_library[re.sub(r"\(.*\)$", "", name)] += size
    for title, counts in (("library", by_library), ("object", by_object)):
        print("largest by %s:" % title)
        for name, size in counts.most_common(top):
            print("  %9d  %s" % (size, name))
    print("total of input sections: %d" % sum(by_library.values()))


if __name__ == "__main__":
    main()
