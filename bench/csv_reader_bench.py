"""CsvReader against csv.reader plus a pure-Python loop that builds the same host objects (same ids,
statuses, targets, comments and extensions). Run with PYTHONPATH=<build>/python:
    python3.14 bench/csv_reader_bench.py [megabytes, default 100] [rounds, default 3]
CsvReader runs first, so the peak RSS after its first run is its own; the baseline's comes after.
Each side's CPU time above the constructor floor is set beside the yardstick's, once with the default
batches of 256 rows and once with batches of 16, whose results take a sixteenth of the memory.

For instruction counts, one side per run under callgrind; a run of the setup alone (the table written,
the classes imported) gives what to subtract, and two table sizes leave out what is paid once (the
module's first import of the host's classes):
    valgrind --tool=callgrind python3.14 bench/csv_reader_bench.py --side S MEGABYTES [--keep]
for S in setup, module, python (the yardstick) and floor (the constructor calls alone); per row, a side
costs ((S - setup) at 3 MB - (S - setup) at 1 MB) / (the rows of 3 MB - the rows of 1 MB). Both sizes
stay under the 16,384 ids that the unit-id registry holds in memory. Every side, the floor included,
drops its results as it goes (each batch, each row's objects); with --keep every side keeps all of
them until it ends, so that freeing and holding them weigh alike on each. The timed run (without
--side) drops its results on every side and measures CPU time, best of its rounds."""

import csv
import os
import random
import resource
import sys
import tempfile
import time

COLUMNS = ["id", "source", "de", "fr", "status", "comment", "reference"]
STATUSES = [" Translated", "reviewed", "new ", "", "draft", "done"]


def write_table(path, megabytes):
    rng = random.Random(7)
    target = megabytes * 1_000_000
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f, dialect="excel")
        w.writerow(COLUMNS)
        i = 0
        while f.tell() < target:
            w.writerow([
                f"app/screen.{i}" if i % 50 else "",
                f'Open the settings of "{i}", then choose an élément',
                f"Öffnen Sie die Einstellungen von „{i}“" if i % 7 else "",
                f"Ouvrez les paramètres de « {i} »\nsur deux lignes",
                rng.choice(STATUSES),
                "  Shown in the settings dialog " if i % 3 else "",
                f"src/settings.c:{i}",
            ])
            i += 1
    return i


class Layout:
    source_column = 1
    target_columns = {"de": 2, "fr": 3}
    id_column = 0
    status_column = 4
    comment_column = 5
    extra_columns = {"reference": 6}
    has_header = True
    include_header_as_data = False


def run_native(path, keep=0, batch_size=256, keep_all=False):
    from quvex._movaro import CsvReader
    r = CsvReader(path)
    r.configure(Layout())
    n, kept = 0, []
    while batch := r.read_batch(batch_size=batch_size):
        n += len(batch)
        if keep_all:
            kept.append(batch)
        elif keep:
            kept += batch
            if len(kept) >= keep:
                break
    return n, kept[:keep]


def run_python(path, keep=0, keep_all=False):
    from quvex.data import structure as st
    S = st.TranslationStatus
    words = {s.value: s for s in S}
    # The White_Space characters the native side trims; str.strip() alone trims more (\x1c-\x1f).
    ws = "\t\n\x0b\x0c\r \x85\xa0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a" \
         "\u2028\u2029\u202f\u205f\u3000"
    targets_layout = list(Layout.target_columns.items())
    extras_layout = list(Layout.extra_columns.items())
    seen = {}  # id -> next suffix, as the claiming rules keep it

    def claim(wanted):
        if wanted not in seen:
            seen[wanted] = 2
            return wanted
        n = seen[wanted]
        while f"{wanted}#{n}" in seen:
            n += 1
        seen[wanted] = n + 1
        seen[f"{wanted}#{n}"] = 2
        return f"{wanted}#{n}"

    # Rows are padded to the layout's width once, so that each field is read by a plain index (a
    # helper call per field would cost this side about a tenth of its time).
    id_c, source_c, status_c, comment_c = (Layout.id_column, Layout.source_column, Layout.status_column,
                                           Layout.comment_column)
    columns = [id_c, source_c, status_c, comment_c] + [c for _, c in targets_layout + extras_layout]
    assert min(columns) >= 0, "the bench's layout names every column"
    width = max(columns) + 1
    padding = [""] * width

    n, kept, counter = 0, [], 0
    with open(path, newline="", encoding="utf-8") as f:
        rows = csv.reader(f, dialect="excel")
        next(rows)  # the header
        for row in rows:
            if not row:
                continue
            if len(row) < width:
                row += padding[len(row):]
            cell = row[id_c]
            uid = claim(cell if cell else f"csv:{counter}")
            counter += 1
            status = words.get(row[status_c].strip(ws).lower(), S.UNKNOWN)
            targets = {}
            for locale, column in targets_layout:
                if locale:
                    text = row[column]
                    targets[locale] = st.TargetData(text or None, status, None, None,
                                                    st.Meta(None, None, None, None, None, None, None, {}), [], {})
            comment = row[comment_c].strip(ws)
            comments = [st.Comment(comment, None, None, None, {})] if comment else []
            ext = {}
            for key, column in extras_layout:
                value = row[column]
                if value:
                    ext[key] = value
            data = st.Data(row[source_c], None, targets, None, None,
                           st.Meta(None, None, None, None, None, None, None, {}), status, comments, None, None, ext)
            n += 1
            if keep or keep_all:
                kept.append((uid, data))
                if keep and len(kept) >= keep:
                    break
    return n, kept


def constructors_only(rows, keep_all=False):
    """The host constructor calls alone, as many as the table's units need: a floor under both sides
    (every row here has a comment; two thirds of the table's rows do)."""
    from quvex.data import structure as st
    status = st.TranslationStatus.TRANSLATED
    kept = []
    for _ in range(rows):
        targets = {loc: st.TargetData("t", status, None, None, st.Meta(None, None, None, None, None, None, None, {}),
                                      [], {}) for loc in ("de", "fr")}
        data = st.Data("s", None, targets, None, None, st.Meta(None, None, None, None, None, None, None, {}), status,
                       [st.Comment("c", None, None, None, {})], None, None, {"reference": "r"})
        if keep_all:
            kept.append(data)
    return rows


def peak_mb():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


SIDES = ("setup", "module", "python", "floor")


def one_side(side, megabytes, keep_all):
    from quvex.data import structure  # noqa: F401  (both sides import the host's classes)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "table.csv")
        rows = write_table(path, megabytes)
        if side == "module":
            run_native(path, keep_all=keep_all)
        elif side == "python":
            run_python(path, keep_all=keep_all)
        elif side == "floor":
            constructors_only(rows, keep_all=keep_all)
    print(f"{side}: {rows} rows, results {'kept' if keep_all else 'dropped'}")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--side":
        if len(sys.argv) < 3 or sys.argv[2] not in SIDES:
            sys.exit(f"--side takes one of {', '.join(SIDES)}")
        one_side(sys.argv[2], int(sys.argv[3]) if len(sys.argv) > 3 else 1, "--keep" in sys.argv[4:])
        return
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "table.csv")
        rows = write_table(path, megabytes)
        size = os.path.getsize(path) / 1e6
        # Both sides build equal objects: compare the first rows of each before timing.
        _, a = run_native(path, keep=2000)
        _, b = run_python(path, keep=2000)
        assert a == b, "the two sides built different objects"
        before = peak_mb()
        print(f"method: wall and CPU time (user + system) of this process, best of {rounds} rounds taken in turns, "
              f"processors {sorted(os.sched_getaffinity(0))}; every side, the floor included, drops its results "
              f"as it goes (for results kept on every side, count instructions with --side S MB --keep)")
        print(f"table: {rows} rows, {size:.1f} MB; peak RSS before reading {before:.1f} MB")
        # Batches of 16 do the same work with a sixteenth of the results alive at once: the gap
        # between the two is what holding a batch of 256 rows of host objects costs in memory.
        sides = (("CsvReader", run_native), ("csv.reader+loop", run_python),
                 ("CsvReader/16", lambda p: run_native(p, batch_size=16)))
        best = {name: float("inf") for name, _ in sides}
        best_cpu = dict(best)
        peaks = {}
        # The floor is timed in each round beside the sides, so that a drift of the machine's speed
        # moves all of them alike.
        floor = floor_cpu = float("inf")
        for _ in range(rounds):
            for name, run in sides:
                t0, c0 = time.perf_counter(), time.process_time()
                n, _ = run(path)
                best[name] = min(best[name], time.perf_counter() - t0)
                best_cpu[name] = min(best_cpu[name], time.process_time() - c0)
                assert n == rows
                peaks.setdefault(name, peak_mb())
            t0, c0 = time.perf_counter(), time.process_time()
            constructors_only(rows)
            floor = min(floor, time.perf_counter() - t0)
            floor_cpu = min(floor_cpu, time.process_time() - c0)
        for name, seconds in best.items():
            if name == "CsvReader/16":
                continue
            print(f"{name:16}: {rows} units in {seconds:.3f} s wall, {best_cpu[name]:.3f} s CPU (best of {rounds}), "
                  f"{size / seconds:.1f} MB/s, peak RSS {peaks[name]:.1f} MB")
        print(f"CsvReader is {best['csv.reader+loop'] / best['CsvReader']:.2f} times as fast as csv.reader plus "
              f"a Python loop in wall time, {best_cpu['csv.reader+loop'] / best_cpu['CsvReader']:.2f} in CPU time "
              f"(goal >= 3); its peak RSS grew {peaks['CsvReader'] - before:.1f} MB over a "
              f"{size:.0f} MB table (batches of 256 rows)")
        print(f"the host constructor calls alone take {floor:.3f} s (best of {rounds}): a floor under both sides, "
              f"so the ratio can reach at most {best['csv.reader+loop'] / floor:.2f}")
        above = best_cpu["csv.reader+loop"] - floor_cpu
        print(f"above that floor, CsvReader takes {100 * (best_cpu['CsvReader'] - floor_cpu) / above:.1f}% of the "
              f"yardstick's CPU time (goal <= 40%); with batches of 16 rows "
              f"({best_cpu['CsvReader/16']:.3f} s CPU), "
              f"{100 * (best_cpu['CsvReader/16'] - floor_cpu) / above:.1f}%")


if __name__ == "__main__":
    main()
