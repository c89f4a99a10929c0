"""docs/integrations.md: every recipe run as written, from the document itself.

RECIPES is the one table: each recipe's code blocks run in order in a fresh
module, what they print must be what the document shows under them, and a
check then holds the recipe to the cases its printout does not show: the
traps the document names, the values the tool's own hook kept, and errors
reaching the caller. A recipe needs its tools from the integrations
dependency group and skips, naming them, where they are missing.

Also here: what the README says of pymongo's json_util, checked against it.
"""

import dataclasses
import datetime as dt
import decimal
import json
import re
import sys
import types
import uuid
import zoneinfo
from typing import Annotated

import pytest
from bson import ObjectId, json_util

import tevo
from support import recipes
from support.model import REFUSAL, YEAR_RULE
from support.stand_ins import DstZone

OID = ObjectId("5f43a1b2c3d4e5f60718293a")
INDIA = dt.timezone(dt.timedelta(hours=5, minutes=30))
# A date-time tevo refuses with ValueError, and one it refuses with TypeError
# (its zone answers an int): a chain must not hand either to another hook.
BEFORE_1970_WITH_OFFSET = dt.datetime(1969, 1, 1, tzinfo=dt.timezone(dt.timedelta(hours=1)))
BAD_ZONE = dt.datetime(2021, 1, 1, tzinfo=DstZone(3600, record=False))
BAD_ZONE_ERROR = "'int' object cannot be converted to 'timedelta'"

# What the reading recipes must take back: tevo's text of each, with the
# same instant and offset (a naive one as UTC), to the millisecond.
WRITTEN = [
    dt.datetime(2021, 1, 1, 12, tzinfo=INDIA),
    dt.datetime(2021, 3, 4, 5, 6, 7, 890123),
    dt.datetime(2021, 3, 4, 5, 6, 7, 999),
    dt.datetime(1969, 7, 20, 20, 17, 40, 123456),
    dt.datetime(1969, 7, 20, tzinfo=dt.timezone.utc),
    dt.datetime(999, 1, 1, 0, 0, 0, 5000),
    dt.datetime(1, 1, 1),
    dt.datetime(9999, 12, 31, 23, 59, 59, 999999),
    dt.datetime(2021, 7, 1, 9, 30, tzinfo=zoneinfo.ZoneInfo("America/New_York")),
    dt.datetime(2021, 1, 1, tzinfo=dt.timezone(-dt.timedelta(hours=3, minutes=30))),
]
# And json_util's writing, in each of its modes (numbers before 1970 and in
# canonical mode, bare numbers in legacy mode).
JSON_UTIL_MODES = [json_util.DEFAULT_JSON_OPTIONS, json_util.CANONICAL_JSON_OPTIONS, json_util.LEGACY_JSON_OPTIONS]
# What they must refuse as invalid input, never as another exception.
BAD_IDS = [
    '"5f43a1b2c3d4e5f60718293"',
    '"zz43a1b2c3d4e5f60718293a"',
    '{"$oid": 5}',
    '{"$oid": "5f43a1b2c3d4e5f60718293a", "x": 1}',
    "12",
    "null",
    "[]",
]
BAD_DATES = [
    '{"$date": true}',
    '{"$date": null}',
    '{"$date": []}',
    '{"$date": "yesterday"}',
    '{"$date": {"$numberLong": 5}}',
    '{"$date": {"$numberLong": "1e3"}}',
    '{"$date": {"$numberLong": "99999999999999999999"}}',
    '{"$date": {"$numberLong": "-99999999999999"}}',
    '{"$date": 253402300800000}',
    '{"$date": "2021-01-01T00:00:00Z", "x": 1}',
    '{"date": "2021-01-01T00:00:00Z"}',
]


def read_back(value):
    """What tevo's text of a date-time reads back as."""
    aware = value if value.tzinfo else value.replace(tzinfo=dt.timezone.utc)
    return aware.replace(microsecond=value.microsecond // 1000 * 1000)


def same_moment(read, value):
    expected = read_back(value)
    return read == expected and read.utcoffset() == expected.utcoffset()


def need(*modules):
    """Skips unless each (module, package) imports; returns the modules."""
    return [
        pytest.importorskip(module, reason=f"{package} is not installed (the integrations dependency group)")
        for module, package in modules
    ]


@pytest.fixture
def run_recipe(capsys, monkeypatch):
    """Runs a recipe, checks what it printed, and returns its module for the
    checks that follow."""

    def run(name):
        module = types.ModuleType(f"recipe_{name}")
        monkeypatch.setitem(sys.modules, module.__name__, module)
        recipes.run(name, module)
        assert capsys.readouterr().out == recipes.parse()[1][name]
        return module

    return run


def check_msgspec(recipe):
    msgspec, orjson, pd = need(("msgspec", "msgspec"), ("orjson", "orjson"), ("pandas", "pandas"))
    pendulum = recipe.pendulum

    class Stamp(dt.datetime):
        pass

    subclasses = [
        pendulum.datetime(2021, 6, 16, 10, 0, tz="Asia/Kolkata"),
        pd.Timestamp("2021-06-16 10:00:00.123456789", tz="Asia/Kolkata"),
        Stamp(2021, 6, 16, 10, 0, 0, 123456, tzinfo=INDIA),
    ]
    plain = [dt.datetime(2021, 6, 16, 10, 0, 0, 123456), dt.datetime(2021, 6, 16, 10, tzinfo=INDIA)]
    for value in subclasses:
        # The trap: every datetime subclass reaches the hook.
        assert json.loads(msgspec.json.encode([value], enc_hook=tevo.serialize)) == [tevo.serialize(value)]
        # plain_dates: msgspec's text, as for the same moment as a plain datetime.
        copy = dt.datetime.fromisoformat(value.isoformat(timespec="microseconds"))
        assert msgspec.json.encode(value, enc_hook=recipe.plain_dates) == msgspec.json.encode(copy)
    for value in plain:
        # A plain datetime never does; a naive one is written without a zone.
        assert msgspec.json.encode(value, enc_hook=tevo.serialize) == b'"' + value.isoformat().encode() + b'"'
    # to_extended_json: the same values as json with tevo, nested too.
    document = {"id": OID, "at": [*plain, *subclasses], "inner": {"when": dt.datetime(1969, 7, 20, 20, 17, 40)}}
    assert json.loads(recipe.to_extended_json(document)) == json.loads(json.dumps(document, default=tevo.serialize))
    # What tevo refuses, or cannot write, reaches the caller.
    with pytest.raises(TypeError, match=f"^{REFUSAL}$"):
        recipe.to_extended_json({"v": object()})
    with pytest.raises(orjson.JSONEncodeError) as info:
        recipe.to_extended_json({"v": BEFORE_1970_WITH_OFFSET})
    assert str(info.value.__cause__) == YEAR_RULE

    # Before 1970 with an offset: msgspec writes a plain datetime itself, a subclass goes to tevo.
    assert msgspec.json.encode(BEFORE_1970_WITH_OFFSET, enc_hook=tevo.serialize) == b'"1969-01-01T00:00:00+01:00"'
    with pytest.raises(ValueError, match=f"^{YEAR_RULE}$"):
        msgspec.json.encode(pendulum.instance(BEFORE_1970_WITH_OFFSET), enc_hook=tevo.serialize)

    # from_extended_json reads back what tevo and json_util write, and plain text.
    def read(text, kind):
        return msgspec.json.decode(text, type=kind, dec_hook=recipe.from_extended_json)

    assert read(recipe.to_extended_json(OID), ObjectId) == OID
    assert read(f'"{OID}"', ObjectId) == OID
    written = read(recipe.to_extended_json(WRITTEN), recipes.list_of(recipe.MongoDate))
    assert all(type(date) is recipe.MongoDate for date in written)
    assert [same_moment(date, value) for date, value in zip(written, WRITTEN)] == [True] * len(WRITTEN)
    for options in JSON_UTIL_MODES:
        text = json_util.dumps(WRITTEN, json_options=options)
        assert read(text, recipes.list_of(recipe.MongoDate)) == [read_back(value) for value in WRITTEN]
    assert read('{"$date": "1969-01-01T00:00:00+0100"}', recipe.MongoDate) == BEFORE_1970_WITH_OFFSET
    # What it gives, msgspec writes as Extended JSON by itself.
    assert msgspec.json.encode(recipe.stored, enc_hook=tevo.serialize) == recipe.to_extended_json(recipe.stored)
    assert read('"2021-01-01T06:30:00Z"', recipe.MongoDate) == dt.datetime(2021, 1, 1, 12, tzinfo=INDIA)
    # Bad input is msgspec's ValidationError, with the path, whatever the hook met.
    for kind, bad in [(ObjectId, text) for text in BAD_IDS] + [(recipe.MongoDate, text) for text in BAD_DATES]:
        with pytest.raises(msgspec.ValidationError, match=r"at `\$\[0\]`"):
            read(f"[{bad}]", recipes.list_of(kind))
    # The trap it works around: a plain datetime field never reaches the hook.
    with pytest.raises(msgspec.ValidationError, match="Expected `datetime`, got `object`"):
        msgspec.json.decode(
            recipe.to_extended_json(recipe.order), type=recipe.Order, dec_hook=recipe.from_extended_json
        )


def arbitrary_model(pydantic):
    """A model taking an ObjectId as pydantic's arbitrary_types_allowed does."""
    config = pydantic.ConfigDict(arbitrary_types_allowed=True)
    return pydantic.create_model("Arbitrary", __config__=config, id=(ObjectId, ...))


def check_pydantic(recipe):
    (pydantic_core,) = need(("pydantic_core", "pydantic"))
    pendulum = pytest.importorskip("pendulum", reason="pendulum is not installed (the test extra)")
    shipped = pendulum.datetime(2021, 6, 15, 8, 45, tz="Asia/Tokyo")
    order = recipe.Order(id=OID, placed=dt.datetime(1969, 7, 20, 20, 17, 40), shipped=shipped)
    assert json.loads(order.model_dump_json()) == {
        "id": {"$oid": str(OID)},
        "placed": {"$date": "1969-07-20T20:17:40.000Z"},
        "shipped": {"$date": "2021-06-15T08:45:00+0900"},
    }
    # Python mode keeps the objects; JSON mode, in a dict too, writes tevo's.
    assert order.model_dump() == {"id": OID, "placed": order.placed, "shipped": shipped}
    assert order.model_dump(mode="json") == json.loads(order.model_dump_json())
    # The trap: the fallback sees ObjectIds only.
    seen = []

    def fallback(value):
        seen.append(value)
        return tevo.serialize(value)

    pydantic_core.to_json({"id": OID, "at": [order.placed, shipped]}, fallback=fallback)
    assert seen == [OID]
    # tevo's exception reaches the caller, wrapped by pydantic, with its text.
    with pytest.raises(pydantic_core.PydanticSerializationError, match=YEAR_RULE):
        recipe.Order(id=OID, placed=BEFORE_1970_WITH_OFFSET).model_dump_json()
    (pydantic,) = need(("pydantic", "pydantic"))
    # Before 1970 with an offset: read, but not written again.
    read = recipe.Order.model_validate_json(f'{{"id": "{OID}", "placed": {{"$date": "1969-01-01T00:00:00+0100"}}}}')
    assert read.placed == BEFORE_1970_WITH_OFFSET
    with pytest.raises(pydantic_core.PydanticSerializationError, match=YEAR_RULE):
        read.model_dump_json()
    # The trap the types replace: an arbitrary type reads neither form and has no schema.
    Arbitrary = arbitrary_model(pydantic)
    for text in [f'{{"id": {{"$oid": "{OID}"}}}}', f'{{"id": "{OID}"}}']:
        with pytest.raises(pydantic.ValidationError):
            Arbitrary.model_validate_json(text)
    with pytest.raises(pydantic.errors.PydanticInvalidForJsonSchema):
        Arbitrary.model_json_schema()
    # Each model reads back its own JSON: every date-time tevo writes, whole.
    for value in [*WRITTEN, shipped]:
        model = recipe.Order(id=OID, placed=value, shipped=read_back(value))
        again = recipe.Order.model_validate_json(model.model_dump_json())
        assert again.id == OID and same_moment(again.placed, value) and again.shipped == model.shipped
    # json_util's writing in each mode, and plain text; a wrapper within Python too.
    dates = pydantic.TypeAdapter(recipes.list_of(recipe.MongoDate))
    for options in JSON_UTIL_MODES:
        assert dates.validate_json(json_util.dumps(WRITTEN, json_options=options)) == list(map(read_back, WRITTEN))
    plain = recipe.Order.model_validate({"id": {"$oid": str(OID)}, "placed": {"$date": "1969-07-20T20:17:40Z"}})
    assert plain.placed == dt.datetime(1969, 7, 20, 20, 17, 40, tzinfo=dt.timezone.utc)
    assert recipe.Order.model_validate_json(f'{{"id": "{OID}", "placed": "2021-01-01T12:00:00"}}').placed.tzinfo is None
    # Bad input is a ValidationError naming the field, whatever the reader met.
    for field, bad in [("id", text) for text in BAD_IDS] + [("placed", text) for text in BAD_DATES]:
        body = {"id": f'"{OID}"', "placed": '"2021-01-01T00:00:00Z"', field: bad}
        with pytest.raises(pydantic.ValidationError) as info:
            recipe.Order.model_validate_json(f'{{"id": {body["id"]}, "placed": {body["placed"]}}}')
        assert [error["loc"][0] for error in info.value.errors()] == [field]
    # The schemas: what a model reads, and what it writes, which is what it dumps.
    reads = recipe.Order.model_json_schema()["properties"]
    writes = recipe.Order.model_json_schema(mode="serialization")["properties"]
    assert [set(alternative) >= {"type"} for alternative in reads["id"]["anyOf"]] == [True, True]
    assert writes["id"]["properties"] == {"$oid": recipe.HEX}
    assert set(writes["placed"]["properties"]) == set(json.loads(order.model_dump_json())["placed"]) == {"$date"}


def check_pandas(recipe):
    (pd,) = need(("pandas", "pandas"))
    frame = pd.DataFrame(
        {
            "_id": [OID, None, ObjectId("000000000000000000000001")],
            "naive": pd.to_datetime(["2021-06-15 08:45:00.123456789", None, "1969-07-20 20:17:40.000"]),
            "india": pd.to_datetime(["2021-06-15 08:45", "2021-01-01 12:00", None]).tz_localize("Asia/Kolkata"),
            "total": [12.5, float("nan"), None],
            "city": ["Pune", None, "Łódź"],
        }
    )
    rows = [json.loads(json.dumps(row, default=tevo.serialize, allow_nan=False)) for row in recipe.records(frame)]
    assert rows == [
        {
            "_id": {"$oid": str(OID)},
            "naive": {"$date": "2021-06-15T08:45:00.123Z"},
            "india": {"$date": "2021-06-15T08:45:00+0530"},
            "total": 12.5,
            "city": "Pune",
        },
        {"_id": None, "naive": None, "india": {"$date": "2021-01-01T12:00:00+0530"}, "total": None, "city": None},
        {
            "_id": {"$oid": "000000000000000000000001"},
            "naive": {"$date": "1969-07-20T20:17:40.000Z"},
            "india": None,
            "total": None,
            "city": "Łódź",
        },
    ]
    # Without records(), a missing number is no JSON.
    with pytest.raises(ValueError, match="Out of range float values are not JSON compliant"):
        json.dumps(frame[["total"]].to_dict("records"), default=tevo.serialize, allow_nan=False)
    # The trap: to_json hands the handler the ObjectIds only.
    seen = []

    def handler(value):
        seen.append(value)
        return tevo.serialize(value)

    frame.to_json(orient="records", date_format="iso", default_handler=handler)
    assert seen == [OID, ObjectId("000000000000000000000001")]


def check_fastapi(recipe):
    fastapi, testclient = need(("fastapi", "fastapi"), ("fastapi.testclient", "httpx2"))
    pendulum = pytest.importorskip("pendulum", reason="pendulum is not installed (the test extra)")
    recipe.ORDERS[20] = {
        "_id": ObjectId("000000000000000000000002"),
        "lines": [{"product": ObjectId("000000000000000000000003"), "at": pendulum.datetime(2021, 6, 15, 8, 45)}],
        "before_1970": dt.datetime(1969, 7, 20, 20, 17, 40),
    }
    client = testclient.TestClient(recipe.app)
    for path in ["/orders/20", "/v2/orders/20"]:
        response = client.get(path)
        assert response.headers["content-type"] == "application/json"
        assert response.json() == json.loads(json.dumps(recipe.ORDERS[20], default=tevo.serialize))
    for path in ["/orders/9", "/v2/orders/9"]:
        assert (client.get(path).status_code, client.get(path).json()) == (404, {"detail": "no such order"})
    # The return annotations leave the schema buildable; the models' schemas are the types'.
    schemas = client.get("/openapi.json").json()["components"]["schemas"]
    assert schemas["Order-Input"]["properties"]["_id"]["anyOf"][1] == recipe.HEX
    assert schemas["Order-Output"]["properties"]["_id"]["properties"] == {"$oid": recipe.HEX}
    assert client.get("/docs").status_code == 200
    # Without them, an ObjectId in a response model leaves no schema to build.
    (pydantic,) = need(("pydantic", "pydantic"))
    Arbitrary = arbitrary_model(pydantic)
    arbitrary = fastapi.FastAPI()

    arbitrary.get("/", response_model=Arbitrary)(lambda: Arbitrary(id=OID))

    assert testclient.TestClient(arbitrary, raise_server_exceptions=False).get("/openapi.json").status_code == 500
    # A body as json_util writes it; bad ones are the client's error, named.
    before = dt.datetime(1969, 7, 20, 20, 17, 40, 123000)
    written = json_util.dumps({"_id": OID, "placed": before})
    response = client.post("/orders", content=written, headers={"content-type": "application/json"})
    assert (response.status_code, response.json()) == (
        201,
        json.loads(json.dumps({"_id": OID, "placed": before}, default=tevo.serialize)),
    )
    for field, bad in [("_id", text) for text in BAD_IDS] + [("placed", text) for text in BAD_DATES]:
        fields = {"_id": f'"{OID}"', "placed": '"2021-01-01T00:00:00Z"', field: bad}
        content = f'{{"_id": {fields["_id"]}, "placed": {fields["placed"]}}}'
        response = client.post("/orders", content=content, headers={"content-type": "application/json"})
        assert response.status_code == 422
        assert [error["loc"] for error in response.json()["detail"]] == [["body", field]]
    # Before 1970 with an offset: read, but each route fails writing it, with HTTP 500.
    recipe.ORDERS[21] = {"_id": OID, "placed": BEFORE_1970_WITH_OFFSET}
    failing = testclient.TestClient(recipe.app, raise_server_exceptions=False)
    for path in ["/orders/21", "/v2/orders/21", "/v3/orders/21"]:
        assert failing.get(path).status_code == 500
    before_body = {"_id": str(OID), "placed": {"$date": "1969-01-01T00:00:00+0100"}}
    assert failing.post("/orders", json=before_body).status_code == 500
    # The same class in a plain Starlette app.
    routing, applications = need(("starlette.routing", "starlette"), ("starlette.applications", "starlette"))
    route = routing.Route("/", lambda request: recipe.ExtendedJSONResponse(recipe.ORDERS[20]))
    response = testclient.TestClient(applications.Starlette(routes=[route])).get("/")
    assert response.json() == json.loads(json.dumps(recipe.ORDERS[20], default=tevo.serialize))
    # The trap: the response class alone comes after jsonable_encoder.
    app = fastapi.FastAPI()
    app.get("/", response_class=recipe.ExtendedJSONResponse)(lambda: recipe.ORDERS[1])
    with pytest.raises(ValueError) as info:
        testclient.TestClient(app).get("/")
    assert any(isinstance(error, TypeError) for error in info.value.args[0])


@dataclasses.dataclass
class Line:
    product: ObjectId
    count: int


# What Flask's and Django's own hooks write, which tevo refuses.
THEIRS = [dt.date(2021, 3, 11), decimal.Decimal("1.5"), uuid.UUID(int=1)]


def check_flask(recipe):
    (flask,) = need(("flask", "flask"))
    # tevo's values and Flask's own, in the app's JSON everywhere.
    with recipe.app.app_context():
        body = flask.jsonify([OID, *THEIRS, Line(OID, 2)]).get_json()
    assert body == [
        {"$oid": str(OID)},
        "Thu, 11 Mar 2021 00:00:00 GMT",
        "1.5",
        "00000000-0000-0000-0000-000000000001",
        {"product": {"$oid": str(OID)}, "count": 2},
    ]
    # The trap: tevo alone as the default drops Flask's.
    app = flask.Flask("tevo_alone")
    app.json.default = tevo.serialize
    for value in THEIRS:
        with pytest.raises(TypeError, match=f"^{REFUSAL}$"):
            app.json.dumps([value])
    # Neither tevo nor Flask: Flask's refusal. A date-time tevo cannot write: tevo's
    # error, never Flask's HTTP date.
    with pytest.raises(TypeError, match="Object of type object is not JSON serializable"):
        recipe.app.json.dumps({"v": object()})
    with pytest.raises(TypeError, match=f"^{BAD_ZONE_ERROR}$"):
        recipe.app.json.dumps({"v": BAD_ZONE})
    with pytest.raises(ValueError, match=f"^{YEAR_RULE}$"):
        recipe.app.json.dumps({"v": BEFORE_1970_WITH_OFFSET})
    # In a response: HTTP 500.
    app = flask.Flask("before_1970")
    app.json = recipe.ExtendedJSONProvider(app)
    app.get("/")(lambda: {"v": BEFORE_1970_WITH_OFFSET})
    assert app.test_client().get("/").status_code == 500


def check_django(recipe):
    (http,) = need(("django.http", "django"))
    values = [OID, dt.datetime(2021, 1, 1, 12, tzinfo=INDIA), dt.time(8, 45), dt.timedelta(days=1, seconds=5)]
    assert json.loads(json.dumps(values, cls=recipe.ExtendedJSONEncoder)) == [
        {"$oid": str(OID)},
        {"$date": "2021-01-01T12:00:00+0530"},
        "08:45:00",
        "P1DT00H00M05S",
    ]
    with pytest.raises(TypeError, match="Object of type object is not JSON serializable"):
        json.dumps([object()], cls=recipe.ExtendedJSONEncoder)
    with pytest.raises(TypeError, match=f"^{BAD_ZONE_ERROR}$"):
        json.dumps([BAD_ZONE], cls=recipe.ExtendedJSONEncoder)
    with pytest.raises(ValueError, match=f"^{YEAR_RULE}$"):
        json.dumps([BEFORE_1970_WITH_OFFSET], cls=recipe.ExtendedJSONEncoder)
    with pytest.raises(ValueError, match=f"^{YEAR_RULE}$"):
        http.JsonResponse({"v": BEFORE_1970_WITH_OFFSET}, encoder=recipe.ExtendedJSONEncoder)
    # The trap: a default given as a dumps parameter drops Django's own.
    for value in [*THEIRS, dt.time(8, 45), dt.timedelta(days=1)]:
        with pytest.raises(TypeError, match=f"^{REFUSAL}$"):
            http.JsonResponse({"v": value}, json_dumps_params={"default": tevo.serialize})


def check_bson(recipe):
    from bson import Binary, Code, DatetimeMS, Decimal128, Int64, MaxKey, MinKey, Regex, Timestamp
    from bson.dbref import DBRef

    # Every value json_util writes, and what it writes of it: the same text.
    same_as_json_util = {
        **recipe.document,
        "aware": dt.datetime(2021, 1, 1, 12, tzinfo=INDIA),
        "zoneinfo": dt.datetime(2021, 7, 1, 9, 30, tzinfo=zoneinfo.ZoneInfo("America/New_York")),
        "epoch": dt.datetime(1970, 1, 1),
        "uuid_binary": Binary(uuid.UUID(int=2).bytes, 4),
        "md5": Binary(b"\x01" * 16, 5),
        "user_binary": Binary(b"x", 0x80),
        "bytes": b"\x00\xff",
        "int64": Int64(2**40),
        "python_pattern": re.compile("^a.*b$", re.I | re.M),
        "full_ref": DBRef("orders", OID, "shop", extra={"n": 1}),
        "big_decimal": Decimal128("-1.23E+6144"),
        "far_date": DatetimeMS(-(10**15)),
        "nested": [{"min": MinKey(), "max": [MaxKey(), Timestamp(0, 0)]}, Regex("x", "")],
    }
    mismatches = [
        name
        for name, value in same_as_json_util.items()
        if json.dumps({"v": value}, default=recipe.extended_json)
        != json_util.dumps({"v": value}, json_options=recipe.JSON_OPTIONS)
    ]
    assert mismatches == []
    # Before 1970 json_util writes a number; both read back to the same instant.
    before = {"v": dt.datetime(1969, 7, 20, 20, 17, 40, 123000)}
    ours = json.dumps(before, default=recipe.extended_json)
    assert json.loads(json_util.dumps(before))["v"] == {"$date": {"$numberLong": "-14182939877"}}
    assert json_util.loads(ours) == json_util.loads(json_util.dumps(before)) == before
    # Limits no hook can lift: Code is a str, orjson writes a UUID itself.
    assert json.dumps({"v": Code("f()")}, default=recipe.extended_json) == '{"v": "f()"}'
    assert json_util.dumps({"v": Code("f()")}) == '{"v": {"$code": "f()"}}'
    orjson = pytest.importorskip("orjson", reason="orjson is not installed (the test extra)")
    written = orjson.dumps({"v": uuid.UUID(int=1)}, default=recipe.extended_json)
    assert written == b'{"v":"00000000-0000-0000-0000-000000000001"}'
    # Date-times stay tevo's: json_util would write a bad zone's as UTC.
    # The message alone: json adds where in the document it was as a note
    # from 3.14, which pytest's match would read too.
    with pytest.raises(TypeError) as bad_zone:
        json.dumps({"v": BAD_ZONE}, default=recipe.extended_json)
    assert str(bad_zone.value) == BAD_ZONE_ERROR
    with pytest.raises(ValueError) as before_1970:
        json.dumps({"v": BEFORE_1970_WITH_OFFSET}, default=recipe.extended_json)
    assert str(before_1970.value) == YEAR_RULE
    with pytest.raises(TypeError, match="is not JSON serializable"):
        json.dumps({"v": object()}, default=recipe.extended_json)


# Each stack's writer, given the hook the recipes pass tevo as: what it makes
# of {"v": value}, read back as JSON.
def write_json(hook, document):
    return json.loads(json.dumps(document, default=hook))


def write_orjson(hook, document):
    (orjson,) = need(("orjson", "orjson"))
    return orjson.loads(orjson.dumps(document, default=hook, option=orjson.OPT_PASSTHROUGH_DATETIME))


def write_msgspec(hook, document):
    msgspec, orjson = need(("msgspec", "msgspec"), ("orjson", "orjson"))
    plain = msgspec.to_builtins(document, builtin_types=(dt.datetime,), enc_hook=hook)
    return orjson.loads(orjson.dumps(plain, default=hook, option=orjson.OPT_PASSTHROUGH_DATETIME))


def write_pydantic(hook, document):
    (pydantic,) = need(("pydantic", "pydantic"))
    field = Annotated[dt.datetime, pydantic.PlainSerializer(hook, when_used="json")]
    return json.loads(pydantic.TypeAdapter(dict[str, field]).dump_json(document))


def write_pandas(hook, document):
    (pd,) = need(("pandas", "pandas"))
    frame = pd.DataFrame({name: pd.Series([value]) for name, value in document.items()})
    (row,) = frame.astype(object).to_dict("records")
    return json.loads(json.dumps(row, default=hook))


def write_fastapi(hook, document):
    fastapi, responses, testclient = need(
        ("fastapi", "fastapi"), ("fastapi.responses", "fastapi"), ("fastapi.testclient", "httpx2")
    )
    orjson = pytest.importorskip("orjson")

    def written():
        content = orjson.dumps(document, default=hook, option=orjson.OPT_PASSTHROUGH_DATETIME)
        return responses.Response(content, media_type="application/json")

    app = fastapi.FastAPI()
    app.get("/")(written)
    response = testclient.TestClient(app).get("/")
    assert response.status_code == 200
    return response.json()


WRITERS = [write_json, write_orjson, write_msgspec, write_pydantic, write_pandas, write_fastapi]
# An instant before 1970 with an offset, and what each hook writes of it.
LANDING = dt.datetime(1969, 7, 20, 16, 17, 40, 5000, tzinfo=dt.timezone(-dt.timedelta(hours=4)))
IN_UTC = {"$date": "1969-07-20T20:17:40.005Z"}
AS_JSON_UTIL = {"$date": {"$numberLong": "-14182939995"}}


def check_before1970(recipe):
    pydantic_core, orjson = need(("pydantic_core", "pydantic"), ("orjson", "orjson"))
    for write in WRITERS:
        assert write(recipe.in_utc, {"v": LANDING}) == {"v": IN_UTC}, write.__name__
        assert write(recipe.as_json_util, {"v": LANDING}) == {"v": AS_JSON_UTIL}, write.__name__
        # Every other value as tevo writes it; what tevo refuses, still refused.
        for hook in [recipe.in_utc, recipe.as_json_util]:
            assert write(hook, {"v": OID, "w": dt.datetime(1969, 7, 20)}) == write(
                tevo.serialize, {"v": OID, "w": dt.datetime(1969, 7, 20)}
            )
            with pytest.raises(TypeError, match=f"^{REFUSAL}$"):
                hook(object())
            with pytest.raises(TypeError, match=f"^{BAD_ZONE_ERROR}$"):
                hook(BAD_ZONE)
    # Without them, what the page says of each stack.
    failures = [
        (write_json, ValueError, f"^{YEAR_RULE}$"),
        (write_orjson, orjson.JSONEncodeError, "^Type is not JSON serializable: "),
        (write_msgspec, orjson.JSONEncodeError, "^Type is not JSON serializable: "),
        (write_pydantic, pydantic_core.PydanticSerializationError, YEAR_RULE),
        (write_pandas, ValueError, f"^{YEAR_RULE}$"),
    ]
    for write, error, message in failures:
        with pytest.raises(error, match=message) as info:
            write(tevo.serialize, {"v": LANDING})
        if error is orjson.JSONEncodeError:
            assert str(info.value.__cause__) == YEAR_RULE
    # The edge of datetime's range, where the instant in UTC is out of it.
    first = dt.datetime(1, 1, 1, tzinfo=dt.timezone(dt.timedelta(hours=1)))
    for hook in [recipe.in_utc, recipe.as_json_util]:
        with pytest.raises(OverflowError):
            hook(first)


RECIPES = [
    pytest.param(
        "msgspec", [("msgspec", "msgspec"), ("orjson", "orjson"), ("pendulum", "pendulum")], check_msgspec, id="msgspec"
    ),
    pytest.param("pydantic", [("pydantic", "pydantic"), ("pydantic_core", "pydantic")], check_pydantic, id="pydantic"),
    pytest.param("pandas", [("pandas", "pandas")], check_pandas, id="pandas"),
    pytest.param(
        "fastapi", [("fastapi", "fastapi"), ("orjson", "orjson"), ("httpx2", "httpx2")], check_fastapi, id="fastapi"
    ),
    pytest.param("flask", [("flask", "flask")], check_flask, id="flask"),
    pytest.param("django", [("django", "django")], check_django, id="django"),
    pytest.param("bson", [("bson", "pymongo")], check_bson, id="bson"),
    pytest.param("before1970", [("pydantic", "pydantic")], check_before1970, id="before1970"),
]


@pytest.mark.parametrize(("name", "modules", "check"), RECIPES)
def test_recipe(run_recipe, name, modules, check):
    need(*modules)
    check(run_recipe(name))


def test_every_recipe_in_the_doc_is_run():
    blocks, prints = recipes.parse()
    assert sorted(blocks) == sorted(prints) == sorted(str(p.id) for p in RECIPES)


def test_nat_is_refused():
    # Why records() turns missing times into None first: NaT is a datetime
    # subclass whose stored fields are a placeholder.
    (pd,) = need(("pandas", "pandas"))
    with pytest.raises(TypeError, match=f"^{REFUSAL}$"):
        json.dumps(pd.DataFrame({"at": pd.to_datetime([None])}).to_dict("records"), default=tevo.serialize)


# What the README says of json_util's output: from 1970 on, the same text as
# json_util.dumps with its default options, an offset with seconds aside.
SINCE_1970 = [
    dt.datetime(1970, 1, 1),
    dt.datetime(2021, 3, 4, 5, 6, 7, 890123),
    dt.datetime(2021, 3, 4, 5, 6, 7, 999),
    dt.datetime(2021, 3, 4, 5, 6, 7, tzinfo=dt.timezone.utc),
    dt.datetime(2021, 1, 1, 12, tzinfo=INDIA),
    dt.datetime(2021, 1, 1, tzinfo=dt.timezone(-dt.timedelta(hours=3, minutes=30))),
    dt.datetime(2021, 7, 1, 9, 30, tzinfo=zoneinfo.ZoneInfo("America/New_York")),
    dt.datetime(9999, 12, 31, 23, 59, 59, 999999),
]


@pytest.mark.parametrize("value", SINCE_1970, ids=str)
def test_since_1970_json_util_writes_the_same(value):
    assert json.dumps({"v": value}, default=tevo.serialize) == json_util.dumps({"v": value})


@pytest.mark.parametrize(
    ("value", "millis"),
    [
        (dt.datetime(1969, 12, 31, 23, 59, 59), "-1000"),
        (dt.datetime(1000, 1, 1), "-30610224000000"),
        (dt.datetime(1969, 7, 20, tzinfo=dt.timezone.utc), "-14256000000"),
    ],
    ids=str,
)
def test_before_1970_json_util_writes_a_number(value, millis):
    assert json.loads(json_util.dumps({"v": value})) == {"v": {"$date": {"$numberLong": millis}}}
    assert json.loads(json.dumps({"v": value}, default=tevo.serialize))["v"]["$date"].endswith(".000Z")


def test_json_util_legacy_options_write_milliseconds():
    legacy = json_util.dumps(
        {"v": dt.datetime(2021, 3, 4, 5, 6, 7, 890123)}, json_options=json_util.LEGACY_JSON_OPTIONS
    )
    assert legacy == '{"v": {"$date": 1614834367890}}'


def test_offset_seconds_json_util_writes_them():
    value = dt.datetime(2021, 1, 1, tzinfo=dt.timezone(dt.timedelta(seconds=30)))
    assert json_util.dumps({"v": value}) == '{"v": {"$date": "2021-01-01T00:00:00+000030"}}'
    assert json.dumps({"v": value}, default=tevo.serialize) == '{"v": {"$date": "2021-01-01T00:00:00+0000"}}'
