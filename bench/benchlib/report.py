"""Tables, ratios and target checks, printed and written into bench/RESULTS.md.

Only the part of RESULTS.md between the two markers is rewritten, so notes
written there by hand (what limits a figure, profiles) stay.
"""

import statistics
from dataclasses import dataclass, field
from pathlib import Path

BEGIN = "<!-- bench results: begin (bench/run.sh rewrites this part) -->"
END = "<!-- bench results: end -->"
MIB = 1024 * 1024


@dataclass
class Group:
    key: str
    title: str
    reference: str  # the contender the ratios are taken against
    size: int | None = None  # bytes moved per run, for the throughput column
    samples: dict = field(default_factory=dict)  # contender -> [Sample]
    load: tuple = ()  # the machine's 1-minute load average when the rounds began and ended

    def add(self, sample):
        self.samples.setdefault(sample.contender, []).append(sample)

    def median(self, contender, attribute="seconds"):
        return statistics.median(getattr(s, attribute) for s in self.samples[contender])

    def peak_mib(self, contender):
        return self.median(contender, "peak_kib") / 1024

    def ratio(self, contender, other=None):
        return self.median(contender) / self.median(other or self.reference)


@dataclass
class Target:
    text: str
    measured: str
    met: bool


def _extra_columns(group):
    names = []
    for runs in group.samples.values():
        for sample in runs:
            names += [n for n in sample.extra if n not in names]
    return names


def _extra_cell(runs, column):
    values = [s.extra.get(column) for s in runs if s.extra.get(column) is not None]
    return f"{statistics.median(values):.2f}" if values else "–"


def _row(group, name):
    runs = group.samples[name]
    seconds = [s.seconds for s in runs]
    median = group.median(name)
    speed = f"{group.size / MIB / median:,.0f}" if group.size else "–"
    cpu = statistics.median(s.user_seconds + s.system_seconds for s in runs)
    server = statistics.median(s.server_cpu_seconds for s in runs)
    ratio = f"{group.ratio(name):.2f}" if group.reference in group.samples else "–"
    extra = "".join(f" {_extra_cell(runs, c)} |" for c in _extra_columns(group))
    return (f"| {name} | {median:.3f} | {min(seconds):.3f}–{max(seconds):.3f} | {speed} | "
            f"{group.peak_mib(name):.1f} | {cpu:.2f} | {server:.2f} | {ratio} |{extra}")


def group_table(group):
    rounds = max(len(v) for v in group.samples.values())
    against = f"; ratios against {group.reference}" if group.reference in group.samples else ""
    load = f" Load average {group.load[0]:.1f} at the start, {group.load[1]:.1f} at the end." if group.load else ""
    lines = [f"### {group.title}", "",
             f"{rounds} round(s), contenders interleaved{against}.{load}", "",
             "| contender | median s | min–max s | MiB/s | peak RSS MiB | client CPU s | server CPU s | × " +
             (group.reference or "–") + " |" + "".join(f" {c} |" for c in _extra_columns(group)),
             "|---|---:|---:|---:|---:|---:|---:|---:|" + "---:|" * len(_extra_columns(group))]
    lines += [_row(group, name) for name in group.samples]
    return "\n".join(lines)


def memory_table(pairs):
    """pairs: (command, small group, large group); the program's peak memory at both sizes."""
    lines = ["### Peak memory against file size", "",
             "| command | size | peak RSS MiB | size | peak RSS MiB | growth MiB |", "|---|---:|---:|---:|---:|---:|"]
    for command, small, large in pairs:
        a, b = small.peak_mib("tavrel"), large.peak_mib("tavrel")
        lines.append(f"| {command} | {_size(small.size)} | {a:.1f} | {_size(large.size)} | {b:.1f} | {b - a:+.1f} |")
    return "\n".join(lines)


def _size(size):
    return f"{size / (1024 * MIB):g} GiB" if size >= 1024 * MIB else f"{size / MIB:g} MiB"


def targets_table(targets):
    lines = ["### Targets", "", "| target | measured | met |", "|---|---|---|"]
    lines += [f"| {t.text} | {t.measured} | {'yes' if t.met else '**no**'} |" for t in targets]
    return "\n".join(lines)


def machine_table(rows):
    lines = ["| | |", "|---|---|"]
    lines += [f"| {what} | {value.replace('|', '/')} |" for what, value in rows]
    return "\n".join(lines)


LEGEND = """Columns: median and range of wall time over the rounds; throughput from the median;
peak resident memory of the contender (GNU time; for a pipeline its largest process);
client CPU = user + system seconds of the contender; server CPU = CPU seconds the peer
servers (Apache, node) spent during the run; assembly s = seconds from the request that
completes a multipart upload to the end of the run, i.e. the S3 server joining the parts.
"tavrel one PUT" is a diagnostic: the program made to send the file in one PUT, as curl does
(through its internal test setting of the multipart threshold, which users do not have).
"tavrel before" and other names given with --baseline-bin, where present, are other builds of
the program run in the same rounds: the cost of a change. In the transfers held to --limit-rate,
% of limit = the file's bytes over the run's wall time less the assembly, against the limit."""


def render(when, command_line, machine_rows, sections, targets):
    parts = [f"## Run of {when}", "", f"`{command_line}`", "", machine_table(machine_rows), "", LEGEND, ""]
    for section in sections:
        parts += [section, ""]
    parts.append(targets_table(targets))
    return "\n".join(parts) + "\n"


def write_results(path, text):
    """Puts text between the markers of path, keeping everything around them."""
    path = Path(path)
    block = f"{BEGIN}\n{text}{END}\n"
    old = path.read_text(encoding="utf-8") if path.exists() else ""
    if BEGIN in old and END in old:
        head, rest = old.split(BEGIN, 1)
        tail = rest.split(END, 1)[1].lstrip("\n")
        new = head + block + ("\n" + tail if tail else "")
    else:
        new = (old.rstrip("\n") + "\n\n" if old else "# Benchmark results\n\n") + block
    path.write_text(new, encoding="utf-8")
