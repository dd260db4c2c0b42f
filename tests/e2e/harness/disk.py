"""What a peer has written to disk so far, for tests that act in the middle
of a transfer."""

import os


def largest_file(folder):
    """The size of the largest file below folder (0 when there is none); files
    that vanish while it looks are passed over."""
    sizes = []
    for root, _, names in os.walk(folder):
        for name in names:
            try:
                sizes.append(os.stat(os.path.join(root, name)).st_size)
            except FileNotFoundError:
                pass
    return max(sizes, default=0)
