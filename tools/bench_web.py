#!/usr/bin/env python3
"""The web page benchmark: makes the page of the standard workload and of the
demo show, plays them in headless Chromium at 1920 x 1080 and prints
  - the PSNR of frames the page shows against the High quality render of the
    same frame (the turned and tilted test show too, when its maker is built),
  - the page's bytes against the demo show's 1080p MP4 (target: a third),
  - frames drawn a second while playing (target: 29) and the worst distance
    between the picture's time and the sound's,
  - the time to the first frame from a local folder (target: 1 s),
  - the export's processor seconds beside its wall time, and the load average.
    python3 tools/bench_web.py BUILD_DIR [WORK_DIR]"""

import os
import resource
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
import cdp  # noqa: E402

W, H = 1920, 1080


def run(args, env=None):
    return subprocess.run(args, capture_output=True, text=True, env=env, check=True)


def timed(args, env):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.time()
    run(args, env)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu, time.time() - start


def psnr(a, b):
    out = subprocess.run(["compare", "-metric", "PSNR", a, b, "null:"], capture_output=True,
                         text=True)
    text = out.stderr.strip()
    return float("inf") if text.startswith("inf") else float(text.split()[0])


def folder_bytes(folder):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(folder)
               for f in files)


def load():
    return "load average %.2f %.2f %.2f" % os.getloadavg()


def reference(render, show, frame, out, env, fps, extra=()):
    """Frame `frame` of the movie with the High quality filter, dissolves
    included, through an uncompressed AVI."""
    avi = out + ".avi"
    run([render, "movie", show, "-o", avi, "--codec", "raw", "--frames", "%d:%d" % (frame, frame + 1),
         "--size", "%dx%d" % (W, H), "--filter", "high", "--no-sound", "--no-fields",
         "--start", "00:00:00", "--hold", "00:00:00", "--fps", str(fps)] + list(extra), env)
    run(["ffmpeg", "-loglevel", "error", "-y", "-i", avi, "-frames:v", "1", out])
    os.remove(avi)
    for extra in (avi + ".frames",):
        if os.path.exists(extra):
            os.remove(extra)


def page_frames(browser, render, name, show, page, frames, fps, env, work, extra=()):
    url = "file://" + page + "/index.html"
    for frame in frames:
        browser.open("about:blank")
        browser.open("%s#t=%.5f" % (url, (frame + 0.5) / fps))
        browser.wait_for("document.documentElement.dataset.frame === '%d'" % frame, 120)
        browser.evaluate("document.getElementById('controls').style.display = 'none'")
        time.sleep(0.5)
        shot = "%s/%s-page%d.png" % (work, name, frame)
        browser.screenshot(shot)
        ref = "%s/%s-ref%d.png" % (work, name, frame)
        reference(render, show, frame, ref, env, fps, extra)
        print("  %-9s frame %4d: PSNR %6.2f dB" % (name, frame, psnr(shot, ref)), flush=True)


def playback(browser, page, seconds):
    url = "file://" + page + "/index.html"
    browser.open("about:blank")
    start = time.time()
    browser.open(url + "#t=0")
    browser.wait_for("document.documentElement.dataset.frame === '0'", 60)
    wall_first = time.time() - start
    first = browser.evaluate("document.documentElement.dataset.firstFrameMs")
    browser.open("about:blank")
    browser.open(url + "#t=0&play")
    browser.wait_for("document.documentElement.dataset.playing === '1'", 60)
    time.sleep(seconds)
    stats = browser.evaluate("JSON.stringify([document.documentElement.dataset.playFps,"
                             " document.documentElement.dataset.maxLagMs,"
                             " document.getElementById('sound').currentTime])")
    return first, wall_first, stats


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    work = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else tempfile.mkdtemp(
        prefix="tavisk-bench-web-")
    os.makedirs(work, exist_ok=True)
    render = os.path.join(build, "cli", "tavisk-render")
    if cdp.find_chromium() is None:
        print("bench_web: chromium is not installed; skipped")
        return 0
    os.makedirs(work + "/config", exist_ok=True)
    with open(work + "/config/Tavisk.ini", "w") as ini:
        ini.write("[Tavisk]\r\nAspectMode=5625\r\nFrameRate=3000\r\n")
    env = dict(os.environ, TAVISK_CONFIG_DIR=work + "/config")
    print("bench_web: " + load(), flush=True)

    # The standard workload: one 6000 x 4000 picture, 300 frames.
    pic = work + "/standard.jpg"
    if not os.path.exists(pic):
        lines = " ".join("line 0,%d 6000,%d" % (i, i + 300) for i in range(0, 4000, 40))
        run(["convert", "-size", "6000x4000", "gradient:#1d3b6b-#e8a86a",
             "-fill", "#ffe3a0", "-draw", "circle 4100,1500 4100,1100",
             "-fill", "#3a2f4a", "-draw", "polygon 0,3300 900,2800 1800,3100 3000,2600 4200,3000 "
             "5200,2700 6000,3000 6000,4000 0,4000",
             "-fill", "#1d1a2b", "-draw", "polygon 0,3800 1300,3400 2700,3700 3900,3450 5400,3800 "
             "6000,3600 6000,4000 0,4000",
             "-stroke", "#d8f0ff", "-strokewidth", "2", "-draw", lines, "-stroke", "none",
             "-fill", "#f4f1ea", "-draw", "rectangle 2400,1200 2600,2200",
             "-draw", "ellipse 3400,900 300,120 0,360",
             "-seed", "7", "-attenuate", "0.35", "+noise", "Gaussian",
             "-sampling-factor", "4:2:0", "-quality", "92", pic])
    standard = work + "/standard.vrx"
    run([render, "new", standard, pic, "--seconds", "10", "--dissolve", "0", "--from",
         "3000,2000,6000", "--to", "4000,1500,2000"], env)
    page = work + "/standard-page"
    cpu, wall = timed([render, "web", standard, "-o", page, "--force"], env)
    print("standard workload page: %.2f MB, export %.1f s processor, %.1f s wall (%s)"
          % (folder_bytes(page) / 1e6, cpu, wall, load()), flush=True)

    # The demo show with its music, and its 1080p MP4.
    demo = work + "/demo"
    if not os.path.exists(demo + "/demo.vrx"):
        run(["bash", os.path.join(ROOT, "tools", "make_demo.sh"), build, demo])
    demo_env = dict(os.environ, TAVISK_CONFIG_DIR=demo + "/config")
    mp4 = work + "/demo-1080p.mp4"
    run([render, "movie", demo + "/demo.vrx", "-o", mp4, "--sound", demo + "/music.m4a",
         "--size", "1920x1080", "--no-fields", "--fps", "29.97", "--quality", "80",
         "--set", "AspectMode=5625"], demo_env)
    demo_page = work + "/demo-page"
    cpu, wall = timed([render, "web", demo + "/demo.vrx", "-o", demo_page, "--force", "--sound",
                       demo + "/music.m4a", "--set", "AspectMode=5625"], demo_env)
    page_bytes, movie_bytes = folder_bytes(demo_page), os.path.getsize(mp4)
    print("demo page: %d bytes against the 1080p MP4's %d: %.2f of it (target at most 0.33);"
          " export %.1f s processor, %.1f s wall" % (page_bytes, movie_bytes,
                                                     page_bytes / movie_bytes, cpu, wall),
          flush=True)

    browser = cdp.Browser(W, H)
    try:
        print("frames against the High quality render at 1920 x 1080:")
        page_frames(browser, render, "standard", standard, page, [0, 75, 150, 225, 298], 30, env,
                    work)
        # The demo: inside the first and the second picture, and in the
        # dissolves (4 s pictures dissolving over 24 frames).
        page_frames(browser, render, "demo", demo + "/demo.vrx", demo_page,
                    [30, 112, 125, 250, 360], 29.97, demo_env, work, ["--set", "AspectMode=5625"])
        tilted_maker = os.path.join(build, "tests", "web", "web_test_show")
        if os.path.exists(tilted_maker):
            tests_pics = work + "/tilted"
            os.makedirs(tests_pics, exist_ok=True)
            run([tilted_maker, tests_pics + "/show.vrx", pic, demo + "/pictures/2-sea.bmp"])
            run([render, "web", tests_pics + "/show.vrx", "-o", tests_pics + "/page", "--force"],
                env)
            page_frames(browser, render, "tilted", tests_pics + "/show.vrx", tests_pics + "/page",
                        [30, 59, 70], 30, env, work)

        for name, folder, seconds in (("standard", page, 8), ("demo", demo_page, 10)):
            first, wall_first, stats = playback(browser, folder, seconds)
            print("%s playback at 1920 x 1080: first frame %s ms after opening (%.2f s to the"
                  " test's eye); [frames drawn a second, worst picture-sound distance ms,"
                  " sound time] = %s (%s)" % (name, first, wall_first, stats, load()), flush=True)
    finally:
        browser.close()
    print("bench_web: work in " + work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
