"""The user's own identifier type, kept apart so the callgrind runs can use it
without importing the time-zone libraries."""


class ObjectId:
    """An identifier of the user's own whose text is made once and kept."""

    __slots__ = ("_text",)

    def __init__(self, text):
        self._text = text

    def __str__(self):
        return self._text
