#!/usr/bin/python3
"""Whole-command comparison of `pcx convert` with the peer PCX tools, and the
table of the in-process codec figures.

  compare.py commands --pcx PCX --gen GEN --work DIR [--reps N] [--size WxH]
                      [--kinds K,...] [--contents C,...] [--tools T,...]
  compare.py batch --pcx PCX --gen GEN --work DIR [--files N] [--jobs J,...]
                   [--procs P] [--reps N]
  compare.py codec RESULTS.json

`commands` makes the test images (PNM from the generator, PCX of each kind
from ppmtopcx, or with --pcx-from ours from our own command), runs every
tool on the same files, interleaved, several times, and prints median wall
time and peak resident memory per tool, with our speed relative to the
fastest peer that got the pixels right. Each tool's output is decoded to
RGB and compared with the source image before any timing, so a tool that is
wrong or cannot handle a kind shows as "wrong" or "n/a" instead of a time.

`batch` converts many small PCX files to PNG with our command at several
-j values, with mogrify in P processes at once and with Pillow in a pool of
P, checks every output's pixels, and prints files per second; with
--floor-tool, beside each -j the floor of as many threads reading every
input and writing files of our outputs' sizes into the one folder.

`codec` reads Google Benchmark's JSON output of pcx_codec_bench and prints
throughput beside memcpy of the same byte count.

Needs /usr/bin/python3 with PIL (used only to check pixels, never timed).
"""

import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

KINDS = ["rgb", "idx256", "gray", "idx16", "bitmap"]
CONTENTS = ["photo", "flat"]
TOOLS = ["ours", "netpbm", "ffmpeg", "pillow", "magick"]
# Not a peer: pcx_io_floor, which starts, reads the case's input and writes
# a new file of our output's size; the least any command doing this job
# spends on starting and on files.
FLOOR = "floor"

# The PNM each kind is written as by the generator.
PNM_EXT = {"rgb": "ppm", "idx256": "ppm", "idx16": "ppm", "gray": "pgm", "bitmap": "pbm"}
# ppmtopcx flags that make each kind of PCX file.
NETPBM_FLAGS = {"rgb": ["-24bit"], "idx256": ["-8bit"], "gray": ["-8bit"], "idx16": ["-planes", "4"],
                "bitmap": ["-planes", "1"]}
# Our command keeps the input's kind; a PPM with few colours must be asked
# for an indexed file.
OURS_SAVE_FLAGS = {"idx256": ["--mode", "indexed"], "idx16": ["--mode", "indexed"]}

PIL_OPEN = ("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
            "if im.mode == 'P': im = im.convert('RGB')\nim.save(sys.argv[2])\n")
PIL_SAVE = {
    "rgb": "im = im.convert('RGB')",
    "gray": "im = im.convert('L')",
    "bitmap": "im = im.convert('1')",
    "idx256": "im = im.convert('P', palette=Image.Palette.ADAPTIVE, colors=256)",
    "idx16": "im = im.convert('P', palette=Image.Palette.ADAPTIVE, colors=16)",
}
FFMPEG_SAVE = {
    "rgb": ["-pix_fmt", "rgb24"],
    "gray": ["-pix_fmt", "gray"],
    "bitmap": ["-pix_fmt", "monob"],
    # Exact palettes: ffmpeg's plain rgb24 -> pal8 is a fixed, lossy palette.
    "idx256": ["-vf", "split[a][b];[a]palettegen=max_colors=256:reserve_transparent=0:stats_mode=full[p];"
               "[b][p]paletteuse=dither=none", "-pix_fmt", "pal8"],
    "idx16": ["-vf", "split[a][b];[a]palettegen=max_colors=16:reserve_transparent=0:stats_mode=full[p];"
              "[b][p]paletteuse=dither=none", "-pix_fmt", "pal8"],
}
MAGICK_SAVE = {"rgb": ["-type", "TrueColor"], "idx256": ["-type", "Palette"], "idx16": ["-type", "Palette"]}

MAGICK = "/usr/bin/convert"  # the real ImageMagick, not a wrapper earlier in PATH

# The goals the tables are held to.
PEER_GOAL = 4        # x the fastest correct peer, every whole-command case
FLOOR_GOAL = 2       # x the I/O floor, every whole-command case
MEMORY_GOAL_MIB = 16  # peak resident memory, any size, both directions
MOGRIFY_GOAL = 1.5   # x mogrify's files per second in the batch, every output right
# The in-process goals (goal 2) are CODEC_GOALS, beside the codec table.


def open_command(tool, pcx, src, out):
    """argv and the file standard output goes to (or None), for PCX -> PPM."""
    if tool == "ours":
        return [pcx, "convert", "-q", src, out], None
    if tool == "netpbm":
        return ["pcxtoppm", src], out
    if tool == "ffmpeg":
        return ["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", src, "-frames:v", "1", "-c:v", "ppm",
                "-f", "image2", out], None
    if tool == "pillow":
        return ["/usr/bin/python3", "-c", PIL_OPEN, src, out], None
    if tool == "magick":
        return [MAGICK, src, out], None
    raise ValueError(tool)


def save_command(tool, kind, pcx, src, out):
    """argv and standard output file, for PNM -> PCX of the given kind."""
    if tool == "ours":
        return [pcx, "convert", "-q", src, out] + OURS_SAVE_FLAGS.get(kind, []), None
    if tool == "netpbm":
        return ["ppmtopcx"] + NETPBM_FLAGS[kind] + [src], out
    if tool == "ffmpeg":
        return (["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", src] + FFMPEG_SAVE[kind] +
                ["-frames:v", "1", "-c:v", "pcx", "-f", "image2", out]), None
    if tool == "pillow":
        code = ("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n" + PIL_SAVE[kind] +
                "\nim.save(sys.argv[2], format='PCX')\n")
        return ["/usr/bin/python3", "-c", code, src, out], None
    if tool == "magick":
        return [MAGICK, src] + MAGICK_SAVE.get(kind, []) + [out], None
    raise ValueError(tool)


def run(argv, stdout_path=None, peak_file=None):
    """Runs argv; returns (ok, seconds, peak RSS in KiB, stderr text).

    With peak_file, the command runs under /usr/bin/time -f %M, which writes
    its peak resident memory there (the ru_maxrss that Python's own wait4
    gives is inflated by the forked interpreter it was exec'd from)."""
    if peak_file:
        argv = ["/usr/bin/time", "-f", "%M", "-o", peak_file] + argv
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        proc = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
    except OSError as e:
        return False, 0.0, 0, str(e)
    finally:
        if stdout_path:
            out.close()
    peak = 0
    if peak_file:
        try:
            with open(peak_file) as f:
                peak = int(f.read().split()[-1])
        except (OSError, ValueError, IndexError):
            peak = 0
    return proc.returncode == 0, seconds, peak, proc.stderr.decode("utf-8", "replace").strip()


def pixel_digest(path):
    """md5 of the image's pixels as 8-bit RGB, or None when unreadable."""
    from PIL import Image
    try:
        with Image.open(path) as im:
            return hashlib.md5(im.convert("RGB").tobytes()).hexdigest()
    except Exception:
        return None


def pcx_digest(path, work):
    """The pixels of a PCX file as netpbm decodes it (independent of us)."""
    tmp = os.path.join(work, "check.ppm")
    ok, _, _, _ = run(["pcxtoppm", path], tmp)
    digest = pixel_digest(tmp) if ok else None
    if os.path.exists(tmp):
        os.remove(tmp)
    return digest


def pcx_kind(pcx, path):
    """'bits x planes' of a PCX file, from our own inspector."""
    try:
        out = subprocess.run([pcx, "info", "--json", path], capture_output=True, text=True, timeout=60).stdout
        info = json.loads(out.splitlines()[0])
        header = info.get("header", info)
        return "%sb%sp" % (header.get("bitsPerPixel", "?"), header.get("planeCount", "?"))
    except Exception:
        return "?"


def prepare(args, kinds, contents):
    """Writes the PNM sources and the ppmtopcx-made PCX files; returns the
    cases with their paths and reference digests."""
    os.makedirs(args.work, exist_ok=True)
    w, h = args.size.split("x")
    cases = []
    for kind in kinds:
        for content in contents:
            name = "%s-%s-%s" % (kind, content, args.size)
            pnm = os.path.join(args.work, name + "." + PNM_EXT[kind])
            maker = "ppmtopcx" if args.pcx_from == "netpbm" else "our command"
            pcxfile = os.path.join(args.work, name + (".pcx" if args.pcx_from == "netpbm" else ".ours.pcx"))
            if not os.path.exists(pnm):
                subprocess.run([args.gen, kind, content, w, h, pnm], check=True)
            if not os.path.exists(pcxfile):
                if args.pcx_from == "netpbm":
                    ok, _, _, err = run(["ppmtopcx"] + NETPBM_FLAGS[kind] + [pnm], pcxfile)
                else:
                    ok, _, _, err = run(save_command("ours", kind, args.pcx, pnm, pcxfile)[0])
                if not ok:
                    sys.exit("%s could not make %s: %s" % (maker, pcxfile, err))
            ref = pixel_digest(pnm)
            if pcx_digest(pcxfile, args.work) != ref:
                os.remove(pcxfile)
                sys.exit("%s made a PCX file that does not hold %s" % (maker, pnm))
            cases.append({"kind": kind, "content": content, "name": name, "pnm": pnm, "pcx": pcxfile,
                          "ref": ref, "pcx_bytes": os.path.getsize(pcxfile)})
    return cases


def measure(args, cases, tools):
    """Every (case, direction): a checked warm-up run per tool, then
    args.reps rounds with the tools interleaved."""
    results = []
    for case in cases:
        for direction in ("open", "save"):
            label = "%s/%s %s" % (case["kind"], case["content"], "pcx->pnm" if direction == "open" else "pnm->pcx")
            print("  %-28s" % label, end="", flush=True)
            entry = {"kind": case["kind"], "content": case["content"], "direction": direction, "tools": {}}
            commands = {}
            for tool in tools:
                if direction == "open":
                    out = os.path.join(args.work, "out-%s.%s" % (tool, PNM_EXT[case["kind"]]))
                    argv, stdout = open_command(tool, args.pcx, case["pcx"], out)
                else:
                    out = os.path.join(args.work, "out-%s.pcx" % tool)
                    argv, stdout = save_command(tool, case["kind"], args.pcx, case["pnm"], out)
                if os.path.exists(out):
                    os.remove(out)
                ok, _, _, err = run(argv, stdout)
                res = {"argv": argv}
                if not ok or not os.path.exists(out):
                    res["state"] = "n/a"
                    res["why"] = err.splitlines()[-1] if err else "failed"
                else:
                    got = pixel_digest(out) if direction == "open" else pcx_digest(out, args.work)
                    if got != case["ref"]:
                        res["state"] = "wrong"
                        res["why"] = "pixels differ from the source" if got else "output unreadable"
                    else:
                        res["state"] = "ok"
                        res["out_bytes"] = os.path.getsize(out)
                        if direction == "save":
                            res["pcx_kind"] = pcx_kind(args.pcx, out)
                        commands[tool] = (argv, stdout, out)
                entry["tools"][tool] = res
            if args.floor:
                ours = entry["tools"].get("ours", {})
                size = ours.get("out_bytes") or (os.path.getsize(case["pnm"]) if direction == "open" else case["pcx_bytes"])
                out = os.path.join(args.work, "out-floor")
                src = case["pcx"] if direction == "open" else case["pnm"]
                commands[FLOOR] = ([args.floor_tool, src, str(size), out], None, out)
                entry["tools"][FLOOR] = {"state": "ok", "out_bytes": size}
            times = {t: [] for t in commands}
            peaks = {t: [] for t in commands}
            for _ in range(args.reps):
                for tool, (argv, stdout, out) in commands.items():
                    # Every run writes a new file: replacing one costs more on
                    # some file systems (ext4 flushes a file renamed or
                    # truncated over another), which would time the disk.
                    if os.path.exists(out):
                        os.remove(out)
                    ok, seconds, peak, err = run(argv, stdout, os.path.join(args.work, "peak.txt"))
                    if not ok:
                        entry["tools"][tool]["state"] = "n/a"
                        entry["tools"][tool]["why"] = "failed on a repeat: " + err
                        continue
                    times[tool].append(seconds)
                    peaks[tool].append(peak)
                print(".", end="", flush=True)
            for tool in commands:
                res = entry["tools"][tool]
                if res["state"] == "ok" and times[tool]:
                    res["median_s"] = statistics.median(times[tool])
                    res["runs_s"] = times[tool]
                    res["peak_kib"] = max(peaks[tool])
            for tool, (_, _, out) in commands.items():
                if os.path.exists(out):
                    os.remove(out)
            print()
            results.append(entry)
    return results


def cell(res):
    if res is None:
        return "-"
    if res["state"] != "ok" or "median_s" not in res:
        return res["state"]
    return "%6.0f %5.1fM" % (res["median_s"] * 1000, res["peak_kib"] / 1024)


def print_table(results, tools, args):
    print()
    print("Whole command, %s, median of %d runs: wall ms and peak RSS (MiB)." % (args.size, args.reps))
    print("Goal 1: every case at least %gx the fastest correct peer and within %gx of its I/O floor;" %
          (PEER_GOAL, FLOOR_GOAL))
    print("goal 4: peak memory at most %d MiB in every case." % MEMORY_GOAL_MIB)
    print("speedup = fastest correct peer's median / ours; wrong = pixels differ from the source; "
          "n/a = the tool cannot do it.")
    if args.floor:
        print("floor = start a process, read the input, write a new file of our output's size (not a peer);")
        print("x floor = ours / floor.")
    for direction, title in (("open", "PCX -> PNM"), ("save", "PNM -> PCX")):
        print()
        print(title)
        shown = tools + ([FLOOR] if args.floor else [])
        header = "%-14s" % "case" + "".join("%15s" % t for t in shown) + "%10s%9s" % ("fastest", "speedup")
        if args.floor:
            header += "%9s" % "x floor"
        if direction == "save":
            header += "  ours-kind"
        print(header)
        print("-" * len(header))
        for entry in results:
            if entry["direction"] != direction:
                continue
            row = "%-14s" % ("%s/%s" % (entry["kind"], entry["content"]))
            row += "".join("%15s" % cell(entry["tools"].get(t)) for t in shown)
            peers = [(r["median_s"], t) for t, r in entry["tools"].items()
                     if t not in ("ours", FLOOR) and r["state"] == "ok" and "median_s" in r]
            ours = entry["tools"].get("ours", {})
            if peers:
                entry["best_peer_s"], entry["best_peer"] = min(peers)
            if peers and "median_s" in ours:
                entry["speedup"] = entry["best_peer_s"] / ours["median_s"]
                row += "%10s%8.2fx" % (entry["best_peer"], entry["speedup"])
            else:
                row += "%10s%9s" % ("-", "-")
            floor = entry["tools"].get(FLOOR, {})
            if args.floor:
                if "median_s" in floor and "median_s" in ours:
                    entry["over_floor"] = ours["median_s"] / floor["median_s"]
                    row += "%8.2fx" % entry["over_floor"]
                else:
                    row += "%9s" % "-"
            if direction == "save":
                row += "  " + ours.get("pcx_kind", "-")
            print(row)
    speed = [e for e in results if "speedup" in e]
    fast = [e for e in speed if e["speedup"] >= PEER_GOAL]
    peaks = [(e["tools"]["ours"]["peak_kib"], e) for e in results if "peak_kib" in e["tools"].get("ours", {})]
    print()
    near = [e for e in results if e.get("over_floor", 99) <= FLOOR_GOAL]
    floored = [e for e in results if "over_floor" in e]
    print("Goal 1: >= %gx the fastest peer in %d of %d cases; within %gx of the floor in %d of %d." % (
        PEER_GOAL, len(fast), len(speed), FLOOR_GOAL, len(near), len(floored)))
    print("Goal 4: peak memory <= %d MiB in %d of %d cases (largest %.1f MiB)." % (
        MEMORY_GOAL_MIB, sum(1 for k, _ in peaks if k <= MEMORY_GOAL_MIB * 1024), len(peaks),
        max([k for k, _ in peaks] or [0]) / 1024))
    print_misses(results, args)
    notes = []
    for entry in results:
        for tool, res in entry["tools"].items():
            if res["state"] != "ok":
                notes.append("  %s/%s %s %s: %s (%s)" % (entry["kind"], entry["content"], entry["direction"], tool,
                                                         res["state"], res.get("why", "")))
    if notes:
        print()
        print("Not timed:")
        print("\n".join(notes))


def print_misses(results, args):
    """Each case that misses goal 1, with what it would take and the floor
    measured beside it: when a quarter of the fastest peer's time is below
    the floor, no command that starts, reads and writes as ours must can
    reach it."""
    misses = []
    for e in results:
        ours = e["tools"].get("ours", {})
        if "median_s" not in ours:
            misses.append("  %s/%s %s: ours %s" % (e["kind"], e["content"], e["direction"], ours.get("state", "-")))
            continue
        floor_s = e["tools"].get(FLOOR, {}).get("median_s")
        short_peer = "speedup" in e and e["speedup"] < PEER_GOAL
        short_floor = "over_floor" in e and e["over_floor"] > FLOOR_GOAL
        if not (short_peer or short_floor):
            continue
        words = []
        if short_peer:
            need = e["best_peer_s"] / PEER_GOAL
            words.append("%gx %s needs <= %.0f ms" % (PEER_GOAL, e["best_peer"], need * 1000))
            if floor_s and need < floor_s:
                words.append("below the floor itself")
        if short_floor:
            words.append("%gx floor allows <= %.0f ms" % (FLOOR_GOAL, FLOOR_GOAL * floor_s * 1000))
        misses.append("  %-7s %-6s %-5s ours %4.0f ms, floor %s ms: %s" % (
            e["kind"], e["content"], e["direction"], ours["median_s"] * 1000,
            "%3.0f" % (floor_s * 1000) if floor_s else "  -", "; ".join(words)))
    print()
    if not misses:
        print("Every case meets goal 1.")
        return
    print("Cases that miss goal 1, beside their measured floor:")
    print("\n".join(misses))


def tool_arguments():
    """The options every comparison takes: our programs and the work folder."""
    p = argparse.ArgumentParser(add_help=False)
    p.add_argument("--pcx", required=True, help="our pcx command")
    p.add_argument("--gen", required=True, help="pcx_bench_image")
    p.add_argument("--work", required=True, help="folder for the inputs and outputs")
    return p


def commands_main(argv):
    p = argparse.ArgumentParser(prog="compare.py commands", parents=[tool_arguments()])
    p.add_argument("--reps", type=int, default=5)
    p.add_argument("--size", default="4000x3000")
    p.add_argument("--kinds", default=",".join(KINDS))
    p.add_argument("--contents", default=",".join(CONTENTS))
    p.add_argument("--tools", default=",".join(TOOLS))
    p.add_argument("--pcx-from", choices=["netpbm", "ours"], default="netpbm",
                   help="who makes the PCX files that are opened (ppmtopcx, or our command)")
    p.add_argument("--floor-tool", help="pcx_io_floor (without it, no floor column)")
    p.add_argument("--json", help="write every figure here")
    args = p.parse_args(argv)
    args.floor = bool(args.floor_tool)
    kinds = [k for k in args.kinds.split(",") if k]
    contents = [c for c in args.contents.split(",") if c]
    tools = [t for t in args.tools.split(",") if t]
    for k in kinds:
        if k not in KINDS:
            sys.exit("unknown kind %s (use %s)" % (k, ",".join(KINDS)))
    for t in tools:
        if t not in TOOLS:
            sys.exit("unknown tool %s (use %s)" % (t, ",".join(TOOLS)))
    print("Preparing inputs in %s ..." % args.work, flush=True)
    cases = prepare(args, kinds, contents)
    print("Running (one checked warm-up, then %d interleaved rounds) ..." % args.reps, flush=True)
    results = measure(args, cases, tools)
    print_table(results, tools, args)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"size": args.size, "reps": args.reps, "cases": cases, "results": results}, f, indent=1)


# ------------------------------------------------------------ batch

MOGRIFY = "/usr/bin/mogrify"
PIL_POOL = ("import os, sys\nfrom multiprocessing import Pool\nfrom PIL import Image\n"
            "def one(a):\n    Image.open(a[0]).save(a[1])\n"
            "if __name__ == '__main__':\n    out, files = sys.argv[1], sys.argv[3:]\n"
            "    with Pool(int(sys.argv[2])) as pool:\n"
            "        pool.map(one, [(f, os.path.join(out, os.path.splitext(os.path.basename(f))[0] + '.png'))"
            " for f in files], chunksize=8)\n")


def prepare_batch(args):
    """args.files small PCX files of every kind, made by ppmtopcx, and the
    pixel digest of each one's source."""
    folder = os.path.join(args.work, "batch-%d" % args.files)
    os.makedirs(folder, exist_ok=True)
    files, refs = [], {}
    refs_path = os.path.join(folder, "refs.json")
    if os.path.exists(refs_path):
        with open(refs_path) as f:
            refs = json.load(f)
    for i in range(args.files):
        kind, content = KINDS[i % len(KINDS)], CONTENTS[(i // len(KINDS)) % len(CONTENTS)]
        w, h = 16 + (i * 37) % 300, 16 + (i * 53) % 220
        name = "f%04d-%s-%s" % (i, kind, content)
        pcxfile = os.path.join(folder, name + ".pcx")
        if name not in refs or not os.path.exists(pcxfile):
            pnm = os.path.join(folder, "src." + PNM_EXT[kind])
            subprocess.run([args.gen, kind, content, str(w), str(h), pnm], check=True)
            ok, _, _, err = run(["ppmtopcx"] + NETPBM_FLAGS[kind] + [pnm], pcxfile)
            if not ok:
                sys.exit("ppmtopcx could not make %s: %s" % (pcxfile, err))
            refs[name] = pixel_digest(pnm)
            os.remove(pnm)
        files.append(pcxfile)
    with open(refs_path, "w") as f:
        json.dump(refs, f)
    return files, refs


def check_batch(out, files, refs):
    """How many outputs are missing or differ from their source."""
    bad = 0
    for path in files:
        name = os.path.splitext(os.path.basename(path))[0]
        png = os.path.join(out, name + ".png")
        if not os.path.exists(png) or pixel_digest(png) != refs[name]:
            bad += 1
    return bad


def run_parallel(argvs):
    """Runs the commands at once; (all ok, wall seconds)."""
    start = time.perf_counter()
    procs = [subprocess.Popen(a, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
             for a in argvs]
    ok = all(p.wait() == 0 for p in procs)
    return ok, time.perf_counter() - start


def batch_main(argv):
    p = argparse.ArgumentParser(prog="compare.py batch", parents=[tool_arguments()])
    p.add_argument("--files", type=int, default=1008)
    p.add_argument("--jobs", default="1,2,4,8,%d" % os.cpu_count(), help="our -j values")
    p.add_argument("--procs", type=int, default=os.cpu_count(), help="mogrify processes, Pillow pool size")
    p.add_argument("--reps", type=int, default=3)
    p.add_argument("--floor-tool", help="pcx_io_floor (without it, no floor columns)")
    p.add_argument("--json", help="write every figure here")
    args = p.parse_args(argv)
    print("Preparing %d small PCX files (ppmtopcx, every kind, 16..315 x 16..235) ..." % args.files, flush=True)
    files, refs = prepare_batch(args)
    out = os.path.join(args.work, "batch-out")
    chunks = lambda n: [files[i::n] for i in range(n)]
    jobs = [int(x) for x in args.jobs.split(",") if x]
    listing = os.path.join(args.work, "batch-floor.txt")
    runs = []
    for j in jobs:
        runs.append(("ours -j %d" % j, [[args.pcx, "convert", "-q", "-o", out, "--to", "png", "-j", str(j)] + files]))
    if args.floor_tool:
        for j in jobs:
            runs.append(("floor -j %d" % j, [[args.floor_tool, "--batch", str(j), out, listing]]))
    if os.path.exists(MOGRIFY):
        runs.append(("mogrify x %d" % args.procs,
                     [[MOGRIFY, "-path", out, "-format", "png"] + c for c in chunks(args.procs)]))
    runs.append(("pillow pool %d" % args.procs, [["/usr/bin/python3", "-c", PIL_POOL, out, str(args.procs)] + files]))
    results = {}
    for label, argvs in runs:
        print("  %-18s" % label, end="", flush=True)
        times = []
        bad = None
        for rep in range(args.reps + 1):
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            ok, seconds = run_parallel(argvs)
            if rep == 0 and label.startswith("floor"):
                bad = 0 if ok else len(files)
            elif rep == 0:
                # A warm-up round whose every output is checked.
                bad = check_batch(out, files, refs)
                if label.startswith("ours") and not os.path.exists(listing):
                    # The floor writes files of our outputs' sizes.
                    with open(listing, "w") as f:
                        for path in files:
                            name = os.path.splitext(os.path.basename(path))[0] + ".png"
                            png = os.path.join(out, name)
                            f.write("%s %d %s\n" % (path, os.path.getsize(png) if os.path.exists(png) else 0, name))
            else:
                times.append(seconds)
            print(".", end="", flush=True)
        print()
        results[label] = {"label": label, "median_s": statistics.median(times), "runs_s": times, "bad": bad,
                          "files_per_s": args.files / statistics.median(times)}
    shutil.rmtree(out, ignore_errors=True)
    if os.path.exists(listing):
        os.remove(listing)

    print()
    print("Batch of %d small PCX files to PNG in one folder, median of %d runs (after a checked warm-up)." %
          (args.files, args.reps))
    print("Goal 3: >= %gx mogrify's files/s (%d processes) with every output right; -j N close to linear up to"
          " the core count (%d)." % (MOGRIFY_GOAL, args.procs, os.cpu_count()))
    print("bad = outputs missing or with pixels other than the source's; x -j 1 = files/s over -j 1's.")
    if args.floor_tool:
        print("floor = as many threads read every input and write a new file of our output's size into one "
              "folder (not a peer);")
        print("x floor = ours' time / the floor's at the same -j.")
    header = "%-18s %10s %10s %6s %9s" % ("", "wall s", "files/s", "bad", "x -j 1")
    if args.floor_tool:
        header += " %13s %9s %9s" % ("floor files/s", "x -j 1", "x floor")
    print(header)
    print("-" * len(header))
    one = results.get("ours -j 1")
    floor_one = results.get("floor -j 1")
    for label, r in results.items():
        if label.startswith("floor"):
            continue
        row = "%-18s %10.3f %10.0f %6d" % (label, r["median_s"], r["files_per_s"], r["bad"])
        if label.startswith("ours -j "):
            row += " %8.2fx" % (r["files_per_s"] / one["files_per_s"]) if one else " %9s" % "-"
            floor = results.get("floor" + label[len("ours"):])
            if floor:
                r["over_floor"] = r["median_s"] / floor["median_s"]
                row += " %13.0f %8.2fx %8.2fx" % (floor["files_per_s"], floor["files_per_s"] / floor_one["files_per_s"]
                                                  if floor_one else 0, r["over_floor"])
        print(row)
    ours = [r for label, r in results.items() if label.startswith("ours") and r["bad"] == 0]
    mog = next((r for label, r in results.items() if label.startswith("mogrify")), None)
    print()
    if ours and mog:
        best = max(ours, key=lambda r: r["files_per_s"])
        ratio = best["files_per_s"] / mog["files_per_s"]
        print("Goal 3, speed: %s at %.2fx mogrify (%s; mogrify got %d wrong or missing)." % (
            best["label"], ratio, "met" if ratio >= MOGRIFY_GOAL else "not met", mog["bad"]))
    widest = max(jobs)
    if one and "ours -j %d" % widest in results:
        top = results["ours -j %d" % widest]
        line = "Goal 3, scaling: -j %d is %.2fx -j 1" % (widest, top["files_per_s"] / one["files_per_s"])
        if floor_one and "floor -j %d" % widest in results:
            f = results["floor -j %d" % widest]
            line += "; the floor's own -j %d is %.2fx its -j 1 (%.0f files/s: the folder's file system work)" % (
                widest, f["files_per_s"] / floor_one["files_per_s"], f["files_per_s"])
        print(line + ".")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"files": args.files, "reps": args.reps, "results": list(results.values())}, f, indent=1)


# In-process goals in GB/s of pixel bytes: 24-bit photo-like data both ways,
# and every kind of flat image both ways.
CODEC_GOALS = {("read", "rgb", "photo"): 2.0, ("save", "rgb", "photo"): 1.5}
CODEC_FLAT_GOAL = 4.0


def codec_goal(name):
    parts = name.split("/")
    if len(parts) < 3:
        return None
    if parts[2] == "flat":
        return CODEC_FLAT_GOAL
    return CODEC_GOALS.get(tuple(parts[:3]))


def milliseconds(b):
    return b["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1, "s": 1e3}[b.get("time_unit", "ns")]


def codec_main(argv):
    p = argparse.ArgumentParser(prog="compare.py codec")
    p.add_argument("results", help="pcx_codec_bench --benchmark_out=FILE --benchmark_out_format=json")
    args = p.parse_args(argv)
    with open(args.results) as f:
        data = json.load(f)
    # With --benchmark_repetitions the medians stand for each benchmark.
    rows = [b for b in data["benchmarks"] if b.get("aggregate_name") == "median"]
    if not rows:
        rows = [b for b in data["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
    memcpy = {}
    floors = {}  # case name: ms
    for b in rows:
        b["name"] = b.get("run_name", b["name"])
        if b["name"].startswith("memcpy/") and "bytes_per_second" in b:
            memcpy[int(b["pixel_bytes"])] = b["bytes_per_second"]
        if b["name"].startswith("floor/") and not b.get("error_occurred"):
            floors[b["name"][len("floor/"):]] = milliseconds(b)
    print()
    print("In process, through main_entry (file and rows in memory): pixel bytes per second.")
    print("x memcpy = our throughput / memcpy of the same bytes; target (GB/s): rgb photo read >= %g, "
          "save >= %g (estimate + write); flat images >= %g both ways." % (CODEC_GOALS[("read", "rgb", "photo")],
                                                                          CODEC_GOALS[("save", "rgb", "photo")],
                                                                          CODEC_FLAT_GOAL))
    print("floor = the copies the host interface asks for, with no coding: a read's file into the I/O buffer and "
          "rows to the host, a save's rows to the module once per pass and the file out of the I/O buffer.")
    header = "%-32s %10s %10s %12s %10s %9s %9s %8s %7s" % ("benchmark", "ms", "GB/s", "memcpy GB/s", "x memcpy",
                                                            "pcx MB", "floor ms", "x floor", "goal 2")
    print(header)
    print("-" * len(header))
    for b in rows:
        if b["name"].startswith(("memcpy/", "floor/")):
            continue
        if b.get("error_occurred"):
            print("%-32s  failed: %s" % (b["name"], b.get("error_message", "")))
            continue
        gbs = b["bytes_per_second"] / 1e9
        base = memcpy.get(int(b["pixel_bytes"]))
        ms = milliseconds(b)
        floor = floors.get(b["name"])
        goal = codec_goal(b["name"])
        target = "" if goal is None else ("ok" if gbs >= goal else "below")
        print("%-32s %10.2f %10.2f %12s %10s %9.2f %9s %8s %7s" % (
            b["name"], ms, gbs, "%.2f" % (base / 1e9) if base else "-", "%.3f" % (gbs * 1e9 / base) if base else "-",
            b.get("pcx_bytes", 0) / 1e6, "%.2f" % floor if floor else "-", "%.2f" % (ms / floor) if floor else "-",
            target))


def main():
    mains = {"commands": commands_main, "batch": batch_main, "codec": codec_main}
    if len(sys.argv) < 2 or sys.argv[1] not in mains:
        sys.exit(__doc__)
    mains[sys.argv[1]](sys.argv[2:])


if __name__ == "__main__":
    main()
