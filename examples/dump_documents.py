"""Write a batch of database-style documents as JSON lines, with tevo as the
encoder's fallback for the values JSON has no form for.

    python examples/dump_documents.py [--count N] [--with-refused]

Each document holds ObjectIds and timestamps from the time-zone libraries that
applications really use. With --with-refused, one document also carries a
value tevo does not convert, to show how a refusal is reported.
"""

import argparse
import datetime as dt
import json
import os
import sys
import zoneinfo
from collections.abc import Iterator
from decimal import Decimal
from typing import Any

import bson
import pendulum
import pytz
from dateutil import tz as dateutil_tz

import tevo


def timestamps() -> dict[str, dt.datetime]:
    """One timestamp of each kind a document may hold, by label."""
    return {
        "naive": dt.datetime(2021, 3, 4, 5, 6, 7, 890123),
        "utc": dt.datetime(2021, 3, 4, 5, 6, 7, tzinfo=dt.timezone.utc),
        "fixed_offset": dt.datetime(2021, 1, 1, 12, 0, tzinfo=dt.timezone(dt.timedelta(hours=5, minutes=30))),
        "zoneinfo": dt.datetime(2021, 7, 1, 9, 30, tzinfo=zoneinfo.ZoneInfo("America/New_York")),
        "pytz": pytz.timezone("Europe/Paris").localize(dt.datetime(2021, 12, 24, 18, 0)),
        "pendulum": pendulum.datetime(2021, 6, 15, 8, 45, tz="Asia/Tokyo"),
        "dateutil": dt.datetime(2021, 2, 1, 23, 15, tzinfo=dateutil_tz.gettz("Australia/Sydney")),
        "before_1970": dt.datetime(1969, 7, 20, 20, 17, 40),
    }


def documents(count: int, with_refused: bool) -> Iterator[dict[str, Any]]:
    # Fixed ids keep the output reproducible from run to run.
    author = bson.ObjectId("5f43a1b2c3d4e5f60718293a")
    for number in range(count):
        document: dict[str, Any] = {
            "_id": bson.ObjectId(f"{number:024x}"),
            "author": author,
            "title": f"Document {number}",
            "tags": ["example", "tevo"],
            "times": timestamps(),
        }
        if with_refused and number == count - 1:
            document["price"] = Decimal("9.99")
        yield document


JSON_NATIVE = (str, int, float, bool, type(None))


def refused_values(value: object, path: str = "$") -> Iterator[tuple[str, object]]:
    """Paths and values in a document that neither json nor tevo can write."""
    if isinstance(value, dict):
        for key, item in value.items():
            yield from refused_values(item, f"{path}.{key}")
    elif isinstance(value, (list, tuple)):
        for index, item in enumerate(value):
            yield from refused_values(item, f"{path}[{index}]")
    elif not isinstance(value, JSON_NATIVE):
        try:
            tevo.serialize(value)
        except TypeError:
            yield path, value


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=3, help="documents to write (default 3)")
    parser.add_argument("--with-refused", action="store_true", help="add a value tevo refuses")
    options = parser.parse_args()

    refused = 0
    for number, document in enumerate(documents(options.count, options.with_refused)):
        try:
            print(json.dumps(document, default=tevo.serialize))
        except TypeError as error:
            refused += 1
            where = ", ".join(f"{path} ({type(value).__name__} {value!r})" for path, value in refused_values(document))
            print(f"document {number} not written: {error}: {where}", file=sys.stderr)
    return 1 if refused else 0


def run() -> int:
    """main(), ending quietly when the reader of the output goes away (`| head`)."""
    try:
        status = main()
        # Flushed here, so that a reader gone by the end is caught here too.
        sys.stdout.flush()
    except BrokenPipeError:
        # The interpreter flushes stdout again at exit; point it at devnull so
        # that flush cannot fail and print a second traceback.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        # 128 + SIGPIPE, the status a shell reports for `cat` or `yes` in the
        # same place: the output was cut short, which `set -o pipefail` sees.
        return 141
    return status


if __name__ == "__main__":
    sys.exit(run())
