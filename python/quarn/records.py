"""Plain Python objects for the libraries' records, and columns of them."""

from __future__ import annotations

from typing import Any


class Record(dict):  # type: ignore[type-arg]
    """A record of the libraries: a dict of its fields that also offers them as attributes.

    `record.schedule.tile_count` and `record["schedule"]["tile_count"]` are the
    same value. Records compare, copy, pickle and print as dicts, and
    `json.dumps` writes them in the JSON form of the toolchain.
    """

    __slots__ = ()

    def __getattr__(self, name: str) -> Any:
        try:
            return self[name]
        except KeyError:
            raise AttributeError(name) from None

    def __setattr__(self, name: str, value: Any) -> None:
        self[name] = value

    def __delattr__(self, name: str) -> None:
        try:
            del self[name]
        except KeyError:
            raise AttributeError(name) from None

    def __dir__(self) -> list[str]:
        return sorted(set(dir(dict)) | {key for key in self if isinstance(key, str) and key.isidentifier()})

    def __repr__(self) -> str:
        return "Record(" + dict.__repr__(self) + ")"
