#!/usr/bin/env python3
"""Links a mingw-w64 program so that --gc-sections drops the functions that no
path of it reaches, although ld keeps their unwind data.

    python3 unwind_gc_link.py COMPILER ARGS...   (a CMake link launcher)

ld's default script keeps all unwind data: KEEP(*(.pdata*)) and
KEEP(*(.xdata*)) on x86_64 (SEH), KEEP(*(.eh_frame*)) on i686 (DWARF). That
data refers to every function, so every function of an object the link takes
stays, reached or not. The link therefore runs twice.

 1. The reachability link: a copy of the default script that does not keep
    the unwind data, printing what --gc-sections removes. The personality
    routines, reached only from unwind data, are kept by name. What it removes
    is what no path reaches but the unwind data.
 2. The real link, with the default script and:
    x86_64: the unwind entries (.pdata and .xdata, which holds the exception
      tables too) of exactly the removed functions discarded, and those of
      the others kept by name. --gc-sections then drops the functions itself,
      by its own marking, so nothing a kept section refers to can go. A
      removed function that this link keeps after all would have lost its
      unwind entry: checked from the map, and the link fails naming it.
    i686: an object's non-inline functions share one .eh_frame, which cannot
      be split, so the removed code (.text*) and read-only data (.rdata*), and
      the .eh_frame sections of removed inline functions, are discarded. The
      one root the first link lacks is .eh_frame, and it refers only to code
      (the frame entries), to .gcc_except_table (kept by both links) and to
      the personality's pointer in .data: nothing else that is discarded. A
      frame entry of a discarded function gets the address 0, which libgcc's
      unwinder skips as a removed function's. Checked in the image: every
      frame entry starts in .text or is such a 0.
Everything ld prints other than the list of removed sections is passed on.
"""
import collections
import os
import re
import struct
import subprocess
import sys

# What ld says for each input section that --gc-sections drops. A COMDAT
# section's name carries its key symbol in brackets.
REMOVED = re.compile(r"removing unused section '([^'\[]+)(?:\[[^']*\])?' in file '([^']+)'")
# Reached only from unwind data: the C++ and C personality routines and the
# run time's own handler (assembler names).
PERSONALITIES = {
    "seh": ("__gxx_personality_seh0", "__gcc_personality_seh0", "__C_specific_handler"),
    "dwarf": ("___gxx_personality_v0", "___gcc_personality_v0"),
}
UNWIND = {"seh": (".pdata", ".xdata"), "dwarf": (".eh_frame",)}
UNWIND_KEEP = r"KEEP\s*\(\s*\*\s*\(\s*\%s\*\s*\)\s*\)"


def default_script(compiler):
    ld = subprocess.run([compiler, "-print-prog-name=ld"], check=True, capture_output=True,
                        text=True).stdout.strip()
    out = subprocess.run([ld, "--verbose"], check=True, capture_output=True, text=True).stdout
    body = re.search(r"^={20,}\n(.*?)^={20,}$", out, re.S | re.M)
    if not body:
        sys.exit(f"unwind_gc_link: no default script in `{ld} --verbose`")
    return body.group(1)


def file_pattern(source):
    """SOURCE as ld's map and messages name it, as a script's file pattern.
    By base name: ld's script lexer does not take every path as a file name.
    An archive member is archive:member."""
    archive = re.match(r"(.*)\((.*)\)$", source)
    if archive:
        return "*" + os.path.basename(archive.group(1)) + ":" + archive.group(2)
    return "*" + os.path.basename(source)


def statements(sections):
    """Input section statements for {input file: [section name]}."""
    return [f"{file_pattern(source)}({' '.join(sorted(names))})"
            for source, names in sorted(sections.items()) if names]


def edited(script, kinds, keep=None, discard=None):
    """The default script whose unwind data KINDS holds nothing but KEEP
    ({input file: [section name]}) and without DISCARD (the same form)."""
    for kind in kinds:
        kept = [f"KEEP({line})" for line in statements(
            {source: [name for name in names if name.startswith(kind)]
             for source, names in (keep or {}).items()})]
        script, count = re.subn(UNWIND_KEEP % kind,
                                lambda _: "\n    ".join(kept + [f"*({kind}*)"]), script)
        if count != 1:
            sys.exit(f"unwind_gc_link: ld's default script does not keep {kind}* as expected")
    if discard:
        head = re.search(r"^SECTIONS\s*\{\n", script, re.M)
        if not head:
            sys.exit("unwind_gc_link: no SECTIONS in ld's default script")
        block = "  /DISCARD/ : {\n" + "".join(f"    {s}\n" for s in statements(discard)) + "  }\n"
        script = script[:head.end()] + block + script[head.end():]
    return script


def removed_sections(stderr):
    """({input file: set of removed section names}, the other lines)."""
    removed, other = collections.defaultdict(set), []
    for line in stderr.splitlines():
        found = REMOVED.search(line)
        if found:
            removed[found.group(2)].add(found.group(1))
        else:
            other.append(line)
    return removed, other


def placed_sections(map_file):
    """{(input file, section name)} of what a GNU ld map places."""
    placed, name = set(), None
    with open(map_file, errors="replace") as f:
        lines = f.read().split("\n")
    start = lines.index("Linker script and memory map")
    for line in lines[start + 1:]:
        section = re.match(r"^ (\.\S+)(.*)$", line)
        if section:
            name, rest = section.group(1), section.group(2)
        elif name and line.startswith("                "):
            rest = line
        else:
            name = None
            continue
        entry = re.match(r"^\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+(\S.*)$", rest)
        if entry:
            placed.add((entry.group(1).strip(), re.sub(r"\[.*\]$", "", name)))
            name = None
    return placed


def suffixes_of(placed, kind):
    return {(source, name[len(kind):]) for source, name in placed if name.startswith(kind)}


def stray_frame_entries(image_file):
    """The frame entries of a PE image's .eh_frame that start neither in
    .text nor at 0 (a discarded function's), as addresses."""
    with open(image_file, "rb") as f:
        image = f.read()
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    count, optional = struct.unpack_from("<H", image, pe + 6)[0], struct.unpack_from(
        "<H", image, pe + 20)[0]
    sections = {}
    for i in range(count):
        at = pe + 24 + optional + 40 * i
        size, address, _, raw = struct.unpack_from("<IIII", image, at + 8)
        sections[image[at:at + 8].rstrip(b"\0")] = (address, size, raw)
    # A stripped image keeps eight characters of a section's name.
    frames = sections.get(b".eh_fram") or sections.get(b".eh_frame")
    text = sections[b".text"]
    if not frames:
        return []
    address, size, raw = frames
    data = image[raw:raw + size]
    encodings, stray, at = {}, [], 0

    def uleb(pos):
        value = shift = 0
        while True:
            byte = data[pos]
            pos += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if byte < 0x80:
                return value, pos

    while at + 8 <= len(data):
        length, pointer = struct.unpack_from("<II", data, at)
        if length == 0:
            break
        if pointer == 0:  # a common entry: the encoding of its frame entries' addresses
            end = data.index(b"\0", at + 9)
            augmentation, pos = data[at + 9:end], end + 1
            _, pos = uleb(pos)  # code alignment
            while data[pos] & 0x80:  # data alignment (signed)
                pos += 1
            pos += 2  # and the return address register
            encoding = 0
            if augmentation.startswith(b"z"):
                _, pos = uleb(pos)
                for letter in augmentation[1:]:
                    if letter == ord("P"):
                        pos += 1 + 4
                    elif letter == ord("L"):
                        pos += 1
                    elif letter == ord("R"):
                        encoding = data[pos]
                        pos += 1
            encodings[at] = encoding
        else:
            encoding = encodings[at + 4 - pointer]
            if encoding not in (0x00, 0x1B):
                sys.exit(f"unwind_gc_link: frame entries with the encoding {encoding:#x}")
            value = struct.unpack_from("<i", data, at + 8)[0]
            start = (address + at + 8 + value if encoding == 0x1B else value) & 0xFFFFFFFF
            if value != 0 and not text[0] <= start < text[0] + text[1]:
                stray.append(start)
        at += 4 + length
    return stray


def argument_after(args, flag):
    return args.index(flag) + 1 if flag in args else None


def main():
    command = sys.argv[1:]
    if not command or argument_after(command, "-o") is None:
        sys.exit(__doc__)
    machine = subprocess.run([command[0], "-dumpmachine"], check=True, capture_output=True,
                             text=True).stdout
    mode = "seh" if machine.startswith("x86_64") else "dwarf"
    kinds = UNWIND[mode]
    output = command[argument_after(command, "-o")]
    work = output + ".gc"
    os.makedirs(work, exist_ok=True)
    script = default_script(command[0])

    first_script = os.path.join(work, "reach.x")
    with open(first_script, "w") as f:
        f.write(edited(script, kinds))
    first = [arg for arg in command
             if not arg.startswith(("-Wl,-Map=", "-Wl,--out-implib,"))]
    first[argument_after(first, "-o")] = os.path.join(work, "reach.exe")
    first += ["-Wl,-T," + first_script, "-Wl,--print-gc-sections",
              "-Wl,-Map=" + os.path.join(work, "reach.map")]
    first += ["-Wl,-u," + name for name in PERSONALITIES[mode]]
    run = subprocess.run(first, capture_output=True, text=True)
    removed, other = removed_sections(run.stderr)
    if run.returncode != 0:
        sys.stderr.write("unwind_gc_link: the reachability link failed:\n" + "\n".join(other) + "\n")
        return run.returncode

    keep, discard = collections.defaultdict(list), collections.defaultdict(list)
    if mode == "seh":
        # Every function that has an unwind entry: ld keeps them all here.
        unwound = suffixes_of(placed_sections(os.path.join(work, "reach.map")), ".pdata")
        for source, suffix in unwound:
            chosen = discard if ".text" + suffix in removed.get(source, ()) else keep
            chosen[source] += [kind + suffix for kind in kinds]
    else:
        for source, names in removed.items():
            for name in names:
                if name.startswith((".text", ".rdata")):
                    discard[source].append(name)
                if name.startswith(".text") and name != ".text":
                    discard[source].append(".eh_frame" + name[len(".text"):])
    final_script = os.path.join(work, "final.x")
    with open(final_script, "w") as f:
        # On i686 the default script keeps every .eh_frame, as it should.
        f.write(edited(script, kinds if mode == "seh" else (), keep, discard))
    final_map = next((arg[len("-Wl,-Map="):] for arg in command if arg.startswith("-Wl,-Map=")),
                     None)
    final = command + ["-Wl,-T," + final_script]
    if final_map is None:
        final_map = os.path.join(work, "final.map")
        final.append("-Wl,-Map=" + final_map)
    run = subprocess.run(final, capture_output=True, text=True)
    sys.stdout.write(run.stdout)
    sys.stderr.write(run.stderr)
    if run.returncode != 0:
        return run.returncode

    if mode == "seh":
        placed = placed_sections(final_map)
        bare = sorted(f"{source}: .text{suffix}" for source, suffix in
                      (suffixes_of(placed, ".text") & unwound) - suffixes_of(placed, ".pdata"))
        problem = "kept without their unwind entries", bare
    else:
        # Every frame table the first link saw, but those of removed inline
        # functions, is in the image, and its entries start in .text or at 0.
        # (Of the files this link takes: a personality routine named for the
        # first link may not be.)
        placed = placed_sections(final_map)
        taken = {source for source, _ in placed}
        lost = sorted(f"{source}: {name}" for source, names in removed.items()
                      for name in names if name.startswith(".eh_frame") and source in taken
                      and name not in discard.get(source, ()) and (source, name) not in placed)
        problem = ("frame tables left out", lost) if lost else (
            "frame entries outside .text", [hex(a) for a in stray_frame_entries(output)])
    if problem[1]:
        os.remove(output)
        sys.stderr.write(f"unwind_gc_link: {problem[0]}:\n  " + "\n  ".join(problem[1]) + "\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
