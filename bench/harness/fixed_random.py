"""Imported first by the scripts callgrind runs, before anything imports bson.

bson draws a varying amount of randomness from the OS when imported (its profile shows a
different number of os.urandom calls from run to run), which made the start-up, and so the
difference of two runs, vary by thousands of instructions. A seeded source makes every run
start alike."""

import os
import random

_seeded = random.Random(0)
os.urandom = random._urandom = _seeded.randbytes  # type: ignore[attr-defined]
