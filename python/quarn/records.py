"""Plain Python objects for the libraries' records, and columns of them."""


class Record(dict):
    """A record of the libraries: a dict of its fields that also offers them as attributes.

    `record.schedule.tile_count` and `record["schedule"]["tile_count"]` are the
    same value. Records compare, copy and print as dicts, and `json.dumps`
    writes them in the JSON form of the toolchain.
    """

    __slots__ = ()

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError:
            raise AttributeError(name) from None

    def __setattr__(self, name, value):
        self[name] = value

    def __delattr__(self, name):
        try:
            del self[name]
        except KeyError:
            raise AttributeError(name) from None

    def __dir__(self):
        return sorted(set(dir(dict)) | {key for key in self if key.isidentifier()})

    def __repr__(self):
        return "Record(" + dict.__repr__(self) + ")"
