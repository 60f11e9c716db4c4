#!/usr/bin/env python3
"""The HTML cleaner never changes how a page renders, shown on real pages.

Every page under the given folders is cleaned by html_clean_tool, then the
page before and after is parsed with Python's html.parser. The two must give
the same tags with the same attributes, the same comments and declarations,
and the same text: exactly inside pre, textarea, script, style, xmp, listing
and plaintext, and with each run of white space taken as one space
elsewhere. The cleaned page must also come out the same when its lines are
cleaned in small parts, and when all its lines go to the cleaner at once,
and cleaning it again must change nothing.

    html_render_test.py --tool PATH [--min-pages N] FOLDER...

Fails when the folders hold fewer than N pages (default 100), so that a
missing corpus never passes.
"""

import argparse
import html.parser
import multiprocessing
import os
import re
import subprocess
import sys
import tempfile

KEPT = ("pre", "textarea", "script", "style", "xmp", "listing", "plaintext")
WHITE_SPACE = re.compile(r"[ \t\n\r\f]+")


class Tokens(html.parser.HTMLParser):
    """The page as a list of tokens, its text runs merged and, outside the
    kept elements, white space collapsed."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tokens = []
        self.open = {name: 0 for name in KEPT}
        self.text = []
        self.kept_texts = 0

    def keeping(self):
        return any(self.open.values())

    def flush(self):
        if not self.text:
            return
        text = "".join(self.text)
        self.text = []
        if self.keeping():
            self.kept_texts += 1
            self.tokens.append(("kept text", text))
        else:
            self.tokens.append(("text", WHITE_SPACE.sub(" ", text)))

    def handle_starttag(self, tag, attrs):
        self.flush()
        self.tokens.append(("start", tag, tuple(attrs)))
        if tag in self.open:
            self.open[tag] += 1

    def handle_startendtag(self, tag, attrs):
        self.flush()
        self.tokens.append(("start and end", tag, tuple(attrs)))

    def handle_endtag(self, tag):
        self.flush()
        self.tokens.append(("end", tag))
        if self.open.get(tag):
            self.open[tag] -= 1

    def handle_data(self, data):
        self.text.append(data)

    def handle_comment(self, data):
        self.flush()
        self.tokens.append(("comment", data))

    def handle_decl(self, decl):
        self.flush()
        self.tokens.append(("declaration", decl))

    def handle_pi(self, data):
        self.flush()
        self.tokens.append(("processing instruction", data))

    def unknown_decl(self, data):
        self.flush()
        self.tokens.append(("unknown declaration", data))

    def finish(self):
        self.close()
        self.flush()
        # White space at the very end of a page shows nowhere.
        if self.tokens and self.tokens[-1][0] == "text":
            self.tokens[-1] = ("text", self.tokens[-1][1].rstrip(" "))
        return self.tokens


def tokens_of(data):
    parser = Tokens()
    parser.feed(data.decode("utf-8", "surrogateescape"))
    tokens = parser.finish()
    return tokens, parser.kept_texts


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b))


def describe_bytes(a, b):
    at = first_difference(a, b)
    return "%d bytes against %d, first difference at offset %d: %r / %r" % (
        len(a), len(b), at, a[max(0, at - 16):at + 16], b[max(0, at - 16):at + 16])


def compare_page(paths):
    """None when the page passes, else what went wrong; with counts."""
    original_path, cleaned_path, parts_path, lines_path, again_path = paths
    with open(original_path, "rb") as f:
        original = f.read()
    with open(cleaned_path, "rb") as f:
        cleaned = f.read()
    with open(parts_path, "rb") as f:
        in_parts = f.read()
    with open(lines_path, "rb") as f:
        all_lines = f.read()
    with open(again_path, "rb") as f:
        again = f.read()
    counts = {"removed": len(original) - len(cleaned), "kept texts": 0, "tokens": 0}
    if in_parts != cleaned:
        return "cleaned in parts: " + describe_bytes(in_parts, cleaned), counts
    if all_lines != cleaned:
        return "cleaned all lines at once: " + describe_bytes(all_lines, cleaned), counts
    if again != cleaned:
        return "cleaned twice: " + describe_bytes(again, cleaned), counts
    before, kept_before = tokens_of(original)
    after, _ = tokens_of(cleaned)
    counts["kept texts"] = kept_before
    counts["tokens"] = len(before)
    if before != after:
        at = first_difference(before, after)
        return "token %d of %d/%d differs: before %r, after %r" % (
            at, len(before), len(after), before[at] if at < len(before) else None,
            after[at] if at < len(after) else None), counts
    return None, counts


def run_tool(tool, pairs, extra):
    # Batches keep each command line well within the system's limit.
    for start in range(0, len(pairs), 200):
        arguments = [tool] + extra
        for source, target in pairs[start:start + 200]:
            arguments += [source, target]
        subprocess.run(arguments, check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--min-pages", type=int, default=100)
    parser.add_argument("folders", nargs="+")
    options = parser.parse_args()

    pages = []
    for folder in options.folders:
        for root, _, names in os.walk(folder):
            pages += [os.path.join(root, name) for name in names if name.endswith(".html")]
    pages.sort()
    if len(pages) < options.min_pages:
        print("only %d pages under %s, at least %d needed (scripts/install-deps installs them)"
              % (len(pages), " ".join(options.folders), options.min_pages))
        return 1

    with tempfile.TemporaryDirectory(prefix="quorvin-render-") as scratch:
        def place(kind, k):
            return os.path.join(scratch, "%s-%d.html" % (kind, k))

        run_tool(options.tool, [(p, place("cleaned", k)) for k, p in enumerate(pages)], [])
        run_tool(options.tool, [(p, place("parts", k)) for k, p in enumerate(pages)],
                 ["--parts", "7"])
        run_tool(options.tool, [(p, place("lines", k)) for k, p in enumerate(pages)],
                 ["--lines"])
        run_tool(options.tool, [(place("cleaned", k), place("again", k))
                                for k in range(len(pages))], [])
        work = [(p, place("cleaned", k), place("parts", k), place("lines", k),
                 place("again", k)) for k, p in enumerate(pages)]
        with multiprocessing.Pool(min(8, os.cpu_count() or 1)) as pool:
            results = pool.map(compare_page, work, chunksize=4)

    failures = [(page, problem) for page, (problem, _) in zip(pages, results) if problem]
    removed = sum(counts["removed"] for _, counts in results)
    kept_texts = sum(counts["kept texts"] for _, counts in results)
    tokens = sum(counts["tokens"] for _, counts in results)
    for page, problem in failures[:20]:
        print("%s: %s" % (page, problem))
    print("%d pages, %d tokens, %d texts inside kept elements, %d bytes removed"
          % (len(pages), tokens, kept_texts, removed))
    if failures:
        print("%d of %d pages render differently" % (len(failures), len(pages)))
        return 1
    if removed <= 0 or kept_texts == 0:
        print("the corpus exercised nothing: no byte removed or no kept element")
        return 1
    print("%d passed, 0 failed" % len(pages))
    return 0


if __name__ == "__main__":
    sys.exit(main())
