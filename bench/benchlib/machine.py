"""What the figures were measured on: the machine and the versions of every contender."""

import os
import platform
import re
import subprocess
from pathlib import Path


def _first_line(command):
    try:
        done = subprocess.run(command, capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return "not available"
    text = (done.stdout or done.stderr).strip()
    return text.splitlines()[0] if text else "not available"


def _cpu_model():
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return platform.processor() or "unknown"


def _memory_gib():
    match = re.search(r"MemTotal:\s+(\d+) kB", Path("/proc/meminfo").read_text())
    return int(match.group(1)) / 1024 / 1024 if match else 0.0


def _os_name():
    release = Path("/etc/os-release")
    if release.exists():
        match = re.search(r'^PRETTY_NAME="?([^"\n]*)"?', release.read_text(), re.M)
        if match:
            return match.group(1)
    return platform.system()


def _filesystem(path):
    done = subprocess.run(["df", "-hT", str(path)], capture_output=True, text=True)
    lines = done.stdout.strip().splitlines()
    if len(lines) < 2:
        return "unknown"
    fields = lines[1].split()
    return f"{fields[1]} on {fields[0]}, {fields[4]} free of {fields[2]}"


def _s3rver_version(peer_dir):
    package = Path(peer_dir) / "node_modules" / "s3rver" / "package.json"
    match = re.search(r'"version":\s*"([^"]+)"', package.read_text()) if package.exists() else None
    return match.group(1) if match else "unknown"


def describe(work_dir, peer_dir, binary):
    """Rows of (what, value) naming the machine and the software measured."""
    return [
        ("CPU", f"{_cpu_model()}, {os.cpu_count()} logical cores (client and servers share them)"),
        ("Memory", f"{_memory_gib():.1f} GiB"),
        ("Priority", f"nice {os.nice(0)} for the suite, its peers and contenders"),
        ("System", f"{_os_name()}, kernel {platform.release()}"),
        ("Work folder", f"{work_dir} ({_filesystem(work_dir)})"),
        ("tavrel", f"{binary} ({_first_line(['g++', '--version'])}, RelWithDebInfo)"),
        ("curl", _first_line(["curl", "--version"])),
        ("rclone", _first_line(["rclone", "version"])),
        ("aws", _first_line(["/usr/bin/aws", "--version"])),
        ("WebDAV server", _first_line(["/usr/sbin/apache2", "-v"]) + " with mod_dav, HTTPS, HTTP/1.1"),
        ("S3 server", f"s3rver {_s3rver_version(peer_dir)} on node {_first_line(['node', '--version'])},"
                      " behind the test peer's Signature V4 front (HTTPS)"),
        ("find / sort", f"{_first_line(['find', '--version'])}; {_first_line(['sort', '--version'])}"),
    ]
