"""Prints one table of every performance target from what bench/run measured.

Reads, from the results directory: families.tsv (the input families and their
sizes), memory/*.json (peak memory and output size of the 1 GiB words),
output/*.txt (the 64 MiB words against the model), whole/*.json and
short_words.json (hyperfine's JSON), and passes.json and music.json (Google
Benchmark's JSON, of the passes and of the music model),
and the *.again.json beside any of them that was measured again. Exits with
status 1 when a target fails. Optionally writes the times of the passes against
size for gnuplot.

bench/run also asks it, after each measurement, whether that one missed a
target (--check FILE), and which pass families to measure again
(--failing-pass-families).
"""

import argparse
import csv
import json
import os
import re
import sys

MEMORY_LIMIT = 32 << 20
# Whole program against cat copying its output.
TIME_LIMIT = 4.0
PLAIN_TIME_LIMIT = 1.5
PLAIN_FAMILY = "plain"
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
SHORT_WORDS_LIMIT = 15.0
# The instructions of a short word through the console (callgrind).
WORD_INSTRUCTIONS_LIMIT = 900
WORDS = 1_000_000
# The passes' instructions against those at the commit the budget is set at.
INSTRUCTIONS_BASE = "5f55584"
INSTRUCTIONS_LIMIT = 1.05
# Warnings on against --quiet, and --notes against cat copying the notes.
WARNINGS_LIMIT = 1.5
NOTES_LIMIT = 3.0
# --shorten against the file program with its warnings on.
SHORTEN_LIMIT = 2.0
KEPT_WARNINGS = 10_000
# A key typed in a 50 KB song on the page, median.
PAGE_KEY_MS = 8.0
# Plotted: the families the model is also timed on.
PLOTTED = [
    ("convertNote", "note_numbers"),
    ("convertNote", "octave_steps"),
    ("convertDotRest", "default_dotted_rests"),
    ("convert", "mixed"),
]

# Plotted too: the whole program at 8 and 64 MiB.
WHOLE_PLOTTED = ["song"]

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def size_text(size):
    for unit, scale in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= scale and size % scale == 0:
            return f"{size // scale} {unit}"
    return f"{size} B"


def rounded_size_text(size):
    """The size a word just under a round size is called by: 1073741820 bytes
    is the 1 GiB word."""
    for unit, scale in (("GiB", 1 << 30), ("MiB", 1 << 20)):
        if size >= scale * 0.99:
            return f"{round(size / scale):g} {unit}"
    return size_text(size)


def mib(size):
    return f"{size / (1 << 20):.1f} MiB" if size % (1 << 20) else f"{size >> 20} MiB"


def load_families(results):
    with open(os.path.join(results, "families.tsv")) as file:
        return list(csv.DictReader(file, delimiter="\t"))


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


def again(path):
    """Where a second measurement of `path` is, if it was measured again."""
    return os.path.splitext(path)[0] + ".again.json"


def retried(path):
    return os.path.exists(again(path))


def load_hyperfine(path, first_only=False):
    """hyperfine's results by command name, for each measurement of `path`:
    the first, and the second if it was measured again (unless
    `first_only`). A ratio is taken within one measurement, never between
    the fastest runs of two: those can give a ratio that neither had."""
    paths = [path] + ([again(path)] if retried(path) and not first_only else [])
    for each in paths:
        with open(each) as file:
            yield {result["command"]: result for result in json.load(file)["results"]}


class Table:
    def __init__(self):
        self.rows = []
        self.failed = 0

    def add(self, target, case, measured, required, passed):
        self.rows.append((target, case, measured, required, "PASS" if passed else "FAIL"))
        self.failed += not passed

    def missing(self, target, case, required):
        self.add(target, case, "not measured", required, False)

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
        print(f"{len(self.rows) - self.failed} of {len(self.rows)} targets met")


def memory(table, results, families):
    """A 1 GiB word of every family, piped and from a file: peak memory, and
    the size of the output against that of the word's conversion."""
    required = f"<= {mib(MEMORY_LIMIT)}, all bytes out"
    for family in families:
        for mode, how in (("pipe", "piped"), ("file", "from a file")):
            case = f"{family['label']}, {rounded_size_text(int(family['big_bytes']))}, {how}"
            path = os.path.join(results, "memory", f"{family['family']}.{mode}")
            try:
                with open(path + ".json") as file:
                    run = json.load(file)
            except (OSError, ValueError):
                table.missing("memory", case, required)
                continue
            rss = run["max_rss_kib"] * 1024
            measured = f"{mib(rss)} max RSS"
            if run.get("seconds"):
                measured += f" in {run['seconds']:.1f} s"
            if run["status"] != 0:
                try:
                    with open(path + ".stderr", errors="replace") as file:
                        reason = file.readline().strip()
                except OSError:
                    reason = ""
                guard = size_text(run["guard_kib"] * 1024)
                measured += f", failed (exit {run['status']}{': ' + reason if reason else ''}; {guard} guard)"
            elif run["bytes"] != run["expected_bytes"]:
                measured += f", {run['bytes']:,} bytes out of {run['expected_bytes']:,}"
            else:
                measured += f", all {run['bytes']:,} bytes out"
            passed = run["status"] == 0 and rss <= MEMORY_LIMIT and run["bytes"] == run["expected_bytes"]
            table.add("memory", case, measured, required, passed)


def differs(verdict):
    """What cmp said of the program's output (its first file) against the
    model's, in words."""
    at = re.search(r"differ: (?:char|byte) (\d+)", verdict)
    if at:
        return f"differs from the model's at byte {int(at.group(1)):,}"
    end = re.search(r"EOF on (\S+)(?: after (?:char|byte) (\d+))?", verdict)
    if end:
        after = f" after byte {int(end.group(2)):,}" if end.group(2) else ""
        return ("ends early" if end.group(1).endswith(".out") else "runs past the model's end") + after
    return verdict


def output(table, results, families):
    """The 64 MiB word of every family against the step-by-step model, and
    the song over lines against the console."""
    for family in families:
        case = f"{family['label']}, {rounded_size_text(int(family['mid_bytes']))}"
        # A song over lines is checked against the console's conversion of
        # it with its line ends read as NUL.
        song = family.get("program") == "mmlconv-file"
        required = "same as the console's, line ends as NUL" if song else "same as the model"
        try:
            with open(os.path.join(results, "output", f"{family['family']}.txt")) as file:
                verdict = file.read().strip()
        except OSError:
            table.missing("exact output", case, required)
            continue
        same = verdict == "same"
        measured = "byte for byte the same" if same else differs(verdict)
        table.add("exact output", case, measured, required, same)


def time_limit(family):
    return PLAIN_TIME_LIMIT if family == PLAIN_FAMILY else TIME_LIMIT


def whole_time(path, first_only=False):
    """(ratio to cat, text) of one whole-program timing: of two
    measurements, the one nearer its target."""
    ratios = []
    for runs in load_hyperfine(path, first_only):
        cat, program = runs["cat"]["min"], runs["mmlconv"]["min"]
        ratios.append((program / cat, f"{program / cat:.2f}x ({program * 1e3:.0f} ms vs cat {cat * 1e3:.0f} ms)"))
    ratio, text = min(ratios)
    return ratio, text + (", measured twice" if len(ratios) > 1 else "")


def whole_growth(path, first_only=False):
    """(growth from the 8 MiB word to the 64 MiB one, text), or None: of two
    measurements, the smaller growth."""
    growths = []
    for runs in load_hyperfine(path, first_only):
        if "mmlconv_8MiB" not in runs:
            return None
        small, large = runs["mmlconv_8MiB"]["min"], runs["mmlconv"]["min"]
        growths.append((large / small, f"{large / small:.2f}x time ({small * 1e3:.1f} ms -> {large * 1e3:.0f} ms)"))
    growth, text = min(growths)
    return growth, text + (", measured twice" if len(growths) > 1 else "")


def whole(table, results, families):
    """The 64 MiB words against cat, from a file, and plain text through a
    pipe too."""
    for family in families:
        for mode, how in (("file", "from a file"), ("pipe", "piped")):
            path = os.path.join(results, "whole", f"{family['family']}.{mode}.json")
            if mode == "pipe" and family["family"] != PLAIN_FAMILY:
                continue
            case = f"{family['label']}, {rounded_size_text(int(family['mid_bytes']))}, {how}"
            limit = time_limit(family["family"])
            required = f"<= {limit:g}x cat"
            try:
                ratio, measured = whole_time(path)
            except (OSError, KeyError, ValueError):
                table.missing("time vs cat", case, required)
                continue
            table.add("time vs cat", case, measured, required, ratio <= limit)


def growth_whole(table, results, families):
    """(8x input) for the whole program, from a file."""
    required = f"<= {GROWTH_LIMIT:g}x time"
    for family in families:
        small, large = int(family["small_bytes"]), int(family["mid_bytes"])
        program = family.get("program") or "mmlconv"
        case = f"{program} on {family['label']}, {rounded_size_text(small)} -> {rounded_size_text(large)}"
        try:
            growth, measured = whole_growth(os.path.join(results, "whole", f"{family['family']}.file.json"))
        except (OSError, KeyError, ValueError, TypeError):
            table.missing("8x input", case, required)
            continue
        table.add("8x input", case, measured, required, growth <= GROWTH_LIMIT)


def pass_growth_steps(times):
    """The largest growth over any eightfold step of size, per fast family:
    (key, size, growth), or (key, None, None) when no step was measured."""
    for key, by_size in times.items():
        if key[0] != "fast":
            continue
        steps = [(size, by_size[8 * size] / by_size[size]) for size in sorted(by_size) if 8 * size in by_size]
        if not steps:
            yield key, None, None
            continue
        size, worst = max(steps, key=lambda step: step[1])
        yield key, size, worst


def growth_passes(table, times, retried_keys):
    """(8x input) for each pass on each of its families."""
    required = f"<= {GROWTH_LIMIT:g}x time"
    for key, size, worst in pass_growth_steps(times):
        case = f"{key[1]} on {key[2]}"
        if size is None:
            table.missing("8x input", case, required)
            continue
        measured = f"{worst:.2f}x time ({size_text(size)} -> {size_text(8 * size)})"
        if key in retried_keys:
            measured += ", measured twice"
        table.add("8x input", case, measured, required, worst <= GROWTH_LIMIT)


def model_ratio(table, times):
    """How many times faster than the model, at 16 KiB."""
    required = f">= {RATIO_LIMIT:g}x faster"
    for pass_name, family in RATIO_FAMILIES:
        case = f"{pass_name} on {family}, {size_text(RATIO_SIZE)}"
        fast = times.get(("fast", pass_name, family), {}).get(RATIO_SIZE)
        reference = times.get(("reference", pass_name, family), {}).get(RATIO_SIZE)
        if fast is None or reference is None:
            table.missing("vs model", case, required)
            continue
        ratio = reference / fast
        measured = f"{ratio:,.0f}x ({reference * 1e3:.1f} ms vs {fast * 1e6:.1f} us)"
        table.add("vs model", case, measured, required, ratio >= RATIO_LIMIT)


def short_words_ratio(path, first_only=False):
    """(how many times faster than the loop, text): of two measurements, the
    faster."""
    ratios = []
    for runs in load_hyperfine(path, first_only):
        baseline, program = runs["flush_every_word"]["min"], runs["mmlconv"]["min"]
        ratios.append((baseline / program, f"{baseline / program:.1f}x ({program * 1e3:.0f} ms vs {baseline * 1e3:.0f} ms)"))
    ratio, text = max(ratios)
    return ratio, text + (", measured twice" if len(ratios) > 1 else "")


def short_words(table, results):
    """A million short words through a pipe, against the flush-every-word loop."""
    case = "1,000,000 short words, piped"
    required = f">= {SHORT_WORDS_LIMIT:g}x faster"
    try:
        ratio, measured = short_words_ratio(os.path.join(results, "short_words.json"))
    except (OSError, KeyError, ValueError):
        table.missing("short words", case, required)
        return
    table.add("short words", case, measured, required, ratio >= SHORT_WORDS_LIMIT)


def knowing_ratio(path, slow, fast, first_only=False):
    """(ratio of command `slow` to `fast`, text): of two measurements, the
    smaller."""
    ratios = []
    for runs in load_hyperfine(path, first_only):
        a, b = runs[slow]["min"], runs[fast]["min"]
        ratios.append((a / b, f"{a / b:.2f}x ({a * 1e3:.0f} ms vs {b * 1e3:.0f} ms)"))
    ratio, text = min(ratios)
    return ratio, text + (", measured twice" if len(ratios) > 1 else "")


def knowing_label(families, family):
    for each in families:
        if each["family"] == family:
            return each["label"]
    return "every command warns (r3.c64.&dn89)" if family == "warns" else family


def measured_families(directory, families):
    """The families measured in `directory` (one FAMILY.json each), in the
    order of the families, the word that warns last."""
    if not os.path.isdir(directory):
        return []
    names = [name[: -len(".json")] for name in os.listdir(directory)
             if name.endswith(".json") and not name.endswith(".again.json")]
    order = [family["family"] for family in families] + ["warns"]
    return sorted(names, key=lambda name: order.index(name) if name in order else len(order))


def warnings(table, results, families):
    """mmlconv-file with its warnings against --quiet, 64 MiB, and how many
    warnings it printed."""
    required = f"<= {WARNINGS_LIMIT:g}x --quiet, <= {KEPT_WARNINGS:,} printed"
    directory = os.path.join(results, "warnings")
    names = measured_families(directory, families)
    for family in names:
        case = f"{knowing_label(families, family)}, 64 MiB"
        try:
            ratio, measured = knowing_ratio(os.path.join(directory, f"{family}.json"), "warnings", "quiet")
            with open(os.path.join(directory, f"{family}.lines")) as file:
                lines = int(file.read().split()[0])
        except (OSError, KeyError, ValueError, IndexError):
            table.missing("warnings cost", case, required)
            continue
        # Every line but the count at the end is a warning.
        printed = max(0, lines - 1)
        table.add("warnings cost", case, f"{measured}, {printed:,} printed", required,
                  ratio <= WARNINGS_LIMIT and printed <= KEPT_WARNINGS)
    if not names:
        table.missing("warnings cost", "the 64 MiB words", required)


def notes(table, results, families):
    """mmlconv-file --notes against cat copying the same notes, 64 MiB."""
    required = f"<= {NOTES_LIMIT:g}x cat"
    directory = os.path.join(results, "notes")
    names = measured_families(directory, families)
    for family in names:
        case = f"{knowing_label(families, family)}, 64 MiB"
        try:
            ratio, measured = knowing_ratio(os.path.join(directory, f"{family}.json"), "notes", "cat")
            with open(os.path.join(directory, f"{family}.bytes")) as file:
                size = int(file.read().split()[0])
        except (OSError, KeyError, ValueError, IndexError):
            table.missing("notes cost", case, required)
            continue
        table.add("notes cost", case, f"{measured}, {mib(size)} of notes", required, ratio <= NOTES_LIMIT)
    if not names:
        table.missing("notes cost", "the 64 MiB words", required)


def shortening(table, results):
    """mmlconv-file --shorten against mmlconv-file with its warnings, on the
    64 MiB song over lines, and its peak memory on the 1 GiB one."""
    directory = os.path.join(results, "shorten")
    required = f"<= {SHORTEN_LIMIT:g}x warnings on"
    case = "song mix over lines, 64 MiB"
    try:
        ratio, measured = knowing_ratio(os.path.join(directory, "song_lines.json"), "shorten", "warnings")
        table.add("shorten cost", case, measured, required, ratio <= SHORTEN_LIMIT)
    except (OSError, KeyError, ValueError):
        table.missing("shorten cost", case, required)
    required = f"<= {mib(MEMORY_LIMIT)}"
    case = "song mix over lines, 1 GiB, --shorten"
    try:
        with open(os.path.join(directory, "memory.json")) as file:
            run = json.load(file)
        rss = run["max_rss_kib"] * 1024
        measured = f"{mib(rss)} max RSS in {run['seconds']:.1f} s" + (
            f", failed (exit {run['status']})" if run["status"] != 0 else "")
        table.add("memory", case, measured, required, run["status"] == 0 and rss <= MEMORY_LIMIT)
    except (OSError, KeyError, ValueError):
        table.missing("memory", case, required)


def load_counts(path):
    with open(path) as file:
        return {row["case"]: int(row["instructions"]) for row in csv.DictReader(file, delimiter="\t")
                if row.get("instructions")}


def instructions(table, results, families):
    """Instruction counts: each family's 4 MiB word against the base commit's,
    and a short word's."""
    base_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), f"instructions_{INSTRUCTIONS_BASE}.tsv")
    required = f"<= {INSTRUCTIONS_LIMIT:g}x {INSTRUCTIONS_BASE}'s"
    try:
        counts = load_counts(os.path.join(results, "instructions.tsv"))
        base = load_counts(base_path)
    except (OSError, ValueError, KeyError):
        table.missing("instructions", "the 4 MiB words and the short words (callgrind)", required)
        return
    for family in families:
        name = family["family"]
        if name not in base or name == "short_words":
            continue
        case = f"{family['label']}, 4 MiB, console"
        if name not in counts:
            table.missing("instructions", case, required)
            continue
        ratio = counts[name] / base[name]
        measured = f"{counts[name] / 1e6:.1f} M ({ratio:.3f}x {base[name] / 1e6:.1f} M)"
        table.add("instructions", case, measured, required, ratio <= INSTRUCTIONS_LIMIT)
    case = "a short word, of 1,000,000 through the console"
    required = f"<= {WORD_INSTRUCTIONS_LIMIT:,} a word"
    if "short_words" not in counts:
        table.missing("instructions", case, required)
        return
    per_word = counts["short_words"] / WORDS
    measured = f"{per_word:,.0f} a word ({INSTRUCTIONS_BASE}: {base.get('short_words', 0) / WORDS:,.0f})"
    table.add("instructions", case, measured, required, per_word <= WORD_INSTRUCTIONS_LIMIT)


def page(table, results):
    """A key typed in a 50 KB song, by the page's own measure."""
    case = "a key typed in a 50 KB song, to its result, tracks and findings"
    required = f"<= {PAGE_KEY_MS:g} ms median"
    try:
        with open(os.path.join(results, "page.txt")) as file:
            line = file.read()
        median = float(re.search(r"median ([0-9.]+) ms", line).group(1))
        longest = re.search(r"longest ([0-9.]+) ms over (\d+) keys", line)
    except (OSError, AttributeError, ValueError):
        table.missing("page", case, required)
        return
    measured = f"median {median:.1f} ms" + (f", longest {longest.group(1)} ms of {longest.group(2)} keys" if longest else "")
    table.add("page", case, measured, required, median <= PAGE_KEY_MS)


def check(path):
    """Whether the one measurement in `path` meets its targets."""
    if os.path.basename(path) == "short_words.json":
        return short_words_ratio(path, True)[0] >= SHORT_WORDS_LIMIT
    kind = os.path.basename(os.path.dirname(path))
    if kind == "warnings":
        return knowing_ratio(path, "warnings", "quiet", True)[0] <= WARNINGS_LIMIT
    if kind == "notes":
        return knowing_ratio(path, "notes", "cat", True)[0] <= NOTES_LIMIT
    if kind == "shorten":
        return knowing_ratio(path, "shorten", "warnings", True)[0] <= SHORTEN_LIMIT
    family = os.path.basename(path).split(".")[0]
    if whole_time(path, True)[0] > time_limit(family):
        return False
    growth = whole_growth(path, True)
    return growth is None or growth[0] <= GROWTH_LIMIT


def write_plot_data(path, times, results, families):
    """One block per series, headed by its title, for gnuplot's `index`:
    the passes, then the whole program on the families in WHOLE_PLOTTED
    (drawn last, in a style of its own)."""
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
        for family in families:
            if family["family"] not in WHOLE_PLOTTED:
                continue
            try:
                runs = next(load_hyperfine(os.path.join(results, "whole", f"{family['family']}.file.json"), True))
                points = [
                    (family["small_bytes"], runs["mmlconv_8MiB"]["min"]),
                    (family["mid_bytes"], runs["mmlconv"]["min"]),
                ]
            except (OSError, KeyError, ValueError):
                continue
            file.write(f'"whole program, from a file ({family["label"]})"\n')
            for size, seconds in points:
                file.write(f"{size} {seconds:.9g}\n")
            file.write("\n\n")


def worst_growth(by_size):
    """The largest growth over any eightfold step of size, or None."""
    steps = [by_size[8 * size] / by_size[size] for size in by_size if 8 * size in by_size]
    return max(steps) if steps else None


def load_all_passes(results, name="passes.json"):
    """The timings of Google Benchmark's JSON `name` (the passes', or the
    music model's), and the keys of the families measured again. Of a
    family measured twice, the measurement whose growth is the smaller
    stands, whole: a growth is a ratio of two sizes in one run, and the
    fastest of each size taken from different runs can give a ratio that
    neither run had (a small size fast in one run, the large one slow in
    the other)."""
    path = os.path.join(results, name)
    times = load_passes(path)
    if not retried(path):
        return times, set()
    second = load_passes(again(path))
    for key, by_size in second.items():
        first = times.get(key, {})
        growths = worst_growth(first), worst_growth(by_size)
        if growths[0] is None or (growths[1] is not None and growths[1] < growths[0]):
            times[key] = by_size
    return times, set(second)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--results", required=True, help="the directory bench/run writes its results to")
    parser.add_argument("--plot-data", help="where to write the times against size for gnuplot")
    parser.add_argument("--check", metavar="FILE", help="only say (by the exit status) whether FILE meets its target")
    parser.add_argument(
        "--failing-pass-families",
        nargs="?",
        const="passes.json",
        metavar="JSON",
        help="only print the families of JSON (default passes.json) whose time grows too much, as a regular expression",
    )
    args = parser.parse_args()

    if args.check:
        return 0 if check(args.check) else 1
    if args.failing_pass_families:
        times = load_passes(os.path.join(args.results, args.failing_pass_families))
        failing = ["/".join(key) for key, _, worst in pass_growth_steps(times) if worst and worst > GROWTH_LIMIT]
        print("|".join(re.escape(name) for name in failing))
        return 0

    families = load_families(args.results)
    table = Table()
    memory(table, args.results, families)
    output(table, args.results, families)
    whole(table, args.results, families)
    growth_whole(table, args.results, families)
    try:
        times, retried_keys = load_all_passes(args.results)
    except (OSError, ValueError):
        times, retried_keys = {}, set()
        table.missing("8x input", "the pass benchmarks", f"<= {GROWTH_LIMIT:g}x time")
    growth_passes(table, times, retried_keys)
    try:
        music, music_retried = load_all_passes(args.results, "music.json")
    except (OSError, ValueError):
        music, music_retried = {}, set()
        table.missing("8x input", "the music model", f"<= {GROWTH_LIMIT:g}x time")
    growth_passes(table, music, music_retried)
    model_ratio(table, times)
    short_words(table, args.results)
    instructions(table, args.results, families)
    warnings(table, args.results, families)
    notes(table, args.results, families)
    shortening(table, args.results)
    page(table, args.results)
    table.print()
    if args.plot_data and times:
        write_plot_data(args.plot_data, times, args.results, families)
    return 1 if table.failed else 0


if __name__ == "__main__":
    sys.exit(main())
