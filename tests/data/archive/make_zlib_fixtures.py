#!/usr/bin/env python3
"""Writes the zlib fixtures beside this script with Python's own zlib module,
so the tests decode streams that another deflate implementation produced.

  python_level6.txt         the content
  python_level6.zlib        zlib.compress(content, 6): header 78 9C
  python_preset_dict.zlib   level 9 with a preset dictionary: header 78 F9
"""
import os
import zlib

here = os.path.dirname(os.path.abspath(__file__))
text = b"orvsfx packs setup files; this line was packed by Python's zlib module.\n" * 3


def write(name, data):
    with open(os.path.join(here, name), "wb") as f:
        f.write(data)


write("python_level6.txt", text)
write("python_level6.zlib", zlib.compress(text, 6))
packer = zlib.compressobj(level=9, zdict=b"setup files packed")
write("python_preset_dict.zlib", packer.compress(text) + packer.flush())
