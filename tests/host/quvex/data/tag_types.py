"""Stand-in for the host's inline-code types, for tests only (independent of structure.py)."""

import enum

_NAMES = (
    "a.open", "a.close", "abbr.open", "abbr.close", "b.open", "b.close", "bdi.open", "bdi.close",
    "bdo.open", "bdo.close", "br.standalone", "cite.open", "cite.close", "code.open", "code.close",
    "data.open", "data.close", "dfn.open", "dfn.close", "em.open", "em.close", "i.open", "i.close",
    "img.standalone", "kbd.open", "kbd.close", "mark.open", "mark.close", "q.open", "q.close", "rp.open",
    "rp.close", "rt.open", "rt.close", "ruby.open", "ruby.close", "s.open", "s.close", "samp.open",
    "samp.close", "small.open", "small.close", "span.open", "span.close", "strong.open", "strong.close",
    "sub.open", "sub.close", "sup.open", "sup.close", "time.open", "time.close", "u.open", "u.close",
    "var.open", "var.close", "wbr.standalone", "custom.open", "custom.close", "custom.standalone",
    "placeholder.standalone",
)

TieType = enum.Enum("TieType", [(n.replace(".", "_").upper(), n) for n in _NAMES], type=str, module=__name__)


class TieData:
    _fields = ("id", "type", "attributes", "attribute_data", "position", "order", "pair_id", "original_name",
                 "original_text")

    def __init__(self, id, type, attributes=None, attribute_data="", position=0, order=0, pair_id=None,
                 original_name=None, original_text=None, /):
        self.id = id
        self.type = type
        self.attributes = {} if attributes is None else attributes
        self.attribute_data = attribute_data
        self.position = position
        self.order = order
        self.pair_id = pair_id
        self.original_name = original_name
        self.original_text = original_text

    def __eq__(self, other):
        if type(other) is not TieData:
            return NotImplemented
        return all(getattr(self, f) == getattr(other, f) for f in self._fields)

    __hash__ = None

    def __repr__(self):
        inner = ", ".join(f"{f}={getattr(self, f)!r}" for f in self._fields)
        return f"TieData({inner})"
