#!/usr/bin/env python3
"""Writes the manual page orvsfx(1) from the tool's own --help texts, so the
page and the tool never disagree.

    make_manpage.py ORVSFX VERSION OUT.1
"""
import subprocess
import sys


def roff(text):
    lines = []
    for line in text.rstrip("\n").split("\n"):
        line = line.replace("\\", "\\e")
        if line.startswith((".", "'")):
            line = "\\&" + line
        lines.append(line.replace("-", "\\-"))
    return "\n".join(lines)


def helptext(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    tool, version, out = sys.argv[1:]
    usage = helptext(tool, "--help")
    commands = [l.split()[0] for l in usage.split("commands:")[1].splitlines() if l.strip()]
    page = [
        '.TH ORVSFX 1 "" "orvsfx %s" "User Commands"' % version,
        ".SH NAME",
        "orvsfx \\- build, sign, verify, list and extract self-extracting setup files",
        ".SH SYNOPSIS",
        ".nf",
        roff(usage),
        ".fi",
        ".SH DESCRIPTION",
        "A publisher makes keys once with \\fBorvsfx keygen\\fR and builds each setup",
        "file with \\fBorvsfx build\\fR, which fills the installed stub with the public",
        "halves of the signing keys. The installed stubs lie in",
        ".I share/orvsfx/x86/",
        "and",
        ".I share/orvsfx/x64/",
        "beside the folder of the program; the variable",
        ".B ORVSFX_STUB_DIR",
        "names another folder with those two.",
        ".SH COMMANDS",
    ]
    for name in commands:
        page += [".SS %s" % name, ".nf", roff(helptext(tool, name, "--help")), ".fi"]
    page += [
        ".SH EXIT STATUS",
        "0 success, 1 the work failed (the message says why, in words and with its",
        "error number), 2 bad usage.",
        ".SH ENVIRONMENT",
        ".TP",
        ".B ORVSFX_STUB_DIR",
        "folder with x86/orvsfx\\-stub.exe and x64/orvsfx\\-stub.exe, instead of the",
        "installed ones.",
        ".TP",
        ".B SOURCE_DATE_EPOCH",
        "file times of a build, in seconds since 1970.",
        "",
    ]
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(page))


if __name__ == "__main__":
    main()
