// The displays that move repaint little. In the real editor the web view paints
// in software and, for every frame of the grain view and every meter answer,
// paints again everything that lies under what changed. So the grain view
// clears and draws only its inner area, never the band along its edges where
// the canvas's inset shadow falls, and the blurred shadows that would lie under
// the moving parts (the canvas's own, the sheet's glow) are painted by boxes of
// their own clipped to those bands. The level meter's hairline and hold tick
// move by clip paths, never by laying out a box. The page looks as it did.
import { test } from "node:test";
import assert from "node:assert/strict";

import { editorFixture, openPage } from "./support/bench.mjs";
import { readPng } from "./support/png.mjs";

const FRAME_MS = 16;
const POLL_MS = 66;

// Where the canvas's inset shadow (1 px 1 px 2 px) falls, in px from each
// inner edge: the grain view leaves it alone.
const SHADOW_BAND = { left: 4, top: 4, right: 2, bottom: 2 };

// A grain as the meter sends it: [age ms, length ms, phase, pan, level, forward, peak].
const grain = ({ age, length = 400, phase = 0.5, pan, forward = false }) => [age, length, phase, pan, 1, forward ? 1 : 0, 1];

function meterWith(grains, grainSeq, delayMs = 1000) {
  return { ...editorFixture().answers.getGrainMeter, delayMs, grains, grainSeq };
}

// Records every area the grain view clears from now on, in CSS px.
function watchClears(page) {
  return page.evaluate(() => {
    const context = document.getElementById("grainCanvas").getContext("2d");
    const clearRect = context.clearRect.bind(context);
    window.__clears = [];
    context.clearRect = (x, y, width, height) => {
      window.__clears.push({ left: x, top: y, right: x + width, bottom: y + height });
      clearRect(x, y, width, height);
    };
  });
}

// The canvas's pixels that hold something (alpha above 0), as "x,y".
async function drawnPixels(page) {
  const { width, height, data } = await page.evaluate(() => {
    const canvas = document.getElementById("grainCanvas");
    const image = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
    return { width: canvas.width, height: canvas.height, data: [...image.data] };
  });
  const drawn = [];
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x) if (data[(y * width + x) * 4 + 3] > 0) drawn.push([x, y]);
  return { width, height, drawn };
}

async function run(page, bench, ms) {
  for (let left = ms; left > 0; left -= POLL_MS) {
    await page.clock.runFor(Math.min(POLL_MS, left));
    await bench.settle();
  }
}

test("the grain view clears and draws only inside the band its shadow falls on", async (t) => {
  // Grains from the newest pan to the oldest age the axis holds, loud and
  // silent; the youngest a few ms old, a loud dot and a silent ring on the
  // now edge.
  const grains = [
    grain({ age: 2, pan: 0, forward: true }),
    grain({ age: 900, pan: 1 }),
    grain({ age: 1450, length: 100, pan: 0.5, forward: true }),
    [600, 400, 0.5, 0.25, 1, 0, 0],
    [1, 400, 0.5, 0.75, 1, 1, 0],
  ];
  const { page, bench } = await openPage({ natives: { getGrainMeter: meterWith(grains, 10) } });
  t.after(() => bench.close());
  await page.clock.runFor(FRAME_MS);
  await watchClears(page);
  await run(page, bench, 400);

  const { width, height, drawn } = await drawnPixels(page);
  const inner = { left: SHADOW_BAND.left, top: SHADOW_BAND.top, right: width - SHADOW_BAND.right, bottom: height - SHADOW_BAND.bottom };
  const clears = await page.evaluate(() => window.__clears);
  assert.ok(clears.length >= 10, `frames drawn: ${clears.length}`);
  const outside = clears.filter((area) => area.left < inner.left || area.top < inner.top || area.right > inner.right || area.bottom > inner.bottom);
  assert.deepEqual(outside, [], "frames cleared the shadow's band");
  assert.ok(drawn.length > 0, "nothing drawn");
  const inBand = drawn.filter(([x, y]) => x < inner.left || y < inner.top || x >= inner.right || y >= inner.bottom);
  assert.deepEqual(inBand, [], "pixels drawn in the shadow's band");
});

test("what a frame drew beyond its usual area, a dot pinned to the far edge, is gone with the grain", async (t) => {
  // At a fractional scale a CSS pixel's edge splits device pixels.
  for (const deviceScaleFactor of [1, 1.5]) {
    await t.test(`at a scale of ${deviceScaleFactor}`, async (t) => {
      const { page, bench } = await openPage({ deviceScaleFactor, natives: { getGrainMeter: meterWith([], 10, 400) } });
      t.after(() => bench.close());
      await run(page, bench, 300);

      // A grain far older than the axis of a 400 ms delay: for a few frames,
      // while the axis grows to hold it, its dot stands pinned to the far edge.
      await bench.hold("getGrainMeter");
      await page.clock.runFor(POLL_MS);
      await bench.release("getGrainMeter", meterWith([grain({ age: 3000, length: 1000, phase: 0.2, pan: 0.5, forward: true })], 11, 400));
      await bench.settle();
      await page.clock.runFor(FRAME_MS);
      // It stops short of the band the shadow falls on, 2 px from the right edge.
      const pinned = await drawnPixels(page);
      const band = pinned.width - SHADOW_BAND.right * deviceScaleFactor;
      assert.ok(pinned.drawn.some(([x]) => x >= band - 2 * deviceScaleFactor), "no dot at the far edge");
      assert.deepEqual(pinned.drawn.filter(([x]) => x >= band), [], "the dot reached into the shadow's band");

      // The grain ends and the axis shrinks back, the delay line moving with
      // it every frame: only the guides stay, where they are now.
      await bench.answer("getGrainMeter", meterWith([], 12, 400));
      await page.clock.runFor(FRAME_MS);
      await run(page, bench, 200);
      const { width, height, drawn } = await drawnPixels(page);
      const middle = Math.round(height / 2);
      const nowEdge = 8 * deviceScaleFactor;
      const offTheCentreLine = drawn.filter(([x, y]) => x >= nowEdge && Math.abs(y - middle) > deviceScaleFactor + 1);
      const columns = offTheCentreLine.map(([x]) => x);
      const delayLine = Math.min(...columns);
      const stray = offTheCentreLine.filter(([x]) => x > delayLine + 2 * deviceScaleFactor);
      assert.ok(columns.length > 0, "no delay line");
      assert.deepEqual(stray, [], `pixels left behind beside the delay line at ${delayLine} of ${width}`);
    });
  }
});

// The page with its shadows painted the plain way, on the boxes themselves.
async function paintShadowsPlainly(page) {
  await page.evaluate(() => {
    const frameGlow = getComputedStyle(document.querySelector(".frame"), "::before").boxShadow;
    const canvasShadow = getComputedStyle(document.querySelector(".output-display"), "::before").boxShadow;
    const body = getComputedStyle(document.body);
    // The paper's fibre lines as one gradient repeating down the whole sheet.
    const [lines, ...paper] = body.backgroundImage.split(/,\s*(?=(?:repeating-)?linear-gradient)/);
    const style = document.createElement("style");
    style.textContent = `
      .frame { box-shadow: ${frameGlow}; }
      .grain-canvas { box-shadow: ${canvasShadow}; }
      .frame::before, .output-display::before { display: none; }
      body { background-image: ${lines.replace(/^linear-gradient/, "repeating-linear-gradient")}, ${paper.join(", ")};
             background-size: auto; background-repeat: repeat; }`;
    document.head.append(style);
  });
}

test("the shadows painted apart from their boxes look as the plain ones", async (t) => {
  const { page, bench } = await openPage({ natives: { getGrainMeter: { ...meterWith([grain({ age: 600, pan: 0.3 })], 10), peakIn: 0, peakOut: 0 } } });
  t.after(() => bench.close());
  await run(page, bench, 2000);
  const canvasBox = await page.evaluate(() => {
    const { left, top, right, bottom } = document.getElementById("grainCanvas").getBoundingClientRect();
    return { left, top, right, bottom };
  });
  const apart = readPng(await page.screenshot());
  // The clock stands still from here: only the way the shadows are painted changes.
  await paintShadowsPlainly(page);
  const plain = readPng(await page.screenshot());

  // Where the shadows fall: the sheet's edges, as deep as the glow reaches,
  // and the grain canvas. (Elsewhere a full repaint may antialias the knobs'
  // rims a little differently, whatever paints the shadows.)
  const glowDepth = 51;
  const compared = (x, y) =>
    x < glowDepth || y < glowDepth || x >= plain.width - glowDepth || y >= plain.height - glowDepth ||
    (x >= canvasBox.left && x < canvasBox.right && y >= canvasBox.top && y < canvasBox.bottom);
  const differing = [];
  let count = 0;
  for (let y = 0; y < plain.height; ++y)
    for (let x = 0; x < plain.width; ++x) {
      if (!compared(x, y)) continue;
      count += 1;
      const a = apart.pixel(x, y);
      const b = plain.pixel(x, y);
      if ([0, 1, 2].some((channel) => Math.abs(a[channel] - b[channel]) > 3)) differing.push(`${x},${y}`);
    }
  assert.ok(count > 150000, `compared ${count} pixels`);
  // Antialiased corners where two layers meet may round another way: a level
  // or two, more at a few single pixels. A shadow out of place or of another
  // size differs by many levels along a whole edge.
  assert.ok(differing.length <= 8, `${differing.length} pixels differ: ${differing.slice(0, 20)}`);
});

test("the level meter's hairline and hold tick stand on the pixels a moved box would", async (t) => {
  // At a scale of 1, as the editor shows the page; at other scales either may
  // land a device pixel from where the browser would have snapped a box.
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  await run(page, bench, 200);
  const quiet = bench.fixture.answers.getGrainMeter;
  const meterBox = await page.evaluate(() => {
    const { left, top, width, height } = document.getElementById("levelMeter").getBoundingClientRect();
    return { x: Math.floor(left), y: Math.floor(top), width: Math.ceil(width), height: Math.ceil(height) };
  });
  const dbToPct = (db) => ((Math.min(6, Math.max(-48, db)) + 48) / 54) * 100;
  // Rising levels, so the tick follows the bar; the input at other levels.
  const differing = [];
  for (const [outDb, inDb] of [[-40.3, -44.1], [-27.77, -31.3], [-13.1, -6.02], [-6.02, -0.4], [-0.4, 3.3]]) {
    await bench.answer("getGrainMeter", { ...quiet, peakOut: 10 ** (outDb / 20), peakIn: 10 ** (inDb / 20) });
    await run(page, bench, POLL_MS);
    const clipped = readPng(await page.screenshot({ clip: meterBox }));
    const boxes = await page.addStyleTag({
      content: `.level-in { width: ${dbToPct(inDb)}%; clip-path: none !important; }
                .level-hold { width: 2px; margin-left: -1px; left: ${dbToPct(outDb)}%; clip-path: none !important; }`,
    });
    const moved = readPng(await page.screenshot({ clip: meterBox }));
    await boxes.evaluate((style) => style.remove());
    for (let y = 0; y < moved.height; ++y)
      for (let x = 0; x < moved.width; ++x)
        if ([0, 1, 2].some((channel) => Math.abs(clipped.pixel(x, y)[channel] - moved.pixel(x, y)[channel]) > 1))
          differing.push(`${outDb} dB: ${x},${y}`);
  }
  assert.deepEqual(differing, []);
});
