#!/usr/bin/env python3
"""Draws each fuzz target's coverage over its fuzzing time, from the table
`scripts/fuzz.sh nightly` writes (build/fuzz/nightly-coverage.csv: the
campaign's seconds, the target, the seconds given to it so far, its edges,
its runs so far), as an SVG of small charts, one per target, each with its
own scale of edges: a line that has gone flat is a target whose coverage
stopped growing.

    python3 tests/fuzz/coverage_chart.py build/fuzz/nightly-coverage.csv docs/fuzzing-coverage.svg

Plain Python, no libraries: the picture is a few lines and some text.
"""
import csv
import sys
from xml.sax.saxutils import escape

COLUMNS = 4
CELL_W, CELL_H = 250, 170
PAD_L, PAD_R, PAD_T, PAD_B = 52, 14, 30, 34


def read(path):
    series = {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            series.setdefault(row["target"], []).append(
                (int(row["target_seconds"]), int(row["edges"]), int(row["runs"])))
    return series


def nice_step(span, ticks=4):
    raw = max(span, 1) / ticks
    magnitude = 10 ** (len(str(int(raw))) - 1)
    for m in (1, 2, 5, 10):
        if raw <= m * magnitude:
            return m * magnitude
    return 10 * magnitude


def cell(target, points, x0, y0):
    out = []
    w, h = CELL_W - PAD_L - PAD_R, CELL_H - PAD_T - PAD_B
    t_max = max(p[0] for p in points) or 1
    e_min = min(p[1] for p in points)
    e_max = max(p[1] for p in points)
    step = nice_step(e_max - e_min)
    lo = (e_min // step) * step
    hi = max(lo + step, -(-e_max // step) * step)
    sx = lambda t: x0 + PAD_L + w * t / t_max
    sy = lambda e: y0 + PAD_T + h * (1 - (e - lo) / (hi - lo))
    gained = points[-1][1] - points[0][1]
    runs = points[-1][2]
    out.append(f'<text x="{x0 + PAD_L}" y="{y0 + 18}" class="title">{escape(target)}</text>')
    out.append(f'<text x="{x0 + CELL_W - PAD_R}" y="{y0 + 18}" class="note" text-anchor="end">'
               f'+{gained} edges, {runs / 1e6:.2f} M runs</text>')
    e = lo
    while e <= hi:
        y = sy(e)
        out.append(f'<line x1="{x0 + PAD_L}" x2="{x0 + PAD_L + w}" y1="{y:.1f}" y2="{y:.1f}" class="grid"/>')
        out.append(f'<text x="{x0 + PAD_L - 4}" y="{y + 4:.1f}" class="tick" text-anchor="end">{e}</text>')
        e += step
    for t in (0, t_max):
        out.append(f'<text x="{sx(t):.1f}" y="{y0 + PAD_T + h + 14}" class="tick" text-anchor="middle">{t} s</text>')
    path = []
    for i, (t, e, _) in enumerate(points):
        if i:  # coverage is known only at the ends of slices: a step
            path.append(f'L{sx(t):.1f},{sy(points[i - 1][1]):.1f}')
        path.append(f'{"M" if i == 0 else "L"}{sx(t):.1f},{sy(e):.1f}')
    out.append(f'<path d="{" ".join(path)}" class="line"/>')
    for t, e, _ in points:
        out.append(f'<circle cx="{sx(t):.1f}" cy="{sy(e):.1f}" r="2" class="dot"/>')
    return out


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: coverage_chart.py COVERAGE.csv OUT.svg")
    series = read(sys.argv[1])
    if not series:
        sys.exit(f"coverage_chart.py: no rows in {sys.argv[1]}")
    rows = -(-len(series) // COLUMNS)
    width, height = COLUMNS * CELL_W, rows * CELL_H + 40
    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
             f'viewBox="0 0 {width} {height}" font-family="Liberation Sans, Arial, sans-serif">',
             '<style>.title{font-size:13px;font-weight:bold}.note,.tick{font-size:10px;fill:#555}'
             '.grid{stroke:#ddd}.line{fill:none;stroke:#1f5fa8;stroke-width:1.5}.dot{fill:#1f5fa8}'
             '.caption{font-size:11px;fill:#333}</style>',
             f'<rect width="{width}" height="{height}" fill="white"/>']
    for i, (target, points) in enumerate(series.items()):
        parts += cell(target, points, (i % COLUMNS) * CELL_W, (i // COLUMNS) * CELL_H)
    parts.append(f'<text x="10" y="{height - 14}" class="caption">Edges covered by each target\'s corpus '
                 'against the seconds of the campaign given to it (all cores); each dot ends a slice.</text>')
    parts.append('</svg>')
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(parts) + "\n")


if __name__ == "__main__":
    main()
