#!/usr/bin/env python3
"""The web page played in headless Chromium: frames against the High quality
renders of the same frames (a turned and tilted camera and a dissolve
included), the controls, the sound's offset and the pictures following the
sound's clock, and the command line's refusal to write over a folder.

    page_test.py TAVISK_RENDER WEB_TEST_SHOW
Exits 77 (skipped) when Chromium is not installed."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402

WIDTH, HEIGHT, FPS = 960, 540, 30
MIN_PSNR = 35.0
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def psnr(a, b):
    out = run(["compare", "-metric", "PSNR", a, b, "null:"])
    text = out.stderr.strip()
    return float("inf") if text.startswith("inf") else float(text.split()[0])


def draw_pictures(work):
    lines = " ".join("line 0,%d 1500,%d" % (i, i + 75) for i in range(0, 1000, 10))
    run(["convert", "-size", "1500x1000", "gradient:#1d3b6b-#e8a86a",
         "-fill", "#ffe3a0", "-draw", "circle 1025,375 1025,275",
         "-fill", "#3a2f4a", "-draw",
         "polygon 0,825 225,700 450,775 750,650 1050,750 1300,675 1500,750 1500,1000 0,1000",
         "-stroke", "#d8f0ff", "-strokewidth", "1", "-draw", lines, "-stroke", "none",
         "-fill", "#f4f1ea", "-draw", "rectangle 600,300 650,550",
         "-seed", "7", "-attenuate", "0.35", "+noise", "Gaussian",
         "-sampling-factor", "4:2:0", "-quality", "92", work + "/a.jpg"], check=True)
    run(["convert", "-size", "1500x1000", "gradient:#9fd3f2-#0b3d6b",
         "-fill", "#f4f1ea", "-draw", "polygon 720,520 720,300 860,520",
         "-fill", "#5a3a22", "-draw", "polygon 640,530 900,530 860,570 680,570",
         "-stroke", "#d8f0ff", "-strokewidth", "3", "-fill", "none",
         "-draw", "path 'M 0,680 Q 200,650 400,680 T 800,680 T 1200,680 T 1600,680'",
         "-seed", "23", "-attenuate", "0.3", "+noise", "Gaussian",
         "-quality", "92", work + "/b.jpg"], check=True)


def reference(render, work, show, frame, env, size=(WIDTH, HEIGHT)):
    """The frame as the movie renders it with the High quality filter,
    through an uncompressed AVI (a still has no dissolve)."""
    avi = "%s/ref%d.avi" % (work, frame)
    png = "%s/ref%d.png" % (work, frame)
    run([render, "movie", show, "-o", avi, "--codec", "raw", "--frames", "%d:%d" % (frame, frame + 1),
         "--size", "%dx%d" % size, "--filter", "high", "--no-sound", "--no-fields",
         "--start", "00:00:00", "--hold", "00:00:00", "--fps", str(FPS)], env=env, check=True)
    run(["ffmpeg", "-loglevel", "error", "-y", "-i", avi, "-frames:v", "1", png], check=True)
    return png


def first_loud_second(path):
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", path, "-f", "s16le", "-ac", "1",
                          "-ar", "48000", "-"], capture_output=True, check=True).stdout
    samples = struct.unpack("<%dh" % (len(raw) // 2), raw[: len(raw) // 2 * 2])
    for i, s in enumerate(samples):
        if abs(s) > 8000:
            return i / 48000.0, len(samples) / 48000.0
    return None, len(samples) / 48000.0


def wait_frame(browser, frame, timeout=60):
    browser.wait_for("document.documentElement.dataset.frame === '%d'" % frame, timeout)


def frame_psnr(browser, render, work, page, show, frame, env, size=(WIDTH, HEIGHT)):
    """Opens the page paused on `frame`, the controls hidden, and gives the
    PSNR of its screenshot against the High quality render of the frame."""
    browser.open("about:blank")
    browser.open("file://%s/index.html#t=%.4f" % (page, (frame + 0.5) / FPS))
    wait_frame(browser, frame)
    browser.evaluate("document.getElementById('controls').style.display = 'none'")
    time.sleep(0.5)
    shot = "%s/%s%d.png" % (work, os.path.basename(page), frame)
    browser.screenshot(shot)
    return psnr(shot, reference(render, work, show, frame, env, size))


def data(browser, name):
    return browser.evaluate("document.documentElement.dataset.%s" % name)


def main():
    render, make_show = sys.argv[1], sys.argv[2]
    if cdp.find_chromium() is None:
        print("SKIP: chromium is not installed (./tavisk.sh build installs it)")
        return 77
    work = tempfile.mkdtemp(prefix="tavisk-web-")
    # 16:9 frames at 30 frames/s.
    env = dict(os.environ, TAVISK_CONFIG_DIR=work + "/config")
    os.makedirs(work + "/config")
    with open(work + "/config/Tavisk.ini", "w") as ini:
        ini.write("[Tavisk]\r\nAspectMode=5625\r\nFrameRate=3000\r\n")
    browser = None
    try:
        draw_pictures(work)
        run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
             "aevalsrc='if(gte(t,1)*lt(t,1.3),0.8*sin(2*PI*880*t),0)':s=48000:d=5",
             work + "/sound.wav"], check=True)
        show = work + "/show.vrx"
        run([make_show, show, work + "/a.jpg", work + "/b.jpg", work + "/sound.wav"], check=True)
        page = work + "/page"
        made = run([render, "web", show, "-o", page, "--max-size", "%dx%d" % (WIDTH, HEIGHT)],
                   env=env)
        check(made.returncode == 0, "web makes the page: " + made.stderr.strip())
        stamp = os.stat(page + "/show.js").st_mtime_ns
        again = run([render, "web", show, "-o", page], env=env)
        check(again.returncode == 1 and "exists" in again.stderr
              and os.stat(page + "/show.js").st_mtime_ns == stamp,
              "an existing page is not overwritten without --force")
        check(not [n for n in os.listdir(work) if n.startswith(".page")],
              "no temporary folder is left beside the page")

        # The sound: the movie's offset rule (the track from its start under
        # frame 0), as long as the show, in both formats.
        for name in ("sound.webm", "sound.m4a"):
            loud, length = first_loud_second(page + "/" + name)
            check(loud is not None and abs(loud - 1.0) <= 1.0 / FPS,
                  "%s: the beep at 1 s of the track sounds at %s s" % (name, loud))
            check(abs(length - 120.0 / FPS) <= 0.1, "%s lasts the show's 4 s (%.3f)" % (name, length))

        browser = cdp.Browser(WIDTH, HEIGHT)
        url = "file://" + page + "/index.html"

        # Frames: the straight move, the turned and tilted close-up, the
        # dissolve, the second picture turned.
        for frame in (10, 59, 64, 72, 100):
            value = frame_psnr(browser, render, work, page, show, frame, env)
            check(value >= MIN_PSNR, "frame %d: PSNR %.2f dB against the render" % (frame, value))
        check(data(browser, "renderer") == "webgl2", "drawn with WebGL 2")

        # Canvas 2D where WebGL is missing: the same frame, less exactly.
        browser.open("about:blank")
        browser.open("%s#t=%.4f&canvas2d" % (url, (100 + 0.5) / FPS))
        wait_frame(browser, 100)
        browser.evaluate("document.getElementById('controls').style.display = 'none'")
        time.sleep(0.5)
        browser.screenshot(work + "/canvas.png")
        value = psnr(work + "/canvas.png", work + "/ref100.png")
        check(data(browser, "renderer") == "canvas2d" and value >= 25,
              "Canvas 2D fallback draws frame 100 (PSNR %.2f dB)" % value)

        # Controls.
        browser.open("about:blank")
        browser.open(url + "#t=1")
        wait_frame(browser, 30)
        check(data(browser, "playing") == "0", "#t=1 opens paused on frame 30")
        browser.key(" ", "Space", 32, " ")
        time.sleep(1.0)
        frame = int(data(browser, "frame"))
        check(data(browser, "playing") == "1" and frame > 35, "space plays (frame %d)" % frame)
        browser.key(" ", "Space", 32, " ")
        time.sleep(0.2)
        paused_at = int(data(browser, "frame"))
        time.sleep(0.5)
        check(data(browser, "playing") == "0" and int(data(browser, "frame")) == paused_at,
              "space again pauses")
        browser.key("ArrowLeft", "ArrowLeft", 37)
        wait_frame(browser, 0, 10)
        browser.key("ArrowRight", "ArrowRight", 39)
        wait_frame(browser, 119, 10)
        check(True, "arrows step 5 s back and forward, within the show")
        browser.evaluate("(() => { const s = document.getElementById('seek'); s.value = '45';"
                         " s.dispatchEvent(new Event('input')); })()")
        wait_frame(browser, 45, 10)
        check(browser.evaluate("document.getElementById('clock').textContent") == "0:01 / 0:04",
              "the seek bar moves to its frame and the clock follows")
        browser.key("f", "KeyF", 70, "f")
        check(bool(browser.wait_for("document.fullscreenElement !== null", 10)), "F: full screen")
        browser.key("f", "KeyF", 70, "f")
        browser.wait_for("document.fullscreenElement === null", 10)
        # Fits the window and the pixel ratio.
        browser.call("Emulation.setDeviceMetricsOverride", width=640, height=480,
                     deviceScaleFactor=2, mobile=False)
        size = browser.wait_for("(() => { const c = document.getElementById('screen');"
                                " return c.width === 1280 && c.height === 960 ? 'ok' : ''; })()")
        check(size == "ok", "the canvas follows the window at the pixel ratio")
        browser.call("Emulation.setDeviceMetricsOverride", width=WIDTH, height=HEIGHT,
                     deviceScaleFactor=1, mobile=False)

        # A picture whose first second needs far fewer pixels than its close
        # end comes in two steps: its first view, enough for the opening
        # frame, then the whole picture.
        zoom = work + "/zoom.vrx"
        run([render, "new", zoom, work + "/b.jpg", "--seconds", "8", "--from", "750,500,1500",
             "--to", "780,540,300"], env=env, check=True)
        small = (320, 180)
        run([render, "web", zoom, "-o", work + "/zoom", "--max-size", "%dx%d" % small], env=env,
            check=True)
        check(os.path.exists(work + "/zoom/pictures/0-first.js"), "a first view is written")
        browser.call("Emulation.setDeviceMetricsOverride", width=small[0], height=small[1],
                     deviceScaleFactor=1, mobile=False)
        value = frame_psnr(browser, render, work, work + "/zoom", zoom, 0, env, small)
        drawn_from = data(browser, "firstFrameFrom")
        check(drawn_from == "0f" and value >= MIN_PSNR,
              "the first frame comes from the first view (drawn after '%s'; PSNR %.2f dB)"
              % (drawn_from, value))
        browser.wait_for("document.documentElement.dataset.arrived === '0f 0w' ? 'ok' : ''", 60)
        value = frame_psnr(browser, render, work, work + "/zoom", zoom, 237, env, small)
        check(value >= MIN_PSNR, "the close end waits for the whole picture (PSNR %.2f dB)" % value)
        browser.call("Emulation.setDeviceMetricsOverride", width=WIDTH, height=HEIGHT,
                     deviceScaleFactor=1, mobile=False)

        # Playing with the sound: the pictures follow its clock.
        browser.open("about:blank")
        browser.open(url + "#t=0&play")
        browser.wait_for("document.documentElement.dataset.playing === '1'")
        browser.wait_for("document.getElementById('sound').currentTime > 2", 30)
        # Each picture drawn is the sound's frame at the moment it is drawn;
        # how often that happens is the machine's business (the benchmark).
        lag = float(data(browser, "maxLagMs") or "1e9")
        check(lag <= 1000.0 / FPS + 5,
              "pictures follow the sound: worst lag %.1f ms at %s frames/s drawn"
              % (lag, data(browser, "playFps")))
        browser.wait_for("document.documentElement.dataset.playing === '0'", 30)
        check(data(browser, "frame") == "119", "playing stops on the last frame")
    finally:
        if browser:
            browser.close()
        if failures:
            print("work folder kept: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
