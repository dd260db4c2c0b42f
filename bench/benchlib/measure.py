"""One measured run of a command: wall time, peak resident memory and CPU.

Every command runs under GNU time (/usr/bin/time -f), which reports the
peak resident set of the command (for a shell pipeline: of its largest
process) and its user and system CPU seconds. The wall time is taken here
around the whole run. The CPU seconds the peer servers spend meanwhile are
read from /proc for their process groups, so a run shows whether the client,
the server or both filled the machine's cores.
"""

import os
import subprocess
import time
from dataclasses import dataclass, field
from pathlib import Path

GNU_TIME = "/usr/bin/time"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


@dataclass
class Sample:
    contender: str
    seconds: float
    peak_kib: int
    user_seconds: float
    system_seconds: float
    server_cpu_seconds: float
    started: float = 0.0  # epoch seconds, for matching the peers' request logs
    ended: float = 0.0
    extra: dict = field(default_factory=dict)  # further figures by column name


class RunFailed(RuntimeError):
    """A contender ended with an error or left a wrong result."""


def group_cpu_seconds(pgids):
    """User plus system CPU seconds of every live process in the given process groups."""
    wanted = set(pgids)
    if not wanted:
        return 0.0
    ticks = 0
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            text = Path(entry.path, "stat").read_text()
        except OSError:
            continue
        # The command name may hold blanks and parentheses: split after the last ")".
        fields = text[text.rfind(")") + 2:].split()
        if int(fields[2]) in wanted:
            # Own user and system time, and that of children already reaped
            # (Apache's workers come and go).
            ticks += sum(int(value) for value in fields[11:15])
    return ticks / CLOCK_TICKS


def run_measured(name, command, log_path, env=None, cwd=None, server_pgids=(), timeout=3600):
    """Runs command once under GNU time; output goes to log_path. Raises RunFailed on a non-zero exit."""
    stats_path = Path(str(log_path) + ".time")
    server_before = group_cpu_seconds(server_pgids)
    with open(log_path, "wb") as log:
        wall_started = time.time()
        started = time.perf_counter()
        done = subprocess.run([GNU_TIME, "-f", "%M %U %S", "-o", str(stats_path), *command], env=env, cwd=cwd,
                              stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, timeout=timeout)
        seconds = time.perf_counter() - started
        wall_ended = time.time()
    server_cpu = group_cpu_seconds(server_pgids) - server_before
    if done.returncode != 0:
        tail = Path(log_path).read_bytes()[-2000:].decode("utf-8", "replace")
        raise RunFailed(f"{name} exited with {done.returncode}:\n{tail}")
    # GNU time writes "Command exited..." lines before the figures on failure; the figures are last.
    peak, user, system = Path(stats_path).read_text().split()[-3:]
    return Sample(name, seconds, int(peak), float(user), float(system), server_cpu, wall_started, wall_ended)


def settle():
    """Writes dirty pages out, so one run's write-back does not slow the next."""
    os.sync()
