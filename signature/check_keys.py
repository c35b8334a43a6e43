#!/usr/bin/env python3
"""Checks the arithmetic of an orvsfx public key file before a build embeds it.

    python3 check_keys.py KEYFILE

For every slot 0..3: p is an odd 1024-bit prime, q a 160-bit prime that
divides p - 1, 1 < g < p and g^q = 1 mod p (g generates the subgroup of order
q), 1 < y < p and y^q = 1 mod p (y lies in that subgroup). These are the
checks the tool makes when it loads a key file (tools/signing.cpp), so a key
the tool would refuse never goes into a stub. Exit status 0 when all hold;
otherwise 1 and one line on stderr naming the file, the slot and the fault.
Python 3 standard library only.
"""
import secrets
import sys

SMALL_PRIMES = [2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47]
RANDOM_ROUNDS = 40


def is_probable_prime(n):
    """Miller-Rabin: the fixed small bases, then random ones, so a number
    built to pass a known set of bases does not pass."""
    if n < 2:
        return False
    for p in SMALL_PRIMES:
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    bases = SMALL_PRIMES + [2 + secrets.randbelow(n - 3) for _ in range(RANDOM_ROUNDS)]
    for a in bases:
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def read_key_file(path):
    with open(path, "rb") as f:
        lines = f.read().decode("ascii", "replace").splitlines()
    if not lines or lines[0].strip() != "orvsfx public keys v1":
        raise ValueError("first line must be 'orvsfx public keys v1'")
    slots = {}
    for number, raw in enumerate(lines[1:], start=2):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        name, sep, value = line.partition("=")
        name = name.strip()
        if (not sep or len(name) != 7 or not name.startswith("slot") or name[4] not in "0123"
                or name[5] != "." or name[6] not in "pqgy"):
            raise ValueError("line %d: expected 'slotN.F = HEX'" % number)
        try:
            slots[name] = int(value.strip(), 16)
        except ValueError:
            raise ValueError("line %d: value is not hexadecimal" % number) from None
    return slots


def slot_fault(p, q, g, y):
    """The first check the slot fails, or None."""
    if p.bit_length() != 1024 or p % 2 == 0:
        return "p must be an odd 1024-bit number"
    if not is_probable_prime(p):
        return "p is not prime"
    if q.bit_length() != 160:
        return "q must have exactly 160 bits"
    if not is_probable_prime(q):
        return "q is not prime"
    if (p - 1) % q != 0:
        return "q does not divide p - 1"
    if not 1 < g < p:
        return "g must lie between 1 and p"
    if pow(g, q, p) != 1:
        return "g does not generate the subgroup of order q (g^q mod p is not 1)"
    if not 1 < y < p:
        return "y must lie between 1 and p"
    if pow(y, q, p) != 1:
        return "y does not lie in the subgroup of order q (y^q mod p is not 1)"
    return None


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: check_keys.py KEYFILE\n")
        return 2
    path = argv[1]
    try:
        slots = read_key_file(path)
    except (OSError, ValueError) as e:
        sys.stderr.write("%s: %s\n" % (path, e))
        return 1
    for slot in range(4):
        values = []
        for field in "pqgy":
            name = "slot%d.%s" % (slot, field)
            if name not in slots:
                sys.stderr.write("%s: %s missing\n" % (path, name))
                return 1
            values.append(slots[name])
        fault = slot_fault(*values)
        if fault:
            sys.stderr.write("%s: slot%d: %s\n" % (path, slot, fault))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
