#!/usr/bin/env python3
"""The build's key table generator (signature/key_table.cmake with
signature/check_keys.py) on crafted bad public key files: each must stop the
generation with a message that names the slot and the fault, and write no
table; the development keys must give one.

    python3 key_table_test.py CMAKE KEY_TABLE_CMAKE CHECK_KEYS_PY DEV_PUBLIC WORKDIR

Prints one line per case; exit status 0 when all hold.
"""
import importlib.util
import os
import shutil
import subprocess
import sys


def read_keys(path):
    header, keys = None, {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if header is None:
                header = line
            elif line.startswith("slot") and "=" in line:
                name, value = (part.strip() for part in line.split("=", 1))
                keys[name] = int(value, 16)
    return header, keys


def write_keys(path, header, keys):
    with open(path, "w") as f:
        f.write(header + "\n")
        for name in sorted(keys):
            f.write("%s = %X\n" % (name, keys[name]))


def next_prime_not_dividing(start, p, is_probable_prime):
    """The next prime after `start` that does not divide p - 1."""
    n = start + 2 if start % 2 else start + 1
    while not (is_probable_prime(n) and (p - 1) % n):
        n += 2
    return n


def load_checker(path):
    """The build's own key checker, for its prime test."""
    spec = importlib.util.spec_from_file_location("check_keys", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main(argv):
    cmake, generator, checker, dev_public, work = argv[1:6]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    header, dev = read_keys(dev_public)
    p1, q1 = dev["slot1.p"], dev["slot1.q"]
    is_prime = load_checker(checker).is_probable_prime
    cases = [
        # name, slot field changes, expected message
        ("development keys", {}, None),
        ("p not prime", {"slot1.p": p1 + 2}, "slot1: p is not prime"),
        ("q not prime", {"slot1.q": q1 + 1}, "slot1: q is not prime"),
        ("q not dividing p - 1", {"slot1.q": next_prime_not_dividing(q1, p1, is_prime)},
         "slot1: q does not divide p - 1"),
        ("g of another order", {"slot1.g": 2}, "slot1: g does not generate the subgroup"),
        ("g is 1", {"slot1.g": 1}, "slot1.g must lie between 1 and p"),
        ("y of another order", {"slot1.y": 2}, "slot1: y does not lie in the subgroup"),
        ("y is g of another slot", {"slot1.y": dev["slot2.g"]},
         "slot1: y does not lie in the subgroup"),
        ("g not below p", {"slot1.g": p1 + 1}, "slot1.g must lie between 1 and p"),
    ]
    failures = 0
    for number, (name, changes, expected) in enumerate(cases):
        keys = dict(dev)
        keys.update(changes)
        key_file = os.path.join(work, "case%d.public.txt" % number)
        out = os.path.join(work, "case%d.cpp" % number)
        write_keys(key_file, header, keys)
        run = subprocess.run([cmake, "-DKEY_FILE=" + key_file, "-DOUT=" + out,
                              "-DTABLE_NAME=kSignatureKeys", "-DEMBEDDED=ON",
                              "-DPYTHON=" + sys.executable, "-DCHECKER=" + checker,
                              "-P", generator], capture_output=True, text=True)
        said = run.stdout + run.stderr
        if expected is None:
            good = run.returncode == 0 and os.path.exists(out)
        else:
            good = run.returncode != 0 and expected in said and not os.path.exists(out)
        print("%s: %s" % ("ok  " if good else "FAIL", name))
        if not good:
            print("      exit %d, expected %s\n%s" % (run.returncode, expected or "success", said))
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
