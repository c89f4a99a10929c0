"""The "$date" text against the reference model, over the whole date range."""

from datetime import datetime, timedelta, timezone

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from date_text_model import YEAR_RULE_MESSAGE, date_text
from tevo import serialize

# Real zones keep to whole minutes; whole seconds cover the cut to the minute.
offset_seconds = st.integers(min_value=-1439, max_value=1439).map(lambda minutes: minutes * 60) | st.integers(
    min_value=-86399, max_value=86399
)
fixed_offsets = offset_seconds.map(lambda seconds: timezone(timedelta(seconds=seconds)))
date_times = st.datetimes(
    min_value=datetime(1, 1, 1),
    max_value=datetime(9999, 12, 31, 23, 59, 59, 999999),
    timezones=st.none() | st.just(timezone.utc) | fixed_offsets,
)


def outcome(call, dt):
    try:
        return call(dt)
    except ValueError as error:
        return ValueError, str(error)


@settings(max_examples=2000, deadline=None)
@given(date_times)
def test_date_text_matches_the_model(dt):
    assert outcome(lambda d: serialize(d)["$date"], dt) == outcome(date_text, dt)


# The model itself, pinned to hand-written texts so it cannot share a
# mistake with the module unnoticed.
@pytest.mark.parametrize(
    "dt, text",
    [
        (datetime(5, 1, 2, 3, 4, 5), "5-01-02T03:04:05.000Z"),
        (datetime(2021, 3, 4, 5, 6, 7, 999), "2021-03-04T05:06:07Z"),
        (datetime(2021, 3, 4, 5, 6, 7, 999999), "2021-03-04T05:06:07.999Z"),
        (datetime(1969, 1, 1, tzinfo=timezone.utc), "1969-01-01T00:00:00.000Z"),
        (datetime(2021, 1, 1, 12, tzinfo=timezone(timedelta(hours=5, minutes=30, seconds=59))), "2021-01-01T12:00:00+0530"),
        (datetime(2021, 1, 1, tzinfo=timezone(-timedelta(seconds=30))), "2021-01-01T00:00:00-0000"),
        (datetime(2021, 1, 1, tzinfo=timezone(-timedelta(hours=23, minutes=59, seconds=59))), "2021-01-01T00:00:00-2359"),
        (datetime(1969, 1, 1, tzinfo=timezone(timedelta(seconds=1))), (ValueError, YEAR_RULE_MESSAGE)),
    ],
    ids=repr,
)
def test_model_examples(dt, text):
    assert outcome(date_text, dt) == text
