"""The data the benchmarks work on: random files and a tree of many small files."""

import os
import random
from pathlib import Path

CHUNK = 8 * 1024 * 1024


def random_file(path, size):
    """A file of size random bytes (incompressible, so no transfer gains from compression)."""
    path = Path(path)
    if path.exists() and path.stat().st_size == size:
        return path
    with open(path, "wb") as out:
        left = size
        while left > 0:
            piece = min(CHUNK, left)
            out.write(os.urandom(piece))
            left -= piece
    return path


def scan_tree(root, files, folders, seed=7):
    """files empty files spread evenly over folders folders, two levels deep.

    Each file gets its own whole-second modification time within the past
    year, so the newest file is unique and every scanner must agree on it.
    Returns the newest file's path.
    """
    root = Path(root)
    rng = random.Random(seed)
    top_count = max(1, round(folders ** 0.5))
    per_folder = files // folders
    now = 1_800_000_000
    stamps = rng.sample(range(now - 365 * 86400, now), files)
    newest, newest_stamp = None, -1
    index = 0
    for folder_number in range(folders):
        folder = root / f"set{folder_number % top_count:03d}" / f"day{folder_number:05d}"
        folder.mkdir(parents=True, exist_ok=True)
        count = per_folder if folder_number < folders - 1 else files - index
        for _ in range(count):
            path = folder / f"backup_{index:07d}.bak"
            path.touch()
            stamp = stamps[index]
            os.utime(path, (stamp, stamp))
            if stamp > newest_stamp:
                newest, newest_stamp = path, stamp
            index += 1
    return newest
