"""Input decoding. Every decision is a byte-level read from the front; a short
input reads as zeros, so the first option of every choice is the plain one.
Script writes the bytes that give chosen answers, for the seeds.
"""

from __future__ import annotations

from typing import Any


def width(span: int) -> int:
    return 1 if span <= 1 << 8 else 2 if span <= 1 << 16 else 4


class Reader:
    """Decodes fuzzer bytes; `trace` records each decision for --show."""

    def __init__(self, data: bytes) -> None:
        self.data = data
        self.pos = 0
        self.trace: list[str] = []

    def _take(self, count: int) -> bytes:
        chunk = self.data[self.pos : self.pos + count]
        self.pos += count
        return chunk.ljust(count, b"\0")

    def choice(self, what: str, options: tuple[str, ...]) -> str:
        picked = options[self._take(1)[0] % len(options)]
        self.trace.append(f"{what}={picked}")
        return picked

    def between(self, what: str, low: int, high: int) -> int:
        span = high - low + 1
        value = low + int.from_bytes(self._take(width(span)), "little") % span
        self.trace.append(f"{what}={value}")
        return value

    def raw(self, what: str, count: int) -> bytes:
        value = self._take(count)
        self.trace.append(f"{what}={value!r}")
        return value

    def more(self) -> bool:
        """Whether the input goes on: questions asked only then leave every
        shorter input, the seeds among them, meaning what it meant."""
        return self.pos < len(self.data)

    def text(self, what: str) -> str:
        mode = self._take(1)[0] % 3
        count = self._take(1)[0] % 49
        if mode == 0:
            value = self._take(count).decode("latin-1")
        elif mode == 1:
            value = self._take(2 * count).decode("utf-16-le", "surrogatepass")
        else:
            chunk = self._take(3 * count)
            value = "".join(chr(int.from_bytes(chunk[i : i + 3], "little") % 0x110000) for i in range(0, len(chunk), 3))
        self.trace.append(f"{what}={value!r}")
        return value


class Script(Reader):
    """Answers the same questions from a list and writes the bytes that make a
    Reader give those answers: how the seed corpus is written."""

    def __init__(self, answers: list[Any]) -> None:
        super().__init__(b"")
        self.answers = list(answers)
        self.out = bytearray()

    def _next(self, default: Any) -> Any:
        return self.answers.pop(0) if self.answers else default

    def more(self) -> bool:
        return bool(self.answers)

    def choice(self, what: str, options: tuple[str, ...]) -> str:
        picked = self._next(options[0])
        self.out.append(options.index(picked))
        self.trace.append(f"{what}={picked}")
        return picked

    def between(self, what: str, low: int, high: int) -> int:
        value = self._next(low)
        assert low <= value <= high, (what, value)
        self.out += (value - low).to_bytes(width(high - low + 1), "little")
        self.trace.append(f"{what}={value}")
        return value

    def raw(self, what: str, count: int) -> bytes:
        value = self._next(bytes(count))
        assert len(value) == count, what
        self.out += value
        self.trace.append(f"{what}={value!r}")
        return value

    def text(self, what: str) -> str:
        value = self._next("")
        assert len(value) <= 48, what
        if all(ord(c) < 256 for c in value):
            self.out += bytes([0, len(value)]) + value.encode("latin-1")
        else:
            self.out += bytes([2, len(value)])
            for c in value:
                self.out += ord(c).to_bytes(3, "little")
        self.trace.append(f"{what}={value!r}")
        return value
