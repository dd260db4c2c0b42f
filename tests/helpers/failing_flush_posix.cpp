// Test helper: a library preloaded into the program (LD_PRELOAD) that stands
// for a disk that cannot write data back: every fsync and fdatasync fails
// with EIO, as the kernel answers them after a write-back error. Everything
// else the program does goes on as usual, so a download runs to its end and
// only its flush to the disk fails.

#include <cerrno>

extern "C" int fsync(int) {
  errno = EIO;
  return -1;
}

extern "C" int fdatasync(int) {
  errno = EIO;
  return -1;
}
