"""Running the command line of one build in a fresh process, and the inputs the
end-to-end tools share (bench_cli.py, compare_outputs.py).

A build is named by a pair SRC:BUILD: SRC a checkout whose quorix package is imported,
BUILD the directory tools/build.sh printed for it (it holds quorixbindings and
quorix/_record). A bare BUILD stands for the pair whose SRC is the checkout BUILD lies in
(build/dev -> .:build/dev). Each call runs `python3 -P -m quorix ARGS` (through PEAK) with
PYTHONPATH set to SRC and BUILD alone, from a neutral working directory, so that nothing of
the checkout the tools run from is imported by mistake.
"""

from __future__ import annotations

import csv
import gzip
import os
import shutil
import subprocess
import sys
import time
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
WORK = ROOT / "build" / "bench-cli"
MB = 1e6


# Runs a module (-m NAME ARGS) or code (-c CODE ARGS) as `python3 -m`/`-c` would, and at
# exit writes its peak resident set in KiB to the file named first: the larger of its
# own VmHWM and that of the children it waited for (batch workers). wait4's figure would
# not do for the process itself: it counts the memory of the parent that started it.
PEAK = """import atexit, os, resource, sys
out = os.path.abspath(sys.argv[1])
def peak():
    own = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmHWM:"))
    with open(out, "w") as f:
        f.write(str(max(own, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)))
atexit.register(peak)
mode, target, sys.argv = sys.argv[2], sys.argv[3], sys.argv[3:]
if mode == "-m":
    import runpy
    runpy.run_module(target, run_name="__main__", alter_sys=True)
else:
    sys.argv[0] = "-c"
    exec(compile(target, "<string>", "exec"), {"__name__": "__main__"})
"""
PEAK_FILE = ".peak"


@dataclass(frozen=True)
class Build:
    label: str
    src: Path
    build: Path

    def env(self) -> dict[str, str]:
        env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONSTARTUP", "PYTHONHOME")}
        env["PYTHONPATH"] = f"{self.src}{os.pathsep}{self.build}"
        env["PYTHONDONTWRITEBYTECODE"] = "1"
        return env

    def command(self, args: list[str]) -> list[str]:
        return [sys.executable, "-P", "-c", PEAK, PEAK_FILE, "-m", "quorix", *args]

    def python(self, code: str, args: list[str]) -> list[str]:
        return [sys.executable, "-P", "-c", PEAK, PEAK_FILE, "-c", code, *args]


def parse_builds(specs: list[str]) -> list[Build]:
    """SRC:BUILD pairs (or bare BUILD directories) as Builds, each labelled by its
    checkout's folder name (made unique with #2, #3, ...). A pair that is not a
    checkout and a build of it is refused with SystemExit."""
    builds = []
    for spec in specs:
        src_text, sep, build_text = spec.rpartition(":")
        build = Path(build_text).resolve()
        src = Path(src_text).resolve() if sep else _checkout_of(build)
        if not (src / "quorix" / "__init__.py").is_file():
            raise SystemExit(f"{spec}: {src} holds no quorix package")
        if not any(build.glob("quorixbindings*.so")) or not any((build / "quorix").glob("_record*.so")):
            raise SystemExit(f"{spec}: {build} holds no quorixbindings and quorix/_record build (tools/build.sh)")
        label = src.name
        taken = sum(1 for b in builds if b.label.split("#")[0] == label)
        builds.append(Build(f"{label}#{taken + 1}" if taken else label, src, build))
    return builds


def _checkout_of(build: Path) -> Path:
    for parent in build.parents:
        if (parent / "quorix" / "__init__.py").is_file():
            return parent
    raise SystemExit(f"{build}: not inside a checkout; give SRC:BUILD")


@dataclass
class Run:
    returncode: int
    stdout: bytes
    stderr: bytes
    wall: float  # seconds from start to exit
    cpu: float  # user + system seconds of the process and the children it waited for
    peak: int  # bytes: the largest resident set of the process or any child it waited for


def run(command: list[str], env: dict[str, str], cwd: Path) -> Run:
    """Runs one command in a fresh process in `cwd`, its output into files (not pipes, so
    that the process is reaped here by wait4, whose rusage is of that process alone: the
    CPU time of it and the children it waited for). The peak is what PEAK wrote, or, for
    a process that did not get to write it, wait4's."""
    cwd.mkdir(parents=True, exist_ok=True)
    (cwd / PEAK_FILE).unlink(missing_ok=True)
    with open(cwd / ".stdout", "w+b") as out, open(cwd / ".stderr", "w+b") as err:
        start = time.perf_counter()
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err, cwd=cwd, env=env)
        _, status, usage = os.wait4(child.pid, 0)
        wall = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        err.seek(0)
        written = cwd / PEAK_FILE
        peak = int(written.read_text()) if written.is_file() else usage.ru_maxrss
        return Run(child.returncode, out.read(), err.read(), wall, usage.ru_utime + usage.ru_stime, peak * 1024)


def source_files(data: Path | None) -> list[Path]:
    """The elections the tools use: the .pb and .pb.gz files directly in `data`, or, with
    none given, in build/data (where a larger collection is copied, since the build root
    sees only the checkout) when it holds any, else the checkout's data/."""
    if data is None:
        data = ROOT / "build" / "data"
        if not _elections(data):
            data = ROOT / "data"
    files = _elections(data.resolve())
    if not files:
        raise SystemExit(f"{data}: no .pb or .pb.gz files")
    return files


def _elections(folder: Path) -> list[Path]:
    return sorted(p for p in folder.glob("*") if p.is_file() and p.name.endswith((".pb", ".pb.gz")))


def plain_name(path: Path) -> str:
    return path.name.removesuffix(".gz")


def plain_bytes(path: Path) -> bytes:
    data = path.read_bytes()
    return gzip.decompress(data) if path.name.endswith(".gz") else data


def write_gzip(path: Path, data: bytes) -> None:
    """gzip with no time stamp and no name, so that the same text gives the same bytes."""
    with open(path, "wb") as raw, gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0) as out:
        out.write(data)


def fresh_dir(path: Path) -> Path:
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir(parents=True)
    return path


def read_table(path: Path) -> tuple[list[str], list[dict[str, str]]]:
    with open(path, newline="", encoding="utf-8") as f:
        reader = csv.DictReader(f)
        return list(reader.fieldnames or []), list(reader)
