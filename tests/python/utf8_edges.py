"""Texts that put each str kind and each UTF-8 sequence length at every byte offset around the 8-
and 16-byte steps of the module's str making, and malformed sequences to place anywhere in them."""

# The lowest and highest code point of each UTF-8 length and of each str kind, and the ones
# beside the surrogates.
EDGE_CHARS = ["\x7f", "\x80", "\xe9", "\xff", "\u0100", "\u07ff", "\u0800", "\u201e", "\ud7ff", "\ue000",
              "\uffff", "\U00010000", "\U0010ffff"]
# Runs of one kind and sequence length: ASCII, Latin-1, two-byte and three-byte UCS2.
FILLS = ["a", "\xe9", "\u0101", "\u20ac"]
RUNS = [0, 1, 2, 3, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 40]


def edge_texts():
    texts = [fill * n for fill in FILLS for n in range(41)]
    for fill in FILLS:
        for c in EDGE_CHARS:
            for before in range(41):
                for after in RUNS:
                    texts.append("a" * before + c + fill * after)
                    texts.append(fill * before + c + "a" * after)
    return list(dict.fromkeys(texts))


# Stray continuation, lone and cut leads, overlong forms, surrogates, past U+10FFFF, never-used bytes.
BAD_BYTES = [b"\x80", b"\xbf", b"\xc3", b"\xc0\xaf", b"\xc1\xbf", b"\xe0\x80\xaf", b"\xe2\x82", b"\xed\xa0\x80",
             b"\xed\xbf\xbf", b"\xf0\x8f\xbf\xbf", b"\xf0\x9f\x98", b"\xf4\x90\x80\x80", b"\xf5\x80\x80\x80", b"\xff"]
BAD_BASES = ["a" * 40, "\xe9" * 20, "\u20ac" * 13 + "a", "abc\u0101defghijklm\xe9nopqrstuv\U0001f600wxyz",
             "\U0010ffff" * 10]


def malformed_texts():
    out = []
    for base in BAD_BASES:
        data = base.encode()
        for j in range(len(data) + 1):
            out.append(data[:j])  # cut anywhere, inside a sequence too
            out += [data[:j] + bad + data[j:] for bad in BAD_BYTES]
    return out
