#!/usr/bin/env python3
"""Known answers for the signing side's deterministic nonces, computed without
Crypto++: RFC 6979, section 3.2, with HMAC-SHA-256, for this project's DSA keys
(160-bit q) and a 16-byte MD5 digest as the message hash h1.

    python3 rfc6979_vectors.py ../keys/dev-test-keys.private.txt > rfc6979_vectors.txt

For each case it prints one line: slot, the digest, the nonce k, and the
signature r and s (r = (g^k mod p) mod q, s = k^-1 (H + x r) mod q, H the
digest read big-endian) that SignDigest must give. Python 3 standard
library only.
"""
import hashlib
import hmac
import sys


def read_private_keys(path):
    keys = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("slot") and "=" in line:
                name, value = (part.strip() for part in line.split("=", 1))
                keys.setdefault(int(name[4]), {})[name[6]] = int(value, 16)
    return keys


def int2octets(value, rolen):
    return value.to_bytes(rolen, "big")


def bits2int(data, qlen):
    value = int.from_bytes(data, "big")
    blen = 8 * len(data)
    return value >> (blen - qlen) if blen > qlen else value


def bits2octets(data, q, qlen, rolen):
    return int2octets(bits2int(data, qlen) % q, rolen)


def nonce(x, q, h1):
    """RFC 6979 3.2, steps a to h, HMAC with SHA-256."""
    qlen = q.bit_length()
    rolen = (qlen + 7) // 8
    mac = lambda key, data: hmac.new(key, data, hashlib.sha256).digest()
    bx = int2octets(x, rolen) + bits2octets(h1, q, qlen, rolen)
    v = b"\x01" * 32
    k = b"\x00" * 32
    k = mac(k, v + b"\x00" + bx)
    v = mac(k, v)
    k = mac(k, v + b"\x01" + bx)
    v = mac(k, v)
    while True:
        t = b""
        while 8 * len(t) < qlen:
            v = mac(k, v)
            t += v
        candidate = bits2int(t, qlen)
        if 1 <= candidate < q:
            return candidate
        k = mac(k, v + b"\x00")
        v = mac(k, v)


def main(argv):
    keys = read_private_keys(argv[1])
    cases = [(0, hashlib.md5(b"sample").digest()), (1, hashlib.md5(b"test").digest()),
             (2, hashlib.md5(b"").digest()), (3, bytes(16))]
    print("# slot digest k r s (hex, big-endian), from rfc6979_vectors.py")
    for slot, digest in cases:
        key = keys[slot]
        p, q, g, x = key["p"], key["q"], key["g"], key["x"]
        k = nonce(x, q, digest)
        h = int.from_bytes(digest, "big")
        r = pow(g, k, p) % q
        s = pow(k, -1, q) * (h + x * r) % q
        print("%d %s %040X %040X %040X" % (slot, digest.hex().upper(), k, r, s))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
