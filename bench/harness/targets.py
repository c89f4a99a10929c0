"""The bench's targets, defined here alone: the scripts grade against these, and bench/README.md
points here rather than restating them.

Each target compares the cost of one of tevo's cases (`subject`) with that of another case
(`against`), both named as the scripts name their cases. A ratio target is met when
cost(subject) / cost(against) is at most its limit; a speed-up target (`faster`) when
cost(against) / cost(subject) is at least its limit. A time figure is the median of the per-round
ratios, as every time ratio of the bench. Where `instructions` is set, the ratio of
instruction counts under callgrind decides the target wherever the run counts them, and the time
ratio, with its own limit, stands beside it.
"""

from dataclasses import dataclass


@dataclass(frozen=True)
class Target:
    subject: str
    against: str
    time: float
    instructions: float | None = None
    faster: bool = False
    # The denominator as the label says it, where its case name is longer than needed.
    short: str | None = None

    @property
    def label(self) -> str:
        """The target as a line of output says it, with its time limit where that differs."""
        if self.instructions is None or self.instructions == self.time:
            return self.instruction_label
        return f"{self.instruction_label}, time {self.time:g}x"

    @property
    def instruction_label(self) -> str:
        """The target as it stands where instruction counts alone are graded."""
        against = self.short or self.against
        limit = self.time if self.instructions is None else self.instructions
        if self.faster:
            return f"{self.subject} >= {limit:g}x faster than {against}"
        return f"{self.subject} <= {limit:g}x {against}"

    @property
    def pair(self) -> tuple[str, str]:
        """(numerator, denominator) of the figure graded: cost(subject) / cost(against), or for a
        speed-up cost(against) / cost(subject)."""
        return (self.against, self.subject) if self.faster else (self.subject, self.against)

    def met(self, figure: float, limit: float) -> bool:
        return figure >= limit if self.faster else figure <= limit

    @property
    def time_ratio_limit(self) -> float:
        """The time limit as a limit on cost(subject) / cost(against), as charts draw it."""
        return 1 / self.time if self.faster else self.time


# One call at a time (bench/run.py; the instruction targets also bench/counts.py).
CALL = [
    Target("serialize(naive)", "floor", time=1.10, instructions=1.10),
    Target("serialize(naive)", "naive.isoformat()", time=0.25, short="isoformat()"),
    Target("serialize(+05:30)", "+05:30.isoformat()", time=0.35, short="isoformat()"),
    Target("serialize(bson ObjectId)", "default(bson ObjectId)", time=0.7, instructions=0.6, short="default()"),
    Target("serialize(naive)", "json_util.default(naive)", time=25, faster=True, short="json_util"),
]

# Targets decided by instruction counts.
INSTRUCTIONS = [t for t in CALL if t.instructions is not None]

# Whole documents through an encoder, on the dense corpus (bench/e2e.py).
DOCUMENTS = [
    Target("orjson + tevo", "orjson + Python hook", time=0.5, instructions=0.5),
    Target("json + tevo", "json_util.dumps", time=3.2, instructions=3.2, faster=True),
]

# Resident memory may grow by less than this over RSS_CALLS calls of serialize (bench/run.py).
RSS_CALLS = 1_000_000
RSS_GROWTH_KIB = 1024

# bench/counts.py --against: tevo's own cases may cost at most this much more than in the build
# compared with.
GROWTH_LIMIT = 0.02


def time_limit(subject: str, against: str) -> float | None:
    """The time limit on cost(subject) / cost(against) if a target grades that pair, else None."""
    for target in CALL + DOCUMENTS:
        if (target.subject, target.against) == (subject, against):
            return target.time_ratio_limit
    return None
