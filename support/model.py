"""A pure-Python twin of `tevo`, written from its documented rules, and the
exact messages of the exceptions the module makes.

The one oracle: the tests run their tables against both, the fuzzer checks
every outcome against it, the proofs and the bench take their messages from
it. Plain Python on purpose: importable as a file, without pytest.
"""

import functools
import re
import sys
from datetime import datetime, timedelta

REFUSAL = "Type is not JSON serializable"
UNSUPPORTED = "Unsupported Library"
YEAR_RULE = "Module does not support year less than 1970 with tzinfo"
# The model's own wording: the module's text for this case is not pinned.
NAME_NOT_STR = "type's __qualname__ is not a str"

# Binding failures: format with the function's name, then the parameter,
# the number of positional arguments or the surplus keyword.
MISSING = "{}() missing required positional argument: {}"
TOO_MANY = "{}() takes at most 1 positional argument ({} given)"
MULTIPLE = "{}() got multiple values for argument: {}"
UNEXPECTED = "{}() got an unexpected keyword argument: {}"

# A stored field out of range, by field, in the order they are checked.
OUT_OF_RANGE = {
    "year": "year must be in 1..9999",
    "day": "day is out of range for month",
    "hour": "hour must be in 0..23",
    "minute": "minute must be in 0..59",
    "second": "second must be in 0..59",
    "microsecond": "microsecond must be in 0..999999",
}

YEAR_LIMIT = 1970
CONVENTIONS = ("convert", "normalize", "dst")
PARAMETERS = {"serialize": "obj", "do_nothing": "_obj"}

# The stored fields, read past any property a subclass puts over them.
_YEAR, _MONTH, _DAY = datetime.year, datetime.month, datetime.day
_HOUR, _MINUTE, _SECOND = datetime.hour, datetime.minute, datetime.second
_MICROSECOND, _TZINFO = datetime.microsecond, datetime.tzinfo
_DAYS, _SECONDS = timedelta.days, timedelta.seconds

_MONTH_DAYS = (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)


def cannot_convert(type_name: str, target: str) -> str:
    """A value of the wrong type where `target` is needed."""
    return f"'{type_name}' object cannot be converted to '{target}'"


def _pattern(template: str) -> str:
    return ".*".join(map(re.escape, re.split(r"\{\}", template)))


# Every message of an exception the module makes itself (NAME_NOT_STR is the
# model's, so it is left out).
_MADE_BY_MODULE = re.compile(
    "|".join(
        [re.escape(message) for message in (REFUSAL, UNSUPPORTED, YEAR_RULE, *OUT_OF_RANGE.values())]
        + [_pattern(template) for template in (MISSING, TOO_MANY, MULTIPLE, UNEXPECTED)]
        + [_pattern(cannot_convert("{}", target)) for target in ("datetime", "timedelta", "str")]
    ),
    re.DOTALL,
)


def made_by_module(error: BaseException) -> bool:
    """Whether the module makes this exception itself, with its message as its
    only argument and nothing chained, rather than passing one on."""
    return (
        type(error) in (TypeError, ValueError)
        and len(error.args) == 1
        and type(error.args[0]) is str
        and _MADE_BY_MODULE.fullmatch(error.args[0]) is not None
    )


def utf8_text(text: str) -> str:
    """`text` as the module copies it: each lone surrogate becomes three U+FFFD."""
    return str.encode(text, "utf-8", "surrogatepass").decode("utf-8", "replace")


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
    for field, ok in (
        ("year", 1 <= year <= 9999),
        ("day", 1 <= day <= days_in_month(year, month)),
        ("hour", 0 <= hour <= 23),
        ("minute", 0 <= minute <= 59),
        ("second", 0 <= second <= 59),
        ("microsecond", 0 <= microsecond <= 999999),
    ):
        if not ok:
            raise ValueError(OUT_OF_RANGE[field])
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
    """ "Z" for a zero offset, else sign, hours and minutes. Only the sign of the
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
    return utf8_text(str(obj))


# The C type that pandas builds its missing time, NaT, on: a date-time
# subclass whose stored fields are a placeholder, refused as no date.
MISSING_TIME_TYPE = "pandas._libs.tslibs.nattype._NaT"

_HEAP_TYPE = 1 << 9  # Py_TPFLAGS_HEAPTYPE
# Whether the name a heap type was made with from C is read from CPython's
# own copy of it (_ht_tpname): on the versions verified to keep it apart
# from the C name that setting __name__ rewrites.
SPEC_NAME_KEPT = (3, 11) <= sys.version_info < (3, 16)
# type's own descriptors, which a metaclass cannot shadow for these reads.
_FLAGS, _BASE, _NAME = (type.__dict__[name] for name in ("__flags__", "__base__", "__name__"))


def _c_string_at(address: int) -> str | None:
    import ctypes

    text = ctypes.c_char_p.from_address(address).value
    return None if text is None else text.decode()


@functools.cache
def _heap_type_field(field: int) -> int:
    """The offset of a heap type's field `field` words after ht_name, which is
    found as the word that holds a fresh class's __name__."""
    import ctypes

    word = ctypes.sizeof(ctypes.c_void_p)
    probe = type("_Probe", (), {})
    name_id = id(_NAME.__get__(probe))
    for offset in range(0, type.__sizeof__(probe), word):
        if ctypes.c_void_p.from_address(id(probe) + offset).value == name_id:
            return offset + field * word
    raise RuntimeError("no __name__ in a heap type")


def name_made_with(cls: type) -> str | None:
    """The name a type was made with in C, which no Python code can change,
    or None for a class made in Python. A static type's C name (tp_name)
    cannot be set; a heap type made from C keeps its spec's name apart
    (_ht_tpname) from the C name that setting __name__ rewrites. Without
    that copy, the C name counts while it is not the __name__."""
    import ctypes

    c_name = _c_string_at(id(cls) + object.__basicsize__ + ctypes.sizeof(ctypes.c_ssize_t))
    if not _FLAGS.__get__(cls) & _HEAP_TYPE:
        return c_name
    if SPEC_NAME_KEPT:
        # ht_name, ht_slots, ht_qualname, ht_cached_keys, ht_module, _ht_tpname
        return _c_string_at(id(cls) + _heap_type_field(5))
    return None if c_name == _NAME.__get__(cls) else c_name


def is_missing_time(cls: type | None) -> bool:
    """Whether the layout is built on pandas' missing-time type, told by the
    name that type was made with in C, never by one Python can set."""
    while cls is not None and cls is not datetime:
        if name_made_with(cls) == MISSING_TIME_TYPE:
            return True
        cls = _BASE.__get__(cls)
    return False


def convert(obj) -> dict:
    """What `serialize` gives for its one argument."""
    if issubclass(type(obj), datetime) and not is_missing_time(type(obj)):
        return {"$date": date_text(obj)}
    # isinstance reads __class__: only an object that lies about it gets here
    # (or a missing time, which is then refused by name like any other value).
    if isinstance(obj, datetime) and not issubclass(type(obj), datetime):
        raise TypeError(cannot_convert(type_name(obj), "datetime"))
    qualname = type(obj).__qualname__
    if not issubclass(type(qualname), str):
        raise TypeError(cannot_convert(type_name(qualname), "str"))
    if str.encode(qualname, "utf-8") == b"ObjectId":
        return {"$oid": object_id_text(obj)}
    raise TypeError(REFUSAL)


def _names(key, parameter: str) -> bool:
    # Keys are matched by equality; one whose comparison fails is no match.
    try:
        return bool(key == parameter)
    except Exception:
        return False


def bind(function: str, args: tuple, kwargs: dict):
    """The one argument of `function` (by name) bound from a call's arguments,
    or the TypeError the module raises; the text of a surplus key is str()'s."""
    parameter = PARAMETERS[function]
    keys = [key for key in kwargs if _names(key, parameter)]
    if keys:
        bound = kwargs[keys[0]]
        if args:
            raise TypeError(MULTIPLE.format(function, parameter))
    elif args:
        bound = args[0]
    else:
        raise TypeError(MISSING.format(function, parameter))
    surplus = [key for key in kwargs if not (keys and key is keys[0])]
    if surplus:
        raise TypeError(UNEXPECTED.format(function, utf8_text(str(surplus[0]))))
    if len(args) > 1:
        raise TypeError(TOO_MANY.format(function, len(args)))
    return bound


def call(function: str, args: tuple = (), kwargs: dict | None = None):
    """The model of tevo.<function>(*args, **kwargs), given the very kwargs
    dict, whatever its keys (native callers can pass any)."""
    obj = bind(function, tuple(args), {} if kwargs is None else kwargs)
    return convert(obj) if function == "serialize" else "{}"


def serialize(*args, **kwargs) -> dict:
    return call("serialize", args, kwargs)


def do_nothing(*args, **kwargs) -> str:
    return call("do_nothing", args, kwargs)
