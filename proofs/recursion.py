"""How deep recursion through serialize goes before RecursionError, and how
much C stack one level takes, on the interpreter that runs this script.

One level is a time zone whose utcoffset, or an ObjectId whose __str__, calls
serialize again from Python. Each case runs in a child: a crash ends only it.
The stack per level is the difference between 1 MiB and 2 MiB thread stacks,
with the interpreter's recursion limit raised so that only the stack decides.

    python -m proofs.recursion    (from the repository root)
"""

import platform
import subprocess
import sys

CHILD = """
import sys, threading
from datetime import datetime, tzinfo
import tevo

depth = 0

class Zone(tzinfo):
    def utcoffset(self, dt):
        global depth
        depth += 1
        return tevo.serialize(dt)

    def dst(self, dt):
        return None

class ObjectId:
    def __str__(self):
        global depth
        depth += 1
        return tevo.serialize(self)["$oid"]

values = {{"time zone": datetime(2021, 1, 1, tzinfo=Zone()), "__str__": ObjectId()}}

def run():
    try:
        tevo.serialize(values[{via!r}])
    except RecursionError:
        print(depth)

if {limit}:
    sys.setrecursionlimit({limit})
if {stack}:
    threading.stack_size({stack})
    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
else:
    run()
"""

MIB = 1 << 20


def depth(via, stack, limit=0):
    code = CHILD.format(via=via, stack=stack, limit=limit)
    child = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300, check=False)
    if child.returncode != 0 or not child.stdout.strip():
        return None
    return int(child.stdout)


def main():
    print(f"CPython {platform.python_version()} ({platform.machine()}), recursion limit {sys.getrecursionlimit()}")
    print("| via | main thread | 1 MiB thread | C stack per level |")
    print("|---|---|---|---|")
    for via in ("time zone", "__str__"):
        main_depth, thread_depth = depth(via, 0), depth(via, MIB)
        one, two = depth(via, MIB, limit=10**6), depth(via, 2 * MIB, limit=10**6)
        per_level = f"{MIB // (two - one)} bytes" if one and two and two > one else "n/a"
        print(f"| {via} | {main_depth or 'crash'} | {thread_depth or 'crash'} | {per_level} |")


if __name__ == "__main__":
    main()
