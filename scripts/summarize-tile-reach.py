#!/usr/bin/env python3
"""Sums up the per-pair lines of measure_seamweld_reach (--pairs files).

For the pairs whose tiles truly overlap by the least overlap searched and
whose noise is no more than their overlap's grey spread, by noise level and by
photograph:
  - how many the match rules named (false alarms), how many accepted pairs lie
    more than 1 px from the truth, and the error of the accepted ones;
  - what the overlaps themselves allow: the share that no registration could
    place within the match limit (one deviation), and the share that mean
    squares on overlaps smoothed by 1-2 px could not; and, for each, how
    roughly placed the pairs are that a rule naming at most 1 % of them would
    have to accept, with the number of those pairs expected more than 1 px
    off (a Gaussian error of that deviation on the larger axis, either sign);
  - by exposure and shading (where the sweep varied them): the same, and the
    accepted pairs' mean signed error along their axis (negative: pulled
    together).

Usage: summarize-tile-reach.py [--limit 0.25] PAIRS-FILE...
"""
import math
import re
import sys

FIELD = re.compile(r'(\w+)=("[^"]*"|\S+)')


def number(text):
    try:
        return float(text)
    except ValueError:
        return float("nan")


def read(paths):
    pairs = []
    for path in paths:
        with open(path) as lines:
            for line in lines:
                # A reason the toolkit gave can run over several lines.
                if " eligible=" not in line:
                    continue
                pair = dict(FIELD.findall(line))
                pair["photo"] = line.split()[0].split(".")[0]
                pairs.append(pair)
    return pairs


def quantile(values, q):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(math.floor(q * (len(values) - 1) + 0.5)))]


def beyond_one_pixel(deviation):
    """Chance that an error of this deviation (pixels, per axis) passes 1 px."""
    return math.erfc(1.0 / deviation / math.sqrt(2.0)) if deviation > 0 else 0.0


def within(pairs):
    return [p for p in pairs if p["eligible"] == "1" and number(p["noise"]) <= number(p["spread"])]


def row(label, pairs, limit):
    right = within(pairs)
    named = sum(1 for p in right if p["named"] == "1")
    accepted = [number(p["error"]) for p in pairs if p["named"] == "0"]
    signed = [number(p.get("signed", "nan")) for p in pairs if p["named"] == "0"]
    signed = [v for v in signed if v == v]
    cells = [label, "%d of %d = %.2f %%" % (named, len(right), 100.0 * named / max(1, len(right))),
             "%+.3f" % (sum(signed) / len(signed)) if signed else "-",
             str(sum(1 for e in accepted if e > 1.0)),
             "%.3f / %.3f / %.3f" % (quantile(accepted, 0.5), quantile(accepted, 0.95),
                                     max(accepted) if accepted else float("nan"))]
    for key in ("attainable", "meanSquares"):
        reach = sorted(number(p[key]) for p in right)
        n = len(reach)
        if n == 0:
            cells += ["-", "-"]
            continue
        over = sum(1 for r in reach if r > limit)
        # Naming at most 1 % leaves the roughest accepted pair at this deviation.
        roughest = reach[n - 1 - int(0.01 * n)]
        expected = sum(beyond_one_pixel(r) for r in reach[: n - int(0.01 * n)])
        cells += ["%.2f %%" % (100.0 * over / n), "%.3f px, %.2f" % (roughest, expected)]
    return "| " + " | ".join(cells) + " |"


def main(argv):
    limit = 0.25
    if len(argv) > 2 and argv[1] == "--limit":
        limit = float(argv[2])
        argv = argv[2:]
    pairs = read(argv[1:])
    if not pairs:
        print("no pair lines read", file=sys.stderr)
        return 1
    print("| pairs | named, where noise <= spread | accepted: mean signed error along the axis (px) | accepted > 1 px off | accepted error: median / 95 %% / worst (px) "
          "| beyond %g px for any registration | naming <= 1 %%: roughest accepted, expected > 1 px off "
          "| beyond %g px for mean squares | naming <= 1 %%: roughest accepted, expected > 1 px off |" % (limit, limit))
    print("|---|---|---|---|---|---|---|---|---|")
    print(row("all", pairs, limit))
    for noise in sorted({p["noise"] for p in pairs}, key=number):
        print(row("noise " + noise, [p for p in pairs if p["noise"] == noise], limit))
    for photo in sorted({p["photo"] for p in pairs}):
        print(row(photo, [p for p in pairs if p["photo"] == photo], limit))
    lights = sorted({(p.get("exposure", "0"), p.get("shading", "0")) for p in pairs},
                    key=lambda k: (number(k[0]), number(k[1])))
    if len(lights) > 1:
        for exposure, shading in lights:
            print(row("exposure %s, shading %s" % (exposure, shading),
                      [p for p in pairs if p.get("exposure", "0") == exposure and p.get("shading", "0") == shading],
                      limit))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
