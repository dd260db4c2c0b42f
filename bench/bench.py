#!/usr/bin/env python3
"""The benchmark suite: the program against curl, rclone, aws and find on local peers.

Run through bench/run.sh, which builds the program first. Starts Apache
WebDAV in the Nextcloud layout and the S3 peer over HTTPS (tests/peers/),
makes its data in a temporary folder, runs every contender of a benchmark
in turn, round after round (A B C A B C ...), and reports medians of wall
time, peak resident memory and CPU, the ratios and the targets.

    bench/run.sh                    the full run, written into bench/RESULTS.md
    bench/run.sh --smoke            tiny sizes, one round, nothing written (CI)
    bench/run.sh --only scan,s3     some benchmarks only (nc-up nc-chunks nc-down s3 s3-rgw scan memory rate)
    bench/run.sh --only nc-up,s3 --baseline-bin OLD/tavrel
                                    the uploads against another build of the program too
                                    (the cost of a change, rounds interleaved)
"""

import argparse
import datetime
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

BENCH = Path(__file__).resolve().parent
REPO = BENCH.parent
sys.path.insert(0, str(REPO / "tests"))

from peers.rgw import rgw as rgwpeer  # noqa: E402
from peers.s3 import s3 as s3peer  # noqa: E402
from peers.tls import tls  # noqa: E402
from peers.webdav import webdav as webdavpeer  # noqa: E402

from benchlib import contenders as cs  # noqa: E402
from benchlib import data, machine, report  # noqa: E402
from benchlib.measure import RunFailed, run_measured, settle  # noqa: E402

MIB = 1024 * 1024
GROUPS = ("nc-up", "nc-chunks", "nc-down", "s3", "s3-rgw", "scan", "memory", "rate")
TOOLS = ("curl", "rclone", cs.AWS, "/usr/bin/time", "find", "sort", "node", "/usr/sbin/apache2", "htpasswd")
WARM_UP_SIZE = 8 * MIB
# Peak memory may differ by a little between runs (allocator, TLS buffers);
# more than this between the two sizes counts as growth.
GROWTH_TOLERANCE_MIB = 2.0


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", type=Path, default=REPO / "build-bench",
                        help="build folder holding tavrel and bench/tavrel_scan_bench (default build-bench)")
    parser.add_argument("--smoke", action="store_true", help="tiny sizes, one round: checks that everything runs")
    parser.add_argument("--rounds", type=int, help="rounds per benchmark (default 3, smoke 1)")
    parser.add_argument("--size-mib", type=int, help="file size of benchmarks 1-3 (default 1024)")
    parser.add_argument("--big-size-mib", type=int, help="the larger size of the memory benchmark (default 4096)")
    parser.add_argument("--rate", help="the --limit-rate of the rate benchmark (default 20M, smoke 12M)")
    parser.add_argument("--rate-size-mib", type=int, help="file size of the rate benchmark (default 200, smoke 12)")
    parser.add_argument("--files", type=int, help="files in the scanned tree (default 200000)")
    parser.add_argument("--folders", type=int, help="folders in the scanned tree (default 2000)")
    parser.add_argument("--only", default=",".join(GROUPS), help="comma-separated benchmarks to run")
    parser.add_argument("--contenders",
                        help="comma-separated contenders of the transfer benchmarks to run (default all), "
                             "e.g. 'tavrel,tavrel before' for more rounds of just those in the same time")
    parser.add_argument("--baseline-bin", action="append", default=[], metavar="[NAME=]PATH",
                        help="another build of tavrel (say, before a change), run beside this one in the upload "
                             "benchmarks as NAME (default \"tavrel before\"); may be given more than once")
    parser.add_argument("--results", type=Path, help="results file (default bench/RESULTS.md; none in smoke mode)")
    parser.add_argument("--work-dir", type=Path, help="where the temporary data goes (default: system temp)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary data and logs")
    parser.add_argument("--priority", type=int, default=0, metavar="N",
                        help="lower the nice value of the suite, its peers and contenders by N and give them the "
                             "highest best-effort I/O class (root): other work on the machine then disturbs less")
    args = parser.parse_args()
    args.bin = args.build_dir / "tavrel"
    args.scan_bin = args.build_dir / "bench" / "tavrel_scan_bench"
    small = args.smoke
    args.rounds = args.rounds or (1 if small else 3)
    args.size = (args.size_mib or (12 if small else 1024)) * MIB
    args.big_size = (args.big_size_mib or (24 if small else 4096)) * MIB
    args.rate = args.rate or ("12M" if small else "20M")
    args.rate_size = (args.rate_size_mib or (12 if small else 200)) * MIB
    args.files = args.files or (2000 if small else 200_000)
    args.folders = args.folders or (20 if small else 2000)
    if args.results is None and not small:
        args.results = BENCH / "RESULTS.md"
    args.only = [g.strip() for g in args.only.split(",") if g.strip()]
    args.contenders = [c.strip() for c in args.contenders.split(",") if c.strip()] if args.contenders else None
    args.baselines = [baseline(text) for text in args.baseline_bin]
    unknown = set(args.only) - set(GROUPS)
    if unknown:
        parser.error(f"unknown benchmarks: {', '.join(sorted(unknown))}")
    return args


def baseline(text):
    """(name, path) of --baseline-bin [NAME=]PATH."""
    name, sep, path = text.partition("=")
    return (name, Path(path)) if sep else (cs.BASELINE, Path(text))


def say(text):
    print(text, flush=True)


def check_tools(args):
    missing = [t for t in TOOLS if not shutil.which(t)]
    programs = [args.bin, args.scan_bin, *(path for _, path in args.baselines)]
    missing += [str(p) for p in programs if not os.access(p, os.X_OK)]
    if not s3peer.installed():
        missing.append("s3rver (npm ci --prefix tests/peers/s3)")
    if "s3-rgw" in args.only and not rgwpeer.installed():
        missing.append(f"radosgw and the Ceph daemons ({rgwpeer.PACKAGES})")
    if missing:
        raise SystemExit("missing: " + ", ".join(missing) + " (scripts/setup.sh installs the tools)")


def raise_priority(steps):
    """Everything started from here on inherits the priority: peers and contenders alike."""
    os.nice(-steps)
    subprocess.run(["ionice", "-c", "2", "-n", "0", "-p", str(os.getpid())], check=True)
    say(f"nice value {os.nice(0)}, best-effort I/O priority 0")


def check_space(args, folder):
    # Source files, the servers' copies, downloads, and the S3 peer's spool
    # and parts beside the object: about six times each size at once.
    sizes = [args.size] + ([args.big_size] if "memory" in args.only else []) + \
        ([args.rate_size] if "rate" in args.only else [])
    needed = sum(6 * s for s in sizes) + 1024 * MIB
    free = shutil.disk_usage(folder).free
    say(f"free space in {folder}: {free / 1024 ** 3:.1f} GiB, needed about {needed / 1024 ** 3:.1f} GiB")
    if free < needed:
        raise SystemExit("not enough free space; give another --work-dir or smaller sizes")


def rgw_store_bytes(size):
    """The gateway's memory store: the object, the one it replaces and parts of
    a third until its garbage collector frees them (it runs every 10 s), and
    room for the gateway's own pools. Memory is taken only as data arrives."""
    return max(rgwpeer.STORE_BYTES, 3 * size + 512 * MIB)


def run_rounds(peers, entries, rounds, logs):
    """entries: (group, contender) pairs run in this order, round after round."""
    load_before = os.getloadavg()[0]
    for number in range(1, rounds + 1):
        for group, contender in entries:
            contender.prepare()
            settle()
            log = logs / f"{group.key}-{contender.name.replace(' ', '_')}-{number}.log"
            sample = run_measured(contender.name, contender.command, log, env=contender.env, cwd=contender.cwd,
                                  server_pgids=peers.server_pgids)
            contender.check(log)
            sample.extra = contender.diagnose(sample)
            group.add(sample)
            say(f"  round {number}: {group.key:<22} {contender.name:<12} {sample.seconds:8.3f} s "
                f"{sample.peak_kib / 1024:7.1f} MiB")
        settle()
    for group, _ in entries:
        group.load = (load_before, os.getloadavg()[0])


def chosen(contenders, names):
    """The contenders named (all when names is None), in their own order."""
    return [c for c in contenders if names is None or c.name in names]


def warm_up(peers, make, source, logs, names):
    """One unmeasured run of each contender on a small file: programs loaded, remote folders made."""
    warm = data.random_file(source.parent / "warm-up.bin", WARM_UP_SIZE)
    for contender in chosen(make(peers, warm, WARM_UP_SIZE), names):
        contender.prepare()
        run_measured(contender.name, contender.command, logs / "warm-up.log", env=contender.env, cwd=contender.cwd)
        contender.check(logs / "warm-up.log")


def transfer_group(peers, key, title, make, source, size, args, logs, reference="curl"):
    group = report.Group(key, title, reference, size)
    if not args.smoke:
        warm_up(peers, make, source, logs, args.contenders)
    run_rounds(peers, [(group, c) for c in chosen(make(peers, source, size), args.contenders)], args.rounds, logs)
    return group


def scan_group(peers, args, work, logs):
    tree = work / "tree"
    say(f"making {args.files} files in {args.folders} folders")
    newest = data.scan_tree(tree, args.files, args.folders)
    group = report.Group("scan", f"4. Newest-file scan: {args.files:,} files in {args.folders:,} folders, warm cache",
                         "find+sort")
    entries = [(group, c) for c in cs.newest_file_scan(args.scan_bin, tree, newest)]
    for _, contender in entries:  # warms the cache; not counted
        run_measured(contender.name, contender.command, logs / "scan-warm-up.log", env=contender.env)
        contender.check(logs / "scan-warm-up.log")
    run_rounds(peers, entries, args.rounds, logs)
    shutil.rmtree(tree)
    return group


def memory_groups(peers, args, work, logs):
    big = data.random_file(work / "data" / f"backup-{args.big_size // MIB}m.bin", args.big_size)
    makers = (("Nextcloud upload", cs.nextcloud_upload), ("Nextcloud download", cs.nextcloud_download),
              ("S3 upload", cs.s3_upload))
    groups, entries = [], []
    for title, make in makers:
        group = report.Group(f"big {title}", f"{title}, {args.big_size // MIB} MiB", "tavrel", args.big_size)
        groups.append(group)
        entries.append((group, make(peers, big, args.big_size)[0]))
    run_rounds(peers, entries, args.rounds, logs)
    big.unlink()
    return groups


def targets(found):
    """The targets that the measured groups allow to check: those whose contenders ran."""
    out = []
    found = {key: g for key, g in found.items()
             if key in ("scan", "nc-chunks", "rate") or "tavrel" in g.samples}
    # The cost of a change: the program against its baseline build.
    for key, name, limit in (("nc-up", "Nextcloud upload", 1.05), ("s3", "S3 upload", 1.10)):
        g = found.get(key)
        if g and cs.BASELINE in g.samples:
            r = g.ratio("tavrel", cs.BASELINE)
            out.append(report.Target(f"{name} ≤ {limit:.2f} × {cs.BASELINE}", f"{r:.2f} × {cs.BASELINE}",
                                     r <= limit))
    for key, name, limit in (("nc-up", "Nextcloud upload", 32), ("nc-down", "Nextcloud download", 32)):
        g = found.get(key)
        if not g:
            continue
        if "curl" in g.samples:
            r = g.ratio("tavrel")
            out.append(report.Target(f"{name} ≤ 1.10 × curl", f"{r:.2f} × curl", r <= 1.10))
        if "rclone" in g.samples:
            r = g.ratio("tavrel", "rclone")
            out.append(report.Target(f"{name} faster than rclone", f"{r:.2f} × rclone", r < 1.0))
        out.append(report.Target(f"{name} peak memory ≤ {limit} MiB", f"{g.peak_mib('tavrel'):.1f} MiB",
                                 g.peak_mib("tavrel") <= limit))
    g = found.get("nc-chunks")
    if g and "tavrel chunks" in g.samples:
        if "tavrel one PUT" in g.samples:
            r = g.ratio("tavrel chunks", "tavrel one PUT")
            out.append(report.Target("Nextcloud upload in chunks ≤ 1.15 × one PUT, same peers",
                                     f"{r:.2f} × one PUT", r <= 1.15))
        out.append(report.Target("Nextcloud upload in chunks peak memory < 64 MiB",
                                 f"{g.peak_mib('tavrel chunks'):.1f} MiB", g.peak_mib("tavrel chunks") < 64))
    g = found.get("s3")
    if g:
        if "curl" in g.samples:
            r = g.ratio("tavrel")
            out.append(report.Target("S3 upload ≤ 1.2 × one signed curl PUT", f"{r:.2f} × curl", r <= 1.2))
        for other in (o for o in ("rclone", "aws") if o in g.samples):
            r = g.ratio("tavrel", other)
            out.append(report.Target(f"S3 upload faster than {other}", f"{r:.2f} × {other}", r < 1.0))
        out.append(report.Target("S3 upload peak memory ≤ 64 MiB", f"{g.peak_mib('tavrel'):.1f} MiB",
                                 g.peak_mib("tavrel") <= 64))
    g = found.get("rate")
    if g:
        # The limit holds: the average rate of each transfer within 5 % of it.
        for name in g.samples:
            share = statistics.median(s.extra["% of limit"] for s in g.samples[name]) / 100
            out.append(report.Target(f"{name}: average rate within 0.95–1.05 × --limit-rate",
                                     f"{share:.3f} × the limit", 0.95 <= share <= 1.05))
    g = found.get("scan")
    if g:
        r = g.ratio("tavrel scan")
        out.append(report.Target("Newest-file scan ≤ 1.2 × find+sort", f"{r:.2f} × find+sort", r <= 1.2))
    for small_key, big_key, name, limit in (("nc-up", "big Nextcloud upload", "Nextcloud upload", 32),
                                            ("nc-down", "big Nextcloud download", "Nextcloud download", 32),
                                            ("s3", "big S3 upload", "S3 upload", 64)):
        small, big = found.get(small_key), found.get(big_key)
        if small and big:
            a, b = small.peak_mib("tavrel"), big.peak_mib("tavrel")
            out.append(report.Target(f"{name} peak memory flat from {small.size // MIB} to {big.size // MIB} MiB,"
                                     f" ≤ {limit} MiB", f"{a:.1f} → {b:.1f} MiB",
                                     b - a <= GROWTH_TOLERANCE_MIB and b <= limit))
    return out


def run_all(peers, args, work, logs):
    found = {}
    source = data.random_file(work / "data" / f"backup-{args.size // MIB}m.bin", args.size)
    size_text = f"{args.size // MIB} MiB"
    plan = [("nc-up", f"1. Nextcloud upload of {size_text}", cs.nextcloud_upload),
            ("nc-chunks", f"1b. Nextcloud upload of {size_text} in chunks, against one PUT on the same peers",
             cs.nextcloud_chunks),
            ("nc-down", f"2. Nextcloud download of {size_text}", cs.nextcloud_download),
            ("s3", f"3. S3 upload of {size_text}", cs.s3_upload),
            ("s3-rgw", f"3b. S3 upload of {size_text} to a real S3 server (Ceph's RADOS Gateway)", cs.rgw_upload)]
    for key, title, make in plan:
        if key in args.only:
            say(title)
            reference = {"nc-chunks": "tavrel one PUT", "s3-rgw": "aws"}.get(key, "curl")
            found[key] = transfer_group(peers, key, title, make, source, args.size, args, logs, reference)
    if "scan" in args.only:
        say("4. newest-file scan")
        found["scan"] = scan_group(peers, args, work, logs)
    if "memory" in args.only:
        say(f"5. memory at {args.big_size // MIB} MiB")
        for group in memory_groups(peers, args, work, logs):
            found[group.key] = group
    if "rate" in args.only:
        title = f"6. Transfers of {args.rate_size // MIB} MiB held to --limit-rate {args.rate}"
        say(title)
        limited = data.random_file(work / "data" / f"limited-{args.rate_size // MIB}m.bin", args.rate_size)
        found["rate"] = transfer_group(peers, "rate", title, lambda p, s, n: cs.limited(p, s, n, args.rate), limited,
                                       args.rate_size, args, logs, reference="")
    return found


def sections_of(found):
    sections = [report.group_table(g) for k, g in found.items() if not k.startswith("big ") and k != "rate"]
    big = [g for k, g in found.items() if k.startswith("big ")]
    if big:
        sections.append(report.group_table(report.Group("big", f"5. The program at {big[0].size // MIB} MiB",
                                                        "", big[0].size, _merged(big))))
        pairs = [(g.title.split(",")[0], found[k], g) for k, g in
                 (("nc-up", big[0]), ("nc-down", big[1]), ("s3", big[2])) if k in found]
        if pairs:
            sections.append(report.memory_table(pairs))
    if "rate" in found:
        sections.append(report.group_table(found["rate"]))
    return sections


def _merged(groups):
    # One table of the large runs: each command under its own name.
    return {g.title.split(",")[0]: [s for s in g.samples["tavrel"]] for g in groups}


def main():
    args = parse_args()
    check_tools(args)
    if args.priority:
        raise_priority(args.priority)
    base_parent = args.work_dir or Path(tempfile.gettempdir())
    subprocess.run(["df", "-h", str(base_parent)])
    check_space(args, base_parent)
    work = Path(tempfile.mkdtemp(prefix="tavrel-bench-", dir=base_parent))
    work.chmod(0o755)  # the WebDAV server's workers read below it
    logs = work / "logs"
    for folder in (logs, work / "data"):
        folder.mkdir()
    say(f"work folder {work}")
    ca = tls.ensure_ca(work / "tls")
    cloud = webdavpeer.start_webdav({cs.USER: cs.PASSWORD}, base_dir=work / "webdav", ca=ca)
    s3 = nextcloud = rgw = None
    try:
        s3 = s3peer.start_s3(ca=ca, base_dir=work / "s3", buckets=(cs.BUCKET,))
        if "nc-chunks" in args.only or "rate" in args.only:
            nextcloud = webdavpeer.start_webdav({cs.USER: cs.PASSWORD}, base_dir=work / "nextcloud", ca=ca,
                                                chunking=True)
        if "s3-rgw" in args.only:
            say("starting Ceph's RADOS Gateway")
            rgw = rgwpeer.start_rgw(ca, base_dir=work / "rgw", buckets=(cs.BUCKET,),
                                    store_bytes=rgw_store_bytes(args.size))
        peers = cs.Peers(cloud, s3, ca.ca_cert, args.bin.resolve(), work, args.smoke, cs.obscured(cs.PASSWORD),
                         [(name, path.resolve()) for name, path in args.baselines], nextcloud, rgw)
        found = run_all(peers, args, work, logs)
    except RunFailed as failure:
        raise SystemExit(f"benchmark run failed: {failure}")
    finally:
        cloud.stop()
        for peer in (s3, nextcloud, rgw):
            if peer:
                peer.stop()
        if args.keep:
            say(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    when = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    command = "bench/run.sh " + " ".join(shlex.quote(in_checkout(a)) for a in sys.argv[1:])
    text = report.render(when, command.strip(), machine.describe(base_parent, s3peer.PEER_DIR, in_checkout(args.bin)),
                         sections_of(found), targets(found))
    say("\n" + text)
    if args.results:
        report.write_results(args.results, text)
        say(f"written to {args.results}")


def in_checkout(path):
    """A path inside the checkout as seen from its top, so the results read the same on any machine."""
    text = str(path)
    top = str(REPO) + os.sep
    return text[len(top):] if text.startswith(top) else text


if __name__ == "__main__":
    main()
