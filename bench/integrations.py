"""The recipes of docs/integrations.md against the faster way beside each, timed side by side in
interleaved rounds: what each slower variant costs.

From the repository root, with the integrations dependency group installed:

    python -m bench.integrations            1,000 documents, 15 rounds
    python -m bench.integrations --quick    100 documents, 3 rounds: a smoke test

The recipes are run from the document itself (support.recipes), so what is timed is their code.
The documents are bench/harness/corpus.py's dense ones.

FastAPI: the body of a response holding the documents, written by the recipe's response class
(orjson and tevo) or by jsonable_encoder with tevo for the two types and FastAPI's
JSONResponse; and a whole GET through FastAPI's test client (its own cost included, as a
request pays it) of the documents' ids and creation times, returned those two ways and as a
response model of the recipe's pydantic types.

msgspec: the documents, and orders (an ObjectId and two date-times, from the same documents),
written by msgspec's own writer (its date text, tevo for the ObjectIds), by the recipe's
to_extended_json, or by msgspec alone where the date-times are the recipe's MongoDate; and the
orders read back: msgspec's own text with a one-line ObjectId hook, or Extended JSON with the
recipe's dec_hook.
"""

import argparse
import datetime
import os
import platform
import sys
import types

import msgspec
import orjson
from bson import ObjectId
from fastapi import FastAPI
from fastapi.encoders import jsonable_encoder
from fastapi.responses import JSONResponse
from fastapi.testclient import TestClient

import tevo
from bench.harness import corpus, rounds
from bench.harness.report import git_state
from support import recipes


def recipe(name):
    module = types.ModuleType(f"recipe_{name}")
    sys.modules[module.__name__] = module
    with open(os.devnull, "w") as devnull:
        stdout, sys.stdout = sys.stdout, devnull
        try:
            recipes.run(name, module)
        finally:
            sys.stdout = stdout
    return module


def as_written(value):
    """The date-time that tevo's text of `value` reads back as: to the millisecond, naive as UTC."""
    value = value.replace(microsecond=value.microsecond // 1000 * 1000)
    return value if value.tzinfo else value.replace(tzinfo=datetime.timezone.utc)


def same(*outputs):
    """Each output, read as JSON, the same value."""
    values = [orjson.loads(output) for output in outputs]
    return all(value == values[0] for value in values)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="100 documents, 3 rounds")
    parser.add_argument("--documents", type=int, help="documents per call (default 1,000)")
    parser.add_argument("--rounds", type=int, help="interleaved rounds (default 15; 3 with --quick)")
    args = parser.parse_args()
    count = args.documents or (100 if args.quick else 1_000)
    n_rounds = args.rounds or (3 if args.quick else 15)

    web, ms = recipe("fastapi"), recipe("msgspec")
    docs = corpus.dense(count)
    orders = [ms.Order(id=doc["_id"], placed=doc["created"], shipped=doc["updated"]) for doc in docs]
    extended = ms.to_extended_json(orders)
    stored = msgspec.json.decode(extended, type=recipes.list_of(ms.StoredOrder), dec_hook=ms.from_extended_json)
    own = msgspec.json.encode(orders, enc_hook=str)

    def object_id(kind, value):
        if kind is ObjectId:
            return ObjectId(value)
        raise NotImplementedError(kind)

    # The same orders through FastAPI's test client, returned three ways.
    rows = [{"_id": doc["_id"], "placed": doc["created"]} for doc in docs]
    app = FastAPI()
    app.get("/response-class")(lambda: web.ExtendedJSONResponse(rows))
    app.get("/jsonable-encoder")(lambda: JSONResponse(jsonable_encoder(rows, custom_encoder=web.TEVO_TYPES)))
    models = [web.Order.model_validate(row) for row in rows]

    app.get("/response-model", response_model=recipes.list_of(web.Order))(lambda: models)
    client = TestClient(app)

    namespace = {
        "client": client,
        "docs": docs,
        "orders": orders,
        "stored": stored,
        "extended": extended,
        "own": own,
        "ExtendedJSONResponse": web.ExtendedJSONResponse,
        "JSONResponse": JSONResponse,
        "jsonable_encoder": jsonable_encoder,
        "TEVO_TYPES": web.TEVO_TYPES,
        "msgspec": msgspec,
        "tevo": tevo,
        "to_extended_json": ms.to_extended_json,
        "from_extended_json": ms.from_extended_json,
        "object_id": object_id,
        "Order": ms.Order,
        "StoredOrder": ms.StoredOrder,
    }
    groups = {
        "FastAPI, a response body": [
            ("response class (orjson, tevo)", "ExtendedJSONResponse(docs).body"),
            (
                "jsonable_encoder(custom_encoder=) + JSONResponse",
                "JSONResponse(jsonable_encoder(docs, custom_encoder=TEVO_TYPES)).body",
            ),
        ],
        "FastAPI, a GET of the documents' ids and creation times (test client)": [
            ("response class", 'client.get("/response-class")'),
            ("jsonable_encoder(custom_encoder=) + JSONResponse", 'client.get("/jsonable-encoder")'),
            ("response model (MongoId, MongoDate)", 'client.get("/response-model")'),
        ],
        "msgspec, writing the documents (dicts)": [
            ("msgspec's own writer (its date text)", "msgspec.json.encode(docs, enc_hook=tevo.serialize)"),
            ("to_extended_json (to_builtins, orjson, tevo)", "to_extended_json(docs)"),
        ],
        "msgspec, writing orders (Structs)": [
            ("msgspec's own writer (its date text)", "msgspec.json.encode(orders, enc_hook=tevo.serialize)"),
            ("to_extended_json (to_builtins, orjson, tevo)", "to_extended_json(orders)"),
            ("msgspec alone, MongoDate fields", "msgspec.json.encode(stored, enc_hook=tevo.serialize)"),
        ],
        "msgspec, reading": [
            ("msgspec's own text, ObjectId hook", "msgspec.json.decode(own, type=list[Order], dec_hook=object_id)"),
            (
                "Extended JSON, from_extended_json",
                "msgspec.json.decode(extended, type=list[StoredOrder], dec_hook=from_extended_json)",
            ),
        ],
    }

    # The variants must agree before anything is timed.
    body = eval(groups["FastAPI, a response body"][0][1], namespace)
    assert same(body, eval(groups["FastAPI, a response body"][1][1], namespace)), "FastAPI variants differ"
    gets = [client.get(path) for path in ["/response-class", "/jsonable-encoder", "/response-model"]]
    assert all(get.status_code == 200 for get in gets) and same(*(get.content for get in gets)), "FastAPI routes differ"
    assert same(extended, msgspec.json.encode(stored, enc_hook=tevo.serialize)), "msgspec writers differ"
    assert msgspec.json.decode(own, type=recipes.list_of(ms.Order), dec_hook=object_id) == orders
    assert [(order.id, order.placed, order.shipped) for order in stored] == [
        (order.id, as_written(order.placed), as_written(order.shipped)) for order in orders
    ], "the Extended JSON read back differs"

    cases = {
        group: [rounds.Case(name, stmt, namespace) for name, stmt in variants] for group, variants in groups.items()
    }
    rounds.measure([case for group in cases.values() for case in group], n_rounds)

    print(
        f"tevo integrations bench: Python {platform.python_version()} on {platform.machine()}, "
        f"{os.cpu_count()} CPUs; repo at {git_state()}"
    )
    print(f"{count:,} documents per call, {n_rounds} interleaved rounds; medians, and the median of the per-round")
    print("ratios to the first row of each group:")
    for group, timed in cases.items():
        print(f"\n{group}")
        for case in timed:
            print(f"  {case.name:50}{rounds.median(case) * 1e3:9.2f} ms{rounds.ratio(case, timed[0]):8.1f}x")


if __name__ == "__main__":
    main()
