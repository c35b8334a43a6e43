#!/usr/bin/env python3
"""Deterministic payloads for bench/run_bench.sh and bench/build_bench.sh.

  make_payload.py setup PROGRAM OUT SIZE
      OUT is PROGRAM followed by pseudo-random bytes up to SIZE bytes: a real
      Windows program (the loader ignores bytes behind its image) that does not
      compress. PROGRAM "-": the pseudo-random bytes alone.
  make_payload.py files KIND TOTAL_MIB COUNT DIR
      COUNT files file1.bin ... sharing TOTAL_MIB MiB in DIR (sizes differ by
      at most one byte). KIND "random": pseudo-random bytes; "halftext": 64 KiB
      blocks of text and of random bytes taking turns (deflate packs the text
      to about a third); "text": text only. Each file starts a new block; a
      file's last block may be cut short.

The same arguments give the same bytes on every machine (seeded generators).
"""
import random
import sys

BLOCK = 64 * 1024


def vocabulary(rng):
    letters = "etaoinshrdlcumwfgypbvkjxqz"
    weights = [12.7, 9.1, 8.2, 7.5, 7.0, 6.7, 6.3, 6.1, 6.0, 4.3, 4.0, 2.8, 2.8,
               2.4, 2.4, 2.2, 2.0, 2.0, 1.9, 1.5, 1.0, 0.8, 0.2, 0.2, 0.1, 0.1]
    words = set()
    while len(words) < 5000:
        n = rng.choice((2, 3, 3, 4, 4, 5, 5, 6, 7, 8, 9, 11))
        words.add("".join(rng.choices(letters, weights, k=n)))
    words = sorted(words)
    rng.shuffle(words)
    # Zipf-like use: a few words are common, most are rare.
    cumulative, total = [], 0.0
    for i in range(len(words)):
        total += 1.0 / (i + 1)
        cumulative.append(total)
    return words, cumulative


def text_block(rng, words, cumulative):
    picked = rng.choices(words, cum_weights=cumulative, k=BLOCK // 5)
    lines = [" ".join(picked[i:i + 10]) for i in range(0, len(picked), 10)]
    text = ".\n".join(lines).encode("ascii")
    return (text * (BLOCK // len(text) + 1))[:BLOCK]


KINDS = ("random", "halftext", "text")


def write_files(kind, total_mib, count, folder):
    rng = random.Random(f"{kind}-{total_mib}")
    words, weights = vocabulary(rng) if kind != "random" else (None, None)
    each, extra = divmod(total_mib << 20, count)
    for i in range(1, count + 1):
        size = each + (1 if i <= extra else 0)
        with open(f"{folder}/file{i}.bin", "wb") as f:
            for b in range((size + BLOCK - 1) // BLOCK):
                if kind == "text" or (kind == "halftext" and b % 2 == 0):
                    block = text_block(rng, words, weights)
                else:
                    block = rng.randbytes(BLOCK)
                f.write(block[:size - b * BLOCK])


def write_setup(program, out, size):
    data = b""
    if program != "-":
        with open(program, "rb") as f:
            data = f.read()
    if len(data) > size:
        sys.exit(f"{program} is larger than {size} bytes")
    rng = random.Random("setup-padding")
    with open(out, "wb") as f:
        f.write(data)
        f.write(rng.randbytes(size - len(data)))


def main(argv):
    if len(argv) == 5 and argv[1] == "setup":
        write_setup(argv[2], argv[3], int(argv[4]))
    elif len(argv) == 6 and argv[1] == "files" and argv[2] in KINDS:
        write_files(argv[2], int(argv[3]), int(argv[4]), argv[5])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
