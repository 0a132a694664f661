// The show's player: draws each frame from the show's pictures through the
// camera stored for that frame, following the sound track's clock.
// show.js calls taviskShow() with the show; pictures/N.js call
// taviskPicture() with a picture as a data address (a page opened from a
// folder may put only pictures of its own origin into WebGL). A picture may
// come in two steps: pictures/N-first.js, enough for its first second on
// screen and quick to load, then pictures/N.js with every pixel the show
// needs.
"use strict";
(function () {
  const READ_AHEAD_SECONDS = 8;
  const KEEP_BEHIND_SECONDS = 2;
  const CONTROLS_IDLE_MS = 2500;
  const DEGREE = 0.0174532;

  const root = document.documentElement;
  let canvas = document.getElementById("screen");
  const controls = document.getElementById("controls");
  const playButton = document.getElementById("play");
  const seekBar = document.getElementById("seek");
  const clockText = document.getElementById("clock");
  const fullButton = document.getElementById("full");
  const notice = document.getElementById("notice");
  const audio = document.getElementById("sound");

  let show = null;
  let fps = 30;
  let frameCount = 1;
  let layers = null; // per frame: slots, cameras and dissolve weight
  let uses = []; // per picture: first and last frame that shows it
  // Per picture: NONE, FIRST_ASKED, FIRST_HERE (the first view drawn from),
  // WHOLE_ASKED (the first view still drawn from), WHOLE_HERE.
  const NONE = 0;
  const FIRST_ASKED = 1;
  const FIRST_HERE = 2;
  const WHOLE_ASKED = 3;
  const WHOLE_HERE = 4;
  const stage = new Map();
  let renderer = null;

  let playing = false;
  let waiting = false; // playing, but the picture of the frame is not here yet
  let clockStart = 0; // without sound: the show time at clockWall
  let clockWall = 0;
  let shownFrame = -1;
  let wantedFrame = 0;
  let drawn = 0;
  let maxLagMs = 0;
  let playDraws = 0;
  let playWall = 0;

  // ---- the show's data ----

  function decodeTrack(deltas, steps) {
    const out = new Float64Array(deltas.length);
    let v = 0;
    for (let i = 0; i < deltas.length; ++i) {
      v += deltas[i];
      out[i] = v / steps;
    }
    return out;
  }

  function decodeLayers(data) {
    const t = data.tracks;
    const s = data.steps;
    const layer = (p) => ({
      slot: decodeTrack(t[p], 1),
      x: decodeTrack(t[p + "x"], s.position),
      y: decodeTrack(t[p + "y"], s.position),
      w: decodeTrack(t[p + "w"], s.position),
      r: decodeTrack(t[p + "r"], s.angle),
      v: decodeTrack(t[p + "v"], s.angle),
      h: decodeTrack(t[p + "h"], s.angle),
    });
    return { a: layer("a"), b: layer("b"), e: decodeTrack(t.e, s.weight) };
  }

  function findUses() {
    const found = [];
    const note = (slot, f) => {
      if (slot < 0) return;
      const u = found[slot] || (found[slot] = { first: f, last: f });
      u.first = Math.min(u.first, f);
      u.last = Math.max(u.last, f);
    };
    for (let f = 0; f < frameCount; ++f) {
      note(layers.a.slot[f], f);
      if (layers.e[f] < 1) note(layers.b.slot[f], f);
    }
    return found;
  }

  // ---- pictures ----

  function picturesOf(frame) {
    const slots = [layers.a.slot[frame]];
    if (layers.e[frame] < 1) slots.push(layers.b.slot[frame]);
    return slots.filter((s) => s >= 0);
  }

  // Texture pixels per picture pixel that a layer needs in this frame: its
  // narrowest row and shortest edge against the frame's size on the canvas.
  function neededScale(L, f, box) {
    const w = Math.abs(L.w[f]);
    const across = w * Math.max(0.05, 1 - Math.abs(L.h[f]) / 180);
    const down = w * show.aspect * Math.max(0.05, 1 - Math.abs(L.v[f]) / 180);
    if (!(across > 0 && down > 0)) return 1;
    return Math.min(1, Math.max(box.w / across, box.h / down));
  }

  // Whether the picture of a layer is here sharp enough for the frame: the
  // whole picture always is, its first view where it has the pixels.
  function layerReady(L, f, box) {
    const slot = L.slot[f];
    const at = stage.get(slot) || NONE;
    if (at === WHOLE_HERE) return true;
    const picture = show.pictures[slot];
    if (!picture.first || (at !== FIRST_HERE && at !== WHOLE_ASKED)) return false;
    const whole = picture.textureWidth / picture.width;
    const first = picture.first.textureWidth / picture.width;
    return first >= 0.98 * Math.min(whole, neededScale(L, f, box));
  }

  function haveFrame(frame) {
    const box = frameBox();
    if (layers.a.slot[frame] >= 0 && !layerReady(layers.a, frame, box)) return false;
    if (layers.e[frame] < 1 && layers.b.slot[frame] >= 0 && !layerReady(layers.b, frame, box))
      return false;
    return true;
  }

  function askFor(slot, next) {
    stage.set(slot, next);
    const picture = show.pictures[slot];
    const script = document.createElement("script");
    script.src = next === FIRST_ASKED ? picture.first.script : picture.script;
    script.onerror = () => showNotice("Picture " + (slot + 1) + " is missing");
    document.body.appendChild(script);
  }

  // Loads the pictures of the coming seconds, the nearest first, and lets
  // go of those long past.
  function readAhead(frame) {
    const ahead = frame + Math.ceil(READ_AHEAD_SECONDS * fps);
    const behind = frame - Math.ceil(KEEP_BEHIND_SECONDS * fps);
    const wanted = [];
    uses.forEach((u, slot) => {
      if (u && u.last >= frame && u.first <= ahead) wanted.push(slot);
    });
    wanted.sort((p, q) => Math.max(uses[p].first, frame) - Math.max(uses[q].first, frame));
    // One script at a time, so the nearest picture arrives first: its
    // first view, then the whole of it.
    const loading = [...stage.values()].some((at) => at === FIRST_ASKED || at === WHOLE_ASKED);
    for (const slot of wanted) {
      if (loading) break;
      const at = stage.get(slot) || NONE;
      if (at === NONE) askFor(slot, show.pictures[slot].first ? FIRST_ASKED : WHOLE_ASKED);
      else if (at === FIRST_HERE) askFor(slot, WHOLE_ASKED);
      else continue;
      break;
    }
    uses.forEach((u, slot) => {
      const at = stage.get(slot) || NONE;
      if (u && (at === FIRST_HERE || at === WHOLE_HERE) && (u.last < behind || u.first > ahead)) {
        stage.delete(slot);
        renderer.release(slot);
      }
    });
  }

  // The picture behind a data address, decoded away from the page's own
  // thread where the browser can (an image element would decode it when it
  // first goes into a texture, holding up playback for as long). The
  // decoding starts before this returns.
  function decodePicture(address) {
    const comma = address.indexOf(",");
    if (window.createImageBitmap && window.Blob && comma > 0) {
      const bytes = atob(address.slice(comma + 1));
      const array = new Uint8Array(bytes.length);
      for (let i = 0; i < bytes.length; ++i) array[i] = bytes.charCodeAt(i);
      const type = address.slice(5, address.indexOf(";"));
      return createImageBitmap(new Blob([array], { type: type }));
    }
    return new Promise((resolve, reject) => {
      const image = new Image();
      image.onload = () => resolve(image);
      image.onerror = reject;
      image.src = address;
    });
  }

  // version: 1 the first view, 0 (or none) the whole picture.
  window.taviskPicture = function (slot, address, version) {
    const first = version === 1;
    const decoded = decodePicture(address);
    // The drawing context is made while the picture decodes.
    makeRenderer();
    decoded.then((image) => {
      if (stage.get(slot) !== (first ? FIRST_ASKED : WHOLE_ASKED)) return;
      stage.set(slot, first ? FIRST_HERE : WHOLE_HERE);
      // "0f 0w 1f ...": the order pictures arrived in, for tests.
      root.dataset.arrived = ((root.dataset.arrived || "") + " " + slot + (first ? "f" : "w")).trim();
      renderer.add(slot, image);
      readAhead(wantedFrame);
      // A paused frame drawn from the first view is drawn again sharp.
      if (!first && !playing && picturesOf(shownFrame).includes(slot)) shownFrame = -1;
      if (shownFrame !== wantedFrame || waiting) tick();
    }, () => showNotice("Picture " + (slot + 1) + " cannot be shown"));
  };

  // ---- the camera of a frame ----

  // The picture position (normalised, y from the bottom) of the frame's
  // four corners: bottom-left, bottom-right, top-left, top-right. Between
  // them the mapping is bilinear: the keystoned region of the tilts, turned
  // about its centre.
  function cornersOf(L, f, picture, aspect) {
    const W = picture.width;
    const H = picture.height;
    const cw = L.w[f];
    const sw = cw;
    const sh = cw * aspect;
    const x0 = L.x[f] - cw * 0.5;
    const y0 = H - L.y[f] - aspect * cw * 0.5;
    const Hk = (0.25 * sh * L.v[f]) / 90;
    const Fk = (0.25 * sw * L.h[f]) / 90;
    const cx = x0 + 0.5 * sw;
    const cy = y0 + 0.5 * sh;
    const a = L.r[f] * DEGREE;
    const c = Math.cos(a);
    const s = Math.sin(a);
    const points = [
      [x0 - Fk, y0 + Hk],
      [x0 + sw + Fk, y0 - Hk],
      [x0 + Fk, y0 + sh - Hk],
      [x0 + sw - Fk, y0 + sh + Hk],
    ];
    const out = new Float32Array(8);
    points.forEach(([px, py], i) => {
      out[2 * i] = (cx + c * (px - cx) + s * (py - cy)) / W;
      out[2 * i + 1] = (cy - s * (px - cx) + c * (py - cy)) / H;
    });
    return out;
  }

  // Where the frame goes on the canvas: the show's aspect fitted and
  // centred, in device pixels.
  function frameBox() {
    const cw = canvas.width;
    const ch = canvas.height;
    let w = cw;
    let h = Math.round(cw * show.aspect);
    if (h > ch) {
      h = ch;
      w = Math.round(ch / show.aspect);
    }
    return { x: Math.floor((cw - w) / 2), y: Math.floor((ch - h) / 2), w: w, h: h };
  }

  // ---- WebGL 2 ----

  const VERTEX = `#version 300 es
in vec2 corner;
void main() { gl_Position = vec4(corner, 0.0, 1.0); }`;
  const FRAGMENT = `#version 300 es
precision highp float;
uniform sampler2D pictureA;
uniform sampler2D pictureB;
uniform vec2 cornersA[4];
uniform vec2 cornersB[4];
uniform vec4 box;
uniform float weight;
uniform float outside;
out vec4 colour;
// Keys cubic (a = -0.5) over the 4 x 4 texels around p: where the frame
// shows the picture near its own size or magnified.
vec3 cubicAt(sampler2D picture, vec2 p) {
  ivec2 n = textureSize(picture, 0);
  vec2 q = p * vec2(n) - 0.5;
  vec2 i0 = floor(q);
  vec2 t = q - i0;
  vec2 t2 = t * t, t3 = t2 * t;
  vec4 wx = vec4(-0.5 * t3.x + t2.x - 0.5 * t.x, 1.5 * t3.x - 2.5 * t2.x + 1.0,
                 -1.5 * t3.x + 2.0 * t2.x + 0.5 * t.x, 0.5 * t3.x - 0.5 * t2.x);
  vec4 wy = vec4(-0.5 * t3.y + t2.y - 0.5 * t.y, 1.5 * t3.y - 2.5 * t2.y + 1.0,
                 -1.5 * t3.y + 2.0 * t2.y + 0.5 * t.y, 0.5 * t3.y - 0.5 * t2.y);
  vec3 sum = vec3(0.0);
  for (int j = 0; j < 4; ++j) {
    int y = clamp(int(i0.y) - 1 + j, 0, n.y - 1);
    vec3 row = vec3(0.0);
    for (int i = 0; i < 4; ++i) {
      int x = clamp(int(i0.x) - 1 + i, 0, n.x - 1);
      row += wx[i] * texelFetch(picture, ivec2(x, y), 0).rgb;
    }
    sum += wy[j] * row;
  }
  return clamp(sum, 0.0, 1.0);
}
vec3 sampleAt(sampler2D picture, vec2 corners[4], vec2 uv) {
  vec2 p = mix(mix(corners[0], corners[1], uv.x), mix(corners[2], corners[3], uv.x), uv.y);
  if (p.x < 0.0 || p.y < 0.0 || p.x >= 1.0 || p.y >= 1.0) return vec3(outside);
  // Textures hold their rows top first, as pictures come.
  p.y = 1.0 - p.y;
  // Texels per output pixel along the larger step: at or below one the
  // cubic, as the movie's High quality filter magnifies.
  vec2 size = vec2(textureSize(picture, 0));
  vec2 dx = dFdx(p), dy = dFdy(p);
  float s = max(length(dx * size), length(dy * size));
  if (s < 1.0) return cubicAt(picture, p);
  // Reduced: four taps over the pixel's footprint, each from the level
  // that half the footprint needs.
  float lod = log2(s) - 1.0;
  vec3 sum = textureLod(picture, p - 0.25 * dx - 0.25 * dy, lod).rgb;
  sum += textureLod(picture, p + 0.25 * dx - 0.25 * dy, lod).rgb;
  sum += textureLod(picture, p - 0.25 * dx + 0.25 * dy, lod).rgb;
  sum += textureLod(picture, p + 0.25 * dx + 0.25 * dy, lod).rgb;
  return sum * 0.25;
}
void main() {
  vec2 uv = (gl_FragCoord.xy - box.xy) / box.zw;
  vec3 c = sampleAt(pictureA, cornersA, uv);
  if (weight < 1.0) c = c * weight + sampleAt(pictureB, cornersB, uv) * (1.0 - weight);
  colour = vec4(c, 1.0);
}`;

  function makeWebGL() {
    const gl = canvas.getContext("webgl2", {
      alpha: false,
      antialias: false,
      depth: false,
      preserveDrawingBuffer: true,
    });
    if (!gl) return null;
    const compile = (kind, text) => {
      const shader = gl.createShader(kind);
      gl.shaderSource(shader, text);
      gl.compileShader(shader);
      if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS))
        throw new Error(gl.getShaderInfoLog(shader));
      return shader;
    };
    const program = gl.createProgram();
    gl.attachShader(program, compile(gl.VERTEX_SHADER, VERTEX));
    gl.attachShader(program, compile(gl.FRAGMENT_SHADER, FRAGMENT));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS))
      throw new Error(gl.getProgramInfoLog(program));
    gl.useProgram(program);
    const buffer = gl.createBuffer();
    gl.bindBuffer(gl.ARRAY_BUFFER, buffer);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    const corner = gl.getAttribLocation(program, "corner");
    gl.enableVertexAttribArray(corner);
    gl.vertexAttribPointer(corner, 2, gl.FLOAT, false, 0, 0);
    const at = (name) => gl.getUniformLocation(program, name);
    const u = {
      pictureA: at("pictureA"),
      pictureB: at("pictureB"),
      cornersA: at("cornersA"),
      cornersB: at("cornersB"),
      box: at("box"),
      weight: at("weight"),
      outside: at("outside"),
    };
    gl.uniform1i(u.pictureA, 0);
    gl.uniform1i(u.pictureB, 1);
    gl.uniform1f(u.outside, show.outside / 255);
    const maxSide = gl.getParameter(gl.MAX_TEXTURE_SIZE);
    const textures = new Map();
    return {
      name: "webgl2",
      add(slot, image) {
        let source = image;
        if (image.width > maxSide || image.height > maxSide) {
          const k = maxSide / Math.max(image.width, image.height);
          source = document.createElement("canvas");
          source.width = Math.max(1, Math.floor(image.width * k));
          source.height = Math.max(1, Math.floor(image.height * k));
          source.getContext("2d").drawImage(image, 0, 0, source.width, source.height);
        }
        const old = textures.get(slot);
        if (old) gl.deleteTexture(old);
        const texture = gl.createTexture();
        gl.bindTexture(gl.TEXTURE_2D, texture);
        gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, source);
        gl.generateMipmap(gl.TEXTURE_2D);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR_MIPMAP_LINEAR);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
        textures.set(slot, texture);
        if (window.ImageBitmap && image instanceof ImageBitmap) image.close();
      },
      release(slot) {
        const texture = textures.get(slot);
        if (texture) gl.deleteTexture(texture);
        textures.delete(slot);
      },
      draw(f) {
        gl.viewport(0, 0, canvas.width, canvas.height);
        gl.clearColor(0, 0, 0, 1);
        gl.clear(gl.COLOR_BUFFER_BIT);
        const box = frameBox();
        // gl_FragCoord counts rows from the canvas's bottom.
        const bottom = canvas.height - box.y - box.h;
        gl.viewport(box.x, bottom, box.w, box.h);
        gl.uniform4f(u.box, box.x, bottom, box.w, box.h);
        const a = layers.a.slot[f];
        const weight = layers.e[f];
        const b = weight < 1 ? layers.b.slot[f] : a;
        gl.activeTexture(gl.TEXTURE0);
        gl.bindTexture(gl.TEXTURE_2D, textures.get(a) || null);
        gl.uniform2fv(u.cornersA, cornersOf(layers.a, f, show.pictures[a], show.aspect));
        gl.activeTexture(gl.TEXTURE1);
        gl.bindTexture(gl.TEXTURE_2D, textures.get(b) || null);
        const cornersB =
          weight < 1 ? cornersOf(layers.b, f, show.pictures[b], show.aspect) : new Float32Array(8);
        gl.uniform2fv(u.cornersB, cornersB);
        gl.uniform1f(u.weight, weight);
        gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      },
    };
  }

  // ---- Canvas 2D, where WebGL 2 is missing: the tilts drawn as the
  // parallelogram through three corners ----

  function makeCanvas2D() {
    const context = canvas.getContext("2d", { alpha: false });
    if (!context) return null;
    const pictures = new Map();
    const grey = "rgb(" + show.outside + "," + show.outside + "," + show.outside + ")";
    function drawLayer(L, f, box, alpha) {
      const slot = L.slot[f];
      const image = pictures.get(slot);
      const picture = show.pictures[slot];
      if (!image || !picture) return;
      const c = cornersOf(L, f, picture, show.aspect);
      // Canvas points of frame corners and the image points they show.
      const canvasAt = (u, v) => [box.x + u * box.w, box.y + (1 - v) * box.h];
      const imageAt = (i) => [c[2 * i] * image.width, (1 - c[2 * i + 1]) * image.height];
      const [q0, q1, q2] = [canvasAt(0, 0), canvasAt(1, 0), canvasAt(0, 1)];
      const [p0, p1, p2] = [imageAt(0), imageAt(1), imageAt(2)];
      // The affine map image -> canvas taking p0, p1, p2 to q0, q1, q2.
      const ax = p1[0] - p0[0];
      const ay = p1[1] - p0[1];
      const bx = p2[0] - p0[0];
      const by = p2[1] - p0[1];
      const det = ax * by - ay * bx;
      if (!det) return;
      const ux = q1[0] - q0[0];
      const uy = q1[1] - q0[1];
      const vx = q2[0] - q0[0];
      const vy = q2[1] - q0[1];
      const m11 = (ux * by - vx * ay) / det;
      const m12 = (uy * by - vy * ay) / det;
      const m21 = (vx * ax - ux * bx) / det;
      const m22 = (vy * ax - uy * bx) / det;
      context.save();
      context.beginPath();
      context.rect(box.x, box.y, box.w, box.h);
      context.clip();
      context.globalAlpha = alpha;
      context.fillStyle = grey;
      context.fillRect(box.x, box.y, box.w, box.h);
      context.setTransform(
        m11,
        m12,
        m21,
        m22,
        q0[0] - m11 * p0[0] - m21 * p0[1],
        q0[1] - m12 * p0[0] - m22 * p0[1],
      );
      context.imageSmoothingQuality = "high";
      context.drawImage(image, 0, 0);
      context.restore();
    }
    return {
      name: "canvas2d",
      add: (slot, image) => pictures.set(slot, image),
      release: (slot) => pictures.delete(slot),
      draw(f) {
        context.setTransform(1, 0, 0, 1, 0, 0);
        context.fillStyle = "#000";
        context.fillRect(0, 0, canvas.width, canvas.height);
        const box = frameBox();
        drawLayer(layers.a, f, box, 1);
        if (layers.e[f] < 1) drawLayer(layers.b, f, box, 1 - layers.e[f]);
      },
    };
  }

  // ---- time ----

  function frameAt(seconds) {
    const f = Math.floor(seconds * fps + 1e-6);
    return Math.min(frameCount - 1, Math.max(0, f));
  }

  function hasSound() {
    return show.sound !== null && !audio.error;
  }

  function showTime() {
    if (!playing) return wantedFrame / fps;
    if (hasSound()) return audio.currentTime;
    return clockStart + (performance.now() - clockWall) / 1000;
  }

  function formatTime(seconds) {
    const s = Math.max(0, Math.floor(seconds));
    const m = Math.floor(s / 60);
    return m + ":" + String(s % 60).padStart(2, "0");
  }

  function updateControls() {
    playButton.innerHTML = playing ? "&#10074;&#10074;" : "&#9654;";
    playButton.setAttribute("aria-label", playing ? "Pause" : "Play");
    seekBar.value = String(wantedFrame);
    clockText.textContent = formatTime(wantedFrame / fps) + " / " + formatTime(frameCount / fps);
    root.dataset.playing = playing ? "1" : "0";
  }

  // ---- drawing ----

  function tick() {
    if (!show) return;
    if (playing) {
      const t = showTime();
      if (t * fps >= frameCount) {
        wantedFrame = frameCount - 1;
        pause();
      } else {
        wantedFrame = frameAt(t);
      }
    }
    readAhead(wantedFrame);
    const ready = renderer !== null && haveFrame(wantedFrame);
    if (playing) setWaiting(!ready);
    if (ready && (wantedFrame !== shownFrame || resized)) {
      renderer.draw(wantedFrame);
      resized = false;
      shownFrame = wantedFrame;
      ++drawn;
      // Since the page was asked for.
      if (!root.dataset.firstFrameMs) {
        root.dataset.firstFrameMs = performance.now().toFixed(0);
        root.dataset.firstFrameFrom = root.dataset.arrived;
      }
      root.dataset.frame = String(shownFrame);
      root.dataset.drawn = String(drawn);
      if (playing) ++playDraws;
      if (playing && hasSound() && !waiting) {
        const lag = Math.abs(shownFrame / fps - audio.currentTime) * 1000;
        maxLagMs = Math.max(maxLagMs, lag);
        root.dataset.maxLagMs = maxLagMs.toFixed(1);
      }
    }
    if (playing) {
      const seconds = (performance.now() - playWall) / 1000;
      if (seconds > 0) root.dataset.playFps = (playDraws / seconds).toFixed(1);
      requestAnimationFrame(tick);
    }
    updateControls();
  }

  function setWaiting(value) {
    if (value === waiting) return;
    waiting = value;
    if (hasSound()) {
      if (waiting) audio.pause();
      else startSound();
    } else if (!waiting) {
      clockWall = performance.now();
    } else {
      clockStart = wantedFrame / fps;
    }
  }

  function startSound() {
    const attempt = audio.play();
    if (attempt && attempt.catch) {
      // Without a gesture the browser may refuse sound: play muted then.
      attempt.catch(() => {
        if (!playing) return;
        audio.muted = true;
        audio.play().catch(() => {});
        showNotice("Sound is off until you press a key or click");
      });
    }
  }

  // ---- commands ----

  function play() {
    if (playing) return;
    if (wantedFrame >= frameCount - 1) wantedFrame = 0;
    playing = true;
    waiting = false;
    playDraws = 0;
    playWall = performance.now();
    clockStart = wantedFrame / fps;
    clockWall = performance.now();
    if (hasSound()) {
      audio.currentTime = wantedFrame / fps;
      startSound();
    }
    requestAnimationFrame(tick);
    updateControls();
  }

  function pause() {
    if (!playing) return;
    if (hasSound()) audio.pause();
    playing = false;
    waiting = false;
    updateControls();
  }

  function seek(seconds) {
    wantedFrame = frameAt(seconds);
    if (playing) {
      clockStart = wantedFrame / fps;
      clockWall = performance.now();
      if (hasSound()) audio.currentTime = wantedFrame / fps;
    }
    tick();
  }

  function toggleFullScreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (root.requestFullscreen) root.requestFullscreen().catch(() => {});
  }

  let noticeTimer = 0;
  function showNotice(text) {
    notice.textContent = text;
    notice.hidden = false;
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(() => (notice.hidden = true), 3000);
  }

  let idleTimer = 0;
  function wake() {
    controls.classList.remove("hidden");
    clearTimeout(idleTimer);
    idleTimer = setTimeout(() => controls.classList.add("hidden"), CONTROLS_IDLE_MS);
  }

  // "#t=SECONDS" opens paused on that frame, "#t=SECONDS&play" plays.
  function followAddress() {
    const words = new URLSearchParams(location.hash.replace(/^#/, ""));
    const t = parseFloat(words.get("t"));
    if (isFinite(t)) seek(t);
    if (words.has("play")) play();
  }

  let resized = false;
  function fitCanvas() {
    const ratio = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(canvas.clientWidth * ratio));
    const h = Math.max(1, Math.round(canvas.clientHeight * ratio));
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
      resized = true;
    }
  }

  // WebGL 2, or Canvas 2D where it is missing or fails; once.
  function makeRenderer() {
    if (renderer) return;
    const words = new URLSearchParams(location.hash.replace(/^#/, ""));
    try {
      renderer = words.has("canvas2d") ? null : makeWebGL();
    } catch (error) {
      renderer = null;
      // A canvas that gave out a WebGL context gives no other: a new one.
      const fresh = document.createElement("canvas");
      fresh.id = canvas.id;
      canvas.replaceWith(fresh);
      canvas = fresh;
      fitCanvas();
    }
    if (!renderer) renderer = makeCanvas2D();
    canvas.addEventListener("click", () => (playing ? pause() : play()));
    root.dataset.renderer = renderer.name;
  }

  function start() {
    fps = show.fps[0] / show.fps[1];
    frameCount = Math.max(1, show.frames);
    layers = decodeLayers(show);
    uses = findUses();
    fitCanvas();
    // The first picture is asked for before the drawing context is made
    // (shaders compile slowly where WebGL is drawn in software), so that
    // the two overlap; it arrives once this has returned.
    const words = new URLSearchParams(location.hash.replace(/^#/, ""));
    const t = parseFloat(words.get("t"));
    wantedFrame = frameAt(isFinite(t) ? t : 0);
    readAhead(wantedFrame);
    // Without a picture on its way soon, the context is made anyway.
    setTimeout(() => {
      makeRenderer();
      tick();
    }, 250);
    seekBar.max = String(frameCount - 1);
    if (show.sound) {
      for (const [file, type] of [
        [show.sound.webm, 'audio/webm; codecs="opus"'],
        [show.sound.mp4, 'audio/mp4; codecs="mp4a.40.2"'],
      ]) {
        const source = document.createElement("source");
        source.src = file;
        source.type = type;
        audio.appendChild(source);
      }
      audio.load();
    }
    playButton.addEventListener("click", () => (playing ? pause() : play()));
    fullButton.addEventListener("click", toggleFullScreen);
    seekBar.addEventListener("input", () => seek(Number(seekBar.value) / fps));
    window.addEventListener("resize", () => {
      fitCanvas();
      tick();
    });
    window.addEventListener("hashchange", followAddress);
    document.addEventListener("pointermove", wake);
    document.addEventListener("keydown", (event) => {
      if (event.altKey || event.ctrlKey || event.metaKey) return;
      if (audio.muted) audio.muted = false;
      wake();
      const at = playing ? showTime() : wantedFrame / fps;
      switch (event.key) {
        case " ":
          if (event.target === playButton || event.target === fullButton) return;
          if (playing) pause();
          else play();
          break;
        case "ArrowLeft":
          seek(at - 5);
          break;
        case "ArrowRight":
          seek(at + 5);
          break;
        case "ArrowUp":
          pause();
          seek((wantedFrame + 1.5) / fps);
          break;
        case "ArrowDown":
          pause();
          seek((wantedFrame - 0.5) / fps);
          break;
        case "Home":
          seek(0);
          break;
        case "End":
          seek((frameCount - 1) / fps);
          break;
        case "f":
        case "F":
          toggleFullScreen();
          break;
        default:
          return;
      }
      event.preventDefault();
    });
    audio.addEventListener("ended", () => {
      if (playing) tick();
    });
    wake();
    followAddress();
    tick();
  }

  window.taviskShow = function (data) {
    show = data;
    start();
  };
})();
