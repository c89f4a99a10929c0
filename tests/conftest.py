import pytest


class ObjectId:
    """Stands in for any user type named ObjectId: defined at module level so
    its __qualname__ is exactly "ObjectId"."""

    def __init__(self, text="5f43a1b2c3d4e5f6a7b8c9d0"):
        self.text = text

    def __str__(self):
        return self.text


@pytest.fixture
def object_id():
    return ObjectId


def _raise_while_handling(call):
    """The exception that `call` raises while another one is being handled."""
    try:
        raise KeyError("being handled")
    except KeyError:
        try:
            call()
        except BaseException as error:
            return error
    raise AssertionError("no exception")


@pytest.fixture
def raise_while_handling():
    return _raise_while_handling
