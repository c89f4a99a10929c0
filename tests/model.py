"""A pure-Python twin of `tevo.serialize`, written from its documented rules.

The tests run their date-text and time-zone tables against both, so the two
must agree case by case; the bench may compare a hand-written hook with it.
Plain Python on purpose: importable as a file, without pytest.
"""

from datetime import datetime, timedelta

REFUSAL = "Type is not JSON serializable"
UNSUPPORTED = "Unsupported Library"
YEAR_RULE = "Module does not support year less than 1970 with tzinfo"
NAME_NOT_STR = "type's __qualname__ is not a str"

YEAR_LIMIT = 1970
CONVENTIONS = ("convert", "normalize", "dst")

# The stored fields, read past any property a subclass puts over them.
_YEAR, _MONTH, _DAY = datetime.year, datetime.month, datetime.day
_HOUR, _MINUTE, _SECOND = datetime.hour, datetime.minute, datetime.second
_MICROSECOND, _TZINFO = datetime.microsecond, datetime.tzinfo
_DAYS, _SECONDS = timedelta.days, timedelta.seconds

_MONTH_DAYS = (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)


def cannot_convert(type_name: str, target: str) -> str:
    return f"'{type_name}' object cannot be converted to '{target}'"


def type_name(value) -> str:
    """The name the module's messages give to `value`'s type."""
    name = type(value).__qualname__
    if not issubclass(type(name), str):
        # Naming this one as well could go on for ever.
        raise TypeError(NAME_NOT_STR)
    str.encode(name, "utf-8")  # a lone surrogate cannot be written into a message
    return name


def days_in_month(year: int, month: int) -> int:
    if month == 2 and year % 4 == 0 and (year % 100 != 0 or year % 400 == 0):
        return 29
    return _MONTH_DAYS[month - 1]


def stored_fields(dt: datetime) -> tuple:
    """Year to microsecond as stored. Unpickling a state checks only the month,
    so the others are checked here, in order."""
    year, month, day = _YEAR.__get__(dt), _MONTH.__get__(dt), _DAY.__get__(dt)
    hour, minute, second = _HOUR.__get__(dt), _MINUTE.__get__(dt), _SECOND.__get__(dt)
    microsecond = _MICROSECOND.__get__(dt)
    if not 1 <= year <= 9999:
        raise ValueError("year must be in 1..9999")
    if not 1 <= day <= days_in_month(year, month):
        raise ValueError("day is out of range for month")
    if not 0 <= hour <= 23:
        raise ValueError("hour must be in 0..23")
    if not 0 <= minute <= 59:
        raise ValueError("minute must be in 0..59")
    if not 0 <= second <= 59:
        raise ValueError("second must be in 0..59")
    if not 0 <= microsecond <= 999999:
        raise ValueError("microsecond must be in 0..999999")
    return year, month, day, hour, minute, second, microsecond


def follows(tz, name: str) -> bool:
    """Whether the time zone has `name`; a lookup that raises anything at all
    counts as absent, and nothing of it is reported."""
    try:
        getattr(tz, name)
    except BaseException:
        return False
    return True


def utc_offset(dt: datetime, tz):
    """The offset by the first convention the time zone follows."""
    if follows(tz, "convert"):
        return dt.utcoffset()
    if follows(tz, "normalize"):
        return tz.normalize(dt).utcoffset()
    if follows(tz, "dst"):
        return tz.utcoffset(dt)
    raise TypeError(UNSUPPORTED)


def zone_suffix(days: int, seconds: int) -> str:
    """"Z" for a zero offset, else sign, hours and minutes. Only the sign of the
    days counts; seconds within the minute are cut."""
    if days == 0 and seconds == 0:
        return "Z"
    if days < 0:
        sign, magnitude = "-", 86400 - seconds
    else:
        sign, magnitude = "+", seconds
    return f"{sign}{magnitude // 3600:02d}{magnitude // 60 % 60:02d}"


def date_text(dt: datetime) -> str:
    """The "$date" text of a date-time, or the module's exception for it."""
    year, month, day, hour, minute, second, microsecond = stored_fields(dt)
    tz = _TZINFO.__get__(dt)
    offset = None if tz is None else utc_offset(dt, tz)
    if offset is None:
        days = seconds = 0
    elif issubclass(type(offset), timedelta):
        # Microseconds of the offset play no part.
        days, seconds = _DAYS.__get__(offset), _SECONDS.__get__(offset)
    else:
        raise TypeError(cannot_convert(type_name(offset), "timedelta"))
    if year < YEAR_LIMIT and (days != 0 or seconds != 0):
        raise ValueError(YEAR_RULE)
    text = f"{year}-{month:02d}-{day:02d}T{hour:02d}:{minute:02d}:{second:02d}"
    if year < YEAR_LIMIT or microsecond >= 1000:
        text += f".{microsecond // 1000:03d}"
    return text + zone_suffix(days, seconds)


def object_id_text(obj) -> str:
    """str(obj) as an exact str, each lone surrogate made three U+FFFD."""
    return str.encode(str(obj), "utf-8", "surrogatepass").decode("utf-8", "replace")


def serialize(obj) -> dict:
    if issubclass(type(obj), datetime):
        return {"$date": date_text(obj)}
    # isinstance reads __class__: only an object that lies about it gets here.
    if isinstance(obj, datetime):
        raise TypeError(cannot_convert(type_name(obj), "datetime"))
    qualname = type(obj).__qualname__
    if not issubclass(type(qualname), str):
        raise TypeError(cannot_convert(type_name(qualname), "str"))
    if str.encode(qualname, "utf-8") == b"ObjectId":
        return {"$oid": object_id_text(obj)}
    raise TypeError(REFUSAL)
