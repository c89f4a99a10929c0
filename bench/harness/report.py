"""What every entry point prints alike: the verdicts, the state of the work tree, paths."""

import os
import subprocess

# The repository root: entry points run from it, and so do the children they start.
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BENCH = os.path.join(ROOT, "bench")


def verdict(ok):
    return "PASS" if ok else "MISS"


def git_state():
    """The work tree's commit, and whether src/ differs from it. The bench times the installed
    tevo: reinstall (pip install .) before a run for this to describe it."""

    def git(*args):
        return subprocess.run(["git", "-C", ROOT, *args], capture_output=True, text=True, check=True).stdout.strip()

    try:
        head = git("log", "-1", "--format=%h")
        return head + (" + uncommitted src/ changes" if git("status", "--porcelain", "src") else "")
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def shown(path):
    """A path relative to the repository root where it is inside it, else as given."""
    relative = os.path.relpath(path, ROOT)
    return path if relative.startswith("..") else relative


def print_profile(case, rows, by_binary):
    """callgrind.profile's answer for one case."""
    print(
        f"\nSelf instructions per call by function, {case} "
        "(a stripped tevo shows addresses: pip install . -C install.strip=false)"
    )
    for cost, where in rows:
        print(f"  {cost:8.1f}  {where}")
    print("  by shared object: " + ", ".join(f"{b} {c:.0f}" for b, c in by_binary))
