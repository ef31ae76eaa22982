"""Prints one table of every performance target from what bench/run measured.

Reads, from the results directory: passes.json (Google Benchmark's JSON),
whole_word.json and short_words.json (hyperfine's JSON) and
whole_word_max_rss_kib.txt. Exits with status 1 when a target fails. Optionally
writes the times of the passes against size for gnuplot.
"""

import argparse
import json
import os
import sys

# The most the time may grow when the input grows eightfold.
GROWTH_LIMIT = 10.0
# The least the pass must beat the step-by-step model by at this size.
RATIO_SIZE = 16 << 10
RATIO_LIMIT = 100.0
# The dense note numbers and dotted rests the ratio is required on.
RATIO_FAMILIES = [
    ("convertNote", "note_numbers"),
    ("convertDotRest", "dotted_rests"),
    ("convertDotRest", "default_dotted_rests"),
    ("convertDotRest", "length_dotted_rests"),
]
WHOLE_WORD_TIME_LIMIT = 3.0
WHOLE_WORD_MEMORY_LIMIT = 3.0
SHORT_WORDS_LIMIT = 10.0
# Plotted: the families the model is also timed on.
PLOTTED = [
    ("convertNote", "note_numbers"),
    ("convertNote", "octave_steps"),
    ("convertDotRest", "default_dotted_rests"),
    ("convert", "mixed"),
]

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def size_text(size):
    for unit, scale in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= scale and size % scale == 0:
            return f"{size // scale} {unit}"
    return f"{size} B"


def load_passes(path):
    """Seconds per call, keyed by (model, pass, family) and then size, in the
    order the benchmarks were registered.

    Of repeated runs the fastest is used (the "min" aggregate), else the
    median, else the single run."""
    with open(path) as file:
        runs = json.load(file)["benchmarks"]
    preference = {"min": 0, "median": 1, None: 2}
    best = {}
    registered = {}
    for run in runs:
        if run.get("error_occurred"):
            continue
        fields = run["run_name"].split("/")
        if len(fields) < 4 or not fields[3].isdigit():
            continue  # the single words
        key, size = (fields[0], fields[1], fields[2]), int(fields[3])
        registered[key] = min(registered.get(key, run["family_index"]), run["family_index"])
        kind = run.get("aggregate_name") if run["run_type"] == "aggregate" else None
        if kind not in preference:
            continue
        seconds = run["real_time"] * UNIT_SECONDS[run["time_unit"]]
        rank = (preference[kind], seconds)
        if (key, size) not in best or rank < best[(key, size)]:
            best[(key, size)] = rank
    times = {key: {} for key in sorted(registered, key=registered.get)}
    for (key, size), (_, seconds) in best.items():
        times[key][size] = seconds
    return times


def load_hyperfine(path):
    with open(path) as file:
        return {result["command"]: result for result in json.load(file)["results"]}


class Table:
    def __init__(self):
        self.rows = []
        self.failed = False

    def add(self, target, case, measured, required, passed):
        self.rows.append((target, case, measured, required, "PASS" if passed else "FAIL"))
        self.failed |= not passed

    def missing(self, target, case, required):
        self.rows.append((target, case, "not measured", required, "FAIL"))
        self.failed = True

    def print(self):
        header = ("Target", "Case", "Measured", "Required", "Result")
        widths = [max(len(str(row[i])) for row in self.rows + [header]) for i in range(len(header))]
        line = "+-" + "-+-".join("-" * width for width in widths) + "-+"
        print(line)
        print("| " + " | ".join(text.ljust(width) for text, width in zip(header, widths)) + " |")
        print(line)
        previous = None
        for row in self.rows:
            if previous is not None and row[0] != previous:
                print(line)
            previous = row[0]
            print("| " + " | ".join(str(text).ljust(width) for text, width in zip(row, widths)) + " |")
        print(line)


def growth(table, times):
    """(a): the largest growth over any eightfold step of size, per family."""
    for (model, pass_name, family), by_size in times.items():
        if model != "fast":
            continue
        steps = [(size, by_size[8 * size] / by_size[size]) for size in sorted(by_size) if 8 * size in by_size]
        case = f"{pass_name} on {family}"
        if not steps:
            table.missing("(a) 8x input", case, f"<= {GROWTH_LIMIT:g}x time")
            continue
        size, worst = max(steps, key=lambda step: step[1])
        measured = f"{worst:.2f}x time ({size_text(size)} -> {size_text(8 * size)})"
        table.add("(a) 8x input", case, measured, f"<= {GROWTH_LIMIT:g}x time", worst <= GROWTH_LIMIT)


def model_ratio(table, times):
    """(b): how many times faster than the model, at 16 KiB."""
    required = f">= {RATIO_LIMIT:g}x faster"
    for pass_name, family in RATIO_FAMILIES:
        case = f"{pass_name} on {family}, {size_text(RATIO_SIZE)}"
        fast = times.get(("fast", pass_name, family), {}).get(RATIO_SIZE)
        reference = times.get(("reference", pass_name, family), {}).get(RATIO_SIZE)
        if fast is None or reference is None:
            table.missing("(b) vs model", case, required)
            continue
        ratio = reference / fast
        measured = f"{ratio:,.0f}x ({reference * 1e3:.1f} ms vs {fast * 1e6:.1f} us)"
        table.add("(b) vs model", case, measured, required, ratio >= RATIO_LIMIT)


def whole_word(table, results, word):
    """(c): one plain 64 MiB word, against cat, and its peak memory."""
    case = f"{size_text(os.path.getsize(word))} plain word"
    required = f"<= {WHOLE_WORD_TIME_LIMIT:g}x cat"
    try:
        runs = load_hyperfine(os.path.join(results, "whole_word.json"))
        cat, program = runs["cat"]["median"], runs["mmlconv"]["median"]
        ratio = program / cat
        measured = f"{ratio:.2f}x ({program * 1e3:.1f} ms vs cat {cat * 1e3:.1f} ms, medians)"
        table.add("(c) time", case, measured, required, ratio <= WHOLE_WORD_TIME_LIMIT)
    except (OSError, KeyError):
        table.missing("(c) time", case, required)

    required = f"<= {WHOLE_WORD_MEMORY_LIMIT:g}x word size"
    try:
        with open(os.path.join(results, "whole_word_max_rss_kib.txt")) as file:
            rss = int(file.read().split()[0]) * 1024
        ratio = rss / os.path.getsize(word)
        measured = f"{ratio:.2f}x ({rss / (1 << 20):.1f} MiB max RSS)"
        table.add("(c) memory", case, measured, required, ratio <= WHOLE_WORD_MEMORY_LIMIT)
    except (OSError, ValueError, IndexError):
        table.missing("(c) memory", case, required)


def short_words(table, results):
    """(d): a million short words through a pipe, against the flush-every-word loop."""
    case = "1,000,000 short words, piped"
    required = f">= {SHORT_WORDS_LIMIT:g}x faster"
    try:
        runs = load_hyperfine(os.path.join(results, "short_words.json"))
        baseline, program = runs["flush_every_word"]["median"], runs["mmlconv"]["median"]
        ratio = baseline / program
        measured = f"{ratio:.1f}x ({program * 1e3:.0f} ms vs {baseline * 1e3:.0f} ms, medians)"
        table.add("(d) stream", case, measured, required, ratio >= SHORT_WORDS_LIMIT)
    except (OSError, KeyError):
        table.missing("(d) stream", case, required)


def write_plot_data(path, times):
    """One block per series, headed by its title, for gnuplot's `index`."""
    with open(path, "w") as file:
        for pass_name, family in PLOTTED:
            for model in ("reference", "fast"):
                by_size = times.get((model, pass_name, family))
                if not by_size:
                    continue
                file.write(f'"{model} {pass_name} ({family})"\n')
                for size in sorted(by_size):
                    file.write(f"{size} {by_size[size]:.9g}\n")
                file.write("\n\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--results", required=True, help="the directory bench/run writes its results to")
    parser.add_argument("--word", required=True, help="the file holding the long plain word")
    parser.add_argument("--plot-data", help="where to write the times against size for gnuplot")
    args = parser.parse_args()

    times = load_passes(os.path.join(args.results, "passes.json"))
    table = Table()
    growth(table, times)
    model_ratio(table, times)
    whole_word(table, args.results, args.word)
    short_words(table, args.results)
    table.print()
    if args.plot_data:
        write_plot_data(args.plot_data, times)
    return 1 if table.failed else 0


if __name__ == "__main__":
    sys.exit(main())
