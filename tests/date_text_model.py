"""Plain-Python reference for the "$date" text of `tevo.serialize`.

Written from the rules of the text, field by field, so that the property
test compares the module against an independent statement of the format.
Only for date-times whose offset comes from `dt.utcoffset()` (naive ones and
fixed-offset time zones).
"""

from datetime import datetime

YEAR_LIMIT = 1970
YEAR_RULE_MESSAGE = "Module does not support year less than 1970 with tzinfo"


def zone_suffix(days: int, seconds: int) -> str:
    """"Z" for a zero offset, else sign, hours and minutes; seconds are cut."""
    if days == 0 and seconds == 0:
        return "Z"
    if days < 0:
        sign, magnitude = "-", 86400 - seconds
    else:
        sign, magnitude = "+", seconds
    return f"{sign}{magnitude // 3600:02d}{magnitude // 60 % 60:02d}"


def fraction(year: int, microsecond: int) -> str:
    """Milliseconds, truncated; below 1 ms dropped unless the year is early."""
    if year < YEAR_LIMIT or microsecond >= 1000:
        return f".{microsecond // 1000:03d}"
    return ""


def date_text(dt: datetime) -> str:
    """The expected text, or ValueError where the year rule refuses."""
    offset = dt.utcoffset()
    # Microseconds of the offset play no part: only days and seconds count.
    days, seconds = (offset.days, offset.seconds) if offset is not None else (0, 0)
    if dt.year < YEAR_LIMIT and (days != 0 or seconds != 0):
        raise ValueError(YEAR_RULE_MESSAGE)
    return (
        f"{dt.year}-{dt.month:02d}-{dt.day:02d}"
        f"T{dt.hour:02d}:{dt.minute:02d}:{dt.second:02d}"
        f"{fraction(dt.year, dt.microsecond)}{zone_suffix(days, seconds)}"
    )
