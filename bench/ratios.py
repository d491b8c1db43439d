#!/usr/bin/env python3
"""Ratio tables from Google Benchmark JSON results of bench/bench.cpp.

Usage: python3 bench/ratios.py RESULTS.json [RESULTS.json ...]

Each file is one run of one benchmark binary; ratios are only formed between
cases of the same run, so machine noise that shifts a whole run cancels. Times
are the medians of the repetitions (CPU time). Prints Markdown tables.
Exit status 0; 3 when a file holds no usable result.
"""
import json
import sys

# Our RGB565 strips against libjpeg-turbo's fastest RGB565 decode, by scale.
TARGETS = {1: 0.75, 2: 0.8, 4: 0.8, 8: 0.6}
TARGET_IMAGES = {"tulips": 1.0, "photo640_444": 1.0, "photo640_422": 1.0, "photo640_440": 1.0,
                 "photo640_gray": 1.0, "photo1920": 1.1}  # the large photo gets 10% slack
SCALAR_TARGET_FULL = 2.0
SCALE_NAME = {1: "1/1", 2: "1/2", 4: "1/4", 8: "1/8"}


def load(path):
    with open(path) as f:
        try:
            doc = json.load(f)
        except json.JSONDecodeError:  # a run whose filter matched nothing
            doc = {}
    medians, errors = {}, {}
    for b in doc.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        if b.get("error_occurred"):
            errors[name] = b.get("error_message", "error")
            continue
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        if b.get("run_type") == "iteration" and name in medians:
            continue  # a single run without aggregates: take the first
        unit = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b.get("time_unit", "ns")]
        medians[name] = b["cpu_time"] * unit
    libs = sorted({n.split("/")[0] for n in list(medians) + list(errors)})
    reps = None
    for b in doc.get("benchmarks", []):
        if "repetitions" in b:
            reps = b["repetitions"]
            break
    return medians, errors, libs, reps


def split(name):
    lib, out, image, scale = name.split("/")
    return lib, out, image, int(scale)


def fmt_us(v):
    return "%.0f" % v if v >= 100 else "%.1f" % v


def table(title, rows, header):
    print("\n### " + title + "\n")
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for r in rows:
        print("| " + " | ".join(r[:len(header)]) + " |")


def ratio_rows(med, err, ours, peer, images, scales, target=None):
    rows = []
    for image in images:
        for s in scales:
            a = "%s/%s/%d" % (ours, image, s)
            b = "%s/%s/%d" % (peer, image, s)
            if a not in med and a not in err:
                continue
            if b not in med:
                continue
            if a in err:
                rows.append([image, SCALE_NAME[s], "error: " + err[a], fmt_us(med[b]), "-", "", ""])
                continue
            r = med[a] / med[b]
            row = [image, SCALE_NAME[s], fmt_us(med[a]), fmt_us(med[b]), "%.2f" % r]
            if target:
                t = target(image, s)
                if t is None:
                    row += ["", ""]
                else:
                    row += ["<= %.2f" % t, "ok" if r <= t else "MISS"]
            rows.append(row)
    return rows


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    status = 0
    for path in argv[1:]:
        med, err, libs, reps = load(path)
        ours_libs = [l for l in libs if l.startswith("veldrix")]
        if not med or not ours_libs:
            print("%s: no results" % path)
            status = 3
            continue
        names = list(med) + list(err)
        order = ["tulips", "photo640_444", "photo640_422", "photo640_440", "photo640_gray", "photo1920"]
        found = {split(n)[2] for n in names}
        images = [i for i in order if i in found] + sorted(found - set(order))
        scales = sorted({split(n)[3] for n in names})
        print("\n## %s (%s, medians of %s repetitions, CPU time in us)"
              % (path, ", ".join(libs), reps if reps else 1))
        for ours in ours_libs:
            scalar = "scalar" in ours

            def target(image, s, scalar=scalar):
                if image not in TARGET_IMAGES:
                    return None
                if scalar:
                    return SCALAR_TARGET_FULL * TARGET_IMAGES[image] if s == 1 else None
                return TARGETS[s] * TARGET_IMAGES[image]

            hdr = ["image", "scale", ours + " us", "peer us", "ratio", "target", ""]
            rows = ratio_rows(med, err, ours + "/rgb565", "libjpeg-turbo/rgb565", images, scales, target)
            if rows:
                table("%s RGB565 strips / libjpeg-turbo RGB565 (fast)" % ours, rows, hdr)
            rows = ratio_rows(med, err, ours + "/rgb565_fb", "libjpeg-turbo/rgb565", images, scales)
            if rows:
                table("%s RGB565 framebuffer / libjpeg-turbo RGB565 (fast)" % ours, rows, hdr[:5])
            rows = ratio_rows(med, err, ours + "/rgb32", "libjpeg-turbo/rgbx", images, scales)
            if rows:
                table("%s RGB32 / libjpeg-turbo RGBX (fast)" % ours, rows, hdr[:5])
            rows = ratio_rows(med, err, ours + "/gray8", "libjpeg-turbo/gray", images, scales)
            if rows:
                table("%s GRAY8 / libjpeg-turbo greyscale (fast)" % ours, rows, hdr[:5])
            rows = ratio_rows(med, err, ours + "/rgb32", "stb_image/rgba", images, [1])
            if rows:
                table("%s RGB32 / stb_image RGBA, full size" % ours, rows, hdr[:5])
            # turned output against the plain decode through the same call
            for turned, plain, what in (("rgb565_rot90", "rgb565_turn0", "RGB565 strips turned 90 degrees"),
                                        ("rgb565_rot180", "rgb565_turn0", "RGB565 strips turned 180 degrees"),
                                        ("rgb565_fb_rot90", "rgb565_fb", "RGB565 framebuffer turned 90 degrees")):
                rows = ratio_rows(med, err, ours + "/" + turned, ours + "/" + plain, images, scales)
                if rows:
                    table("%s %s / not turned" % (ours, what), rows, ["image", "scale", "turned us", "plain us", "ratio"])
        misses = [n for n in err]
        if misses:
            print("\nErrors: " + "; ".join("%s: %s" % (n, err[n]) for n in sorted(misses)))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
