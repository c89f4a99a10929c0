"""Interleaved timing: every case once per round, so drift on a shared machine hits all alike."""

import random
import statistics
import timeit


class Case:
    def __init__(self, name, stmt, namespace):
        self.name = name
        self.timer = timeit.Timer(stmt, globals=namespace)
        self.number = 0
        self.per_call = []  # seconds, one entry per round


def measure(cases, rounds, numbers=None, seed=0):
    """numbers: case name -> loop count; without it each count is sized by autorange."""
    for case in cases:
        case.number = numbers[case.name] if numbers else case.timer.autorange()[0]
    rng = random.Random(seed)
    order = list(cases)
    for _ in range(rounds):
        rng.shuffle(order)  # no case always runs right after the same neighbour
        for case in order:
            case.per_call.append(case.timer.timeit(case.number) / case.number)


def median(case):
    return statistics.median(case.per_call)


def ratio(top, bottom):
    """Median over rounds of the per-round ratio top/bottom."""
    return statistics.median(t / b for t, b in zip(top.per_call, bottom.per_call))
