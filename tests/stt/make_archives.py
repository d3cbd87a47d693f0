#!/usr/bin/python3
"""Writes the gzip tar archives the download tests unpack, one per case, into FOLDER.

Usage: make_archives.py <folder>"""
import io
import os
import sys
import tarfile

TOP = "parakeet-tdt-0.6b-v3-int8"


def add_file(archive, name, data=b"data"):
    info = tarfile.TarInfo(name)
    info.size = len(data)
    archive.addfile(info, io.BytesIO(data))


def add_special(archive, name, kind, target=""):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = target
    archive.addfile(info)


def add_folder(archive, name):
    info = tarfile.TarInfo(name)
    info.type = tarfile.DIRTYPE
    info.mode = 0o755
    archive.addfile(info)


def valid(archive, top=TOP):
    add_folder(archive, top)
    add_file(archive, f"{top}/vocab.txt", b"a 0\n<blk> 1\n")
    add_folder(archive, f"{top}/deep")
    add_file(archive, f"{top}/deep/a..b.onnx", b"x" * 5000)


CASES = {
    "valid": valid,
    "deep-link": lambda a: (valid(a), add_special(a, f"{TOP}/deep/link", tarfile.SYMTYPE, "/etc/passwd")),
    "hard-link": lambda a: (valid(a), add_special(a, f"{TOP}/hard", tarfile.LNKTYPE, f"{TOP}/vocab.txt")),
    "fifo": lambda a: (valid(a), add_special(a, f"{TOP}/pipe", tarfile.FIFOTYPE)),
    "dotdot": lambda a: (valid(a), add_file(a, f"{TOP}/../x")),
    "absolute": lambda a: add_file(a, "/brambleyard-absolute/x"),
    "dot": lambda a: (add_folder(a, "./"), add_file(a, f"./{TOP}/vocab.txt", b"a 0\n")),
    "wrong-top": lambda a: valid(a, "parakeet-other"),
    # 1 MiB of zeros, about a kilobyte packed.
    "bomb": lambda a: (valid(a), add_file(a, f"{TOP}/zeros.onnx", bytes(1 << 20))),
    "many": lambda a: (valid(a), [add_file(a, f"{TOP}/part-{i}.onnx") for i in range(30)]),
}


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, build in CASES.items():
        with tarfile.open(os.path.join(folder, name + ".tar.gz"), "w:gz", format=tarfile.GNU_FORMAT) as archive:
            build(archive)


if __name__ == "__main__":
    main()
