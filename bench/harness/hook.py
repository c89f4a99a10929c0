"""The hook a user would write by hand for json.dumps(default=...), as fast as we could make it
while giving exactly tevo's dicts and exceptions (workload.check_same proves it before timing).

Kept apart from workload.py so that the callgrind runs can import it without the time-zone
libraries. What makes it fast, each measured against the obvious version:
- identity tests on the types the user knows come first (bson's ObjectId and their own), so an
  ObjectId costs one `type()` and one `is`, not `isinstance(o, datetime)` and a `__qualname__`;
- `o.__str__()` rather than `str(o)`: the interpreter calls the Python method directly instead
  of going through `str`'s constructor and the type slot (13 % fewer instructions per call);
- %-formatting of one tuple rather than an f-string with `:02` fields (1.6x as fast for a naive
  date-time, whose whole hook call is then twice as fast).
"""

from datetime import datetime

from bson import ObjectId

# The messages of the shared model of serialize, and the user's own ObjectId class.
from support.model import REFUSAL, YEAR_RULE
from support.stand_ins import ObjectId as OwnObjectId


def default(o):
    cls = type(o)
    if cls is ObjectId:
        return {"$oid": o.__str__()}
    if cls is OwnObjectId:
        return {"$oid": o.__str__()}
    if isinstance(o, datetime):
        offset = o.utcoffset()
        if offset is None:
            days = seconds = 0
        else:
            days, seconds = offset.days, offset.seconds
        year = o.year
        if year < 1970:
            if days or seconds:
                raise ValueError(YEAR_RULE)
            return {
                "$date": "%d-%02d-%02dT%02d:%02d:%02d.%03dZ"
                % (year, o.month, o.day, o.hour, o.minute, o.second, o.microsecond // 1000)
            }
        ms = o.microsecond // 1000
        if not days and not seconds:
            if ms:
                return {
                    "$date": "%d-%02d-%02dT%02d:%02d:%02d.%03dZ"
                    % (year, o.month, o.day, o.hour, o.minute, o.second, ms)
                }
            return {"$date": "%d-%02d-%02dT%02d:%02d:%02dZ" % (year, o.month, o.day, o.hour, o.minute, o.second)}
        if days < 0:
            sign, total = "-", 86400 - seconds
        else:
            sign, total = "+", seconds
        if ms:
            return {
                "$date": "%d-%02d-%02dT%02d:%02d:%02d.%03d%s%02d%02d"
                % (year, o.month, o.day, o.hour, o.minute, o.second, ms, sign, total // 3600, total // 60 % 60)
            }
        return {
            "$date": "%d-%02d-%02dT%02d:%02d:%02d%s%02d%02d"
            % (year, o.month, o.day, o.hour, o.minute, o.second, sign, total // 3600, total // 60 % 60)
        }
    if cls.__qualname__ == "ObjectId":
        return {"$oid": str(o)}
    raise TypeError(REFUSAL)


def default_private(o):
    """Not a contender: reads bson's name-mangled private bytes, skipping ObjectId.__str__, which
    no public API allows. Shown only to say what the Python frame of __str__ costs."""
    if type(o) is ObjectId:
        return {"$oid": o._ObjectId__id.hex()}  # type: ignore[attr-defined]
    return default(o)
