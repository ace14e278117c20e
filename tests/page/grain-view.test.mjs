// The live grain view, read on the canvas's pixels: grains of a known meter
// answer light the pixels where they stand, an answer without grains leaves
// only the guides, and with the host stopped the grains play out and vanish.
import { test } from "node:test";
import assert from "node:assert/strict";

import { editorFixture, openPage } from "./support/bench.mjs";

const FRAME_MS = 16;

// The palette of the stylesheet: forward grains, reverse grains.
const FORWARD = [0x5c, 0x40, 0x33];
const REVERSE = [0x3c, 0x5c, 0x1a];

// A grain as the meter sends it: [age ms, length ms, phase, pan, level, forward, peak].
const grain = ({ age, length = 400, phase = 0.5, pan, forward }) => [age, length, phase, pan, 1, forward ? 1 : 0, 1];

// With a 1000 ms delay and grains reaching no further than 1300 ms, the time
// axis is 1.5 x 1000 x 1.08 = 1620 ms from its first frame on.
const AXIS_MS = 1620;
const DELAY_MS = 1000;

function meterWith(grains, grainSeq = 10) {
  return { ...editorFixture().answers.getGrainMeter, delayMs: DELAY_MS, grains, grainSeq };
}

// The canvas as drawn: its size in CSS px and a reader of one pixel.
async function readCanvas(page) {
  const { width, height, data } = await page.evaluate(() => {
    const canvas = document.getElementById("grainCanvas");
    const image = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
    return { width: canvas.width, height: canvas.height, data: [...image.data] };
  });
  const pixel = (x, y) => {
    const at = (Math.round(y) * width + Math.round(x)) * 4;
    return data.slice(at, at + 4);
  };
  const xOf = (ms) => 5 + (width - 10) * Math.min(1, ms / AXIS_MS);
  const yOf = (pan) => 5 + 3.6 + (height - 10 - 7.2) * pan;
  return { width, height, pixel, xOf, yOf, data };
}

const near = (rgba, rgb) => rgb.every((channel, index) => Math.abs(rgba[index] - channel) <= 6);

// Pixels drawn where no guide lies: the centre line, the delay line and the
// "now" edge are the only marks of an empty view.
function marksOffTheGuides(canvas) {
  const delayX = Math.round(canvas.xOf(DELAY_MS));
  const middle = Math.round(canvas.height / 2);
  const marks = [];
  for (let y = 0; y < canvas.height; ++y)
    for (let x = 0; x < canvas.width; ++x) {
      if (canvas.pixel(x, y)[3] === 0) continue;
      const onGuide = Math.abs(y - middle) <= 1 || Math.abs(x - delayX) <= 1 || (x >= 4 && x <= 7);
      if (!onGuide) marks.push(`${x},${y}`);
    }
  return marks;
}

test("grains of a known answer light the pixels where they stand, and only those", async (t) => {
  const grains = [
    grain({ age: 300, pan: 0, forward: true }),
    grain({ age: 900, pan: 1, forward: true }),
    grain({ age: 600, pan: 0.5, forward: false }),
  ];
  // The answer is there from the first poll on, so the axis starts at its
  // length. (Its levels and counts are for the screenshot.)
  const answer = { ...meterWith(grains), active: 3, overlap: 2.4, peakIn: 0.3, peakOut: 0.6 };
  const { page, bench } = await openPage({ natives: { getGrainMeter: answer } });
  t.after(() => bench.close());
  const snapshotAt = await page.evaluate(() => performance.now());
  await page.clock.runFor(FRAME_MS);
  const canvas = await readCanvas(page);
  await bench.screenshot("live-displays");
  const sinceSnapshot = (await page.evaluate(() => performance.now())) - snapshotAt;

  // Forward grains keep their read point; at their window's peak each is a
  // solid dot of the loudest size, its bar (the stretch it reads) faint.
  for (const [age, pan] of [[300, 0], [900, 1]]) {
    const dot = canvas.pixel(canvas.xOf(age), canvas.yOf(pan));
    assert.ok(near(dot, FORWARD) && dot[3] > 240, `forward dot at ${age} ms: ${dot}`);
    const bar = canvas.pixel(canvas.xOf(age - 100), canvas.yOf(pan));
    assert.ok(near(bar, FORWARD) && bar[3] > 60 && bar[3] < 120, `forward bar beside ${age} ms: ${bar}`);
  }
  // A reverse grain's read point ages 2 ms per ms: at most one frame of it.
  const reverseDot = canvas.pixel(canvas.xOf(600 + sinceSnapshot), canvas.yOf(0.5));
  assert.ok(near(reverseDot, REVERSE) && reverseDot[3] > 240, `reverse dot: ${reverseDot}`);

  // Nothing where no grain is.
  for (const [ms, pan] of [[1400, 0], [150, 1], [1400, 1]])
    assert.equal(canvas.pixel(canvas.xOf(ms), canvas.yOf(pan))[3], 0, `${ms} ms at pan ${pan}`);
});

test("a reverse grain's dot moves away at twice the pace of time; a forward grain's stays at its read point", async (t) => {
  // Long grains early in their window: a reverse grain reaches 600 - 400 +
  // 4000 = 4200 ms behind now, which makes the axis 4200 x 1.08 = 4536 ms.
  const axisMs = 4536;
  const grains = [
    grain({ age: 300, length: 2000, phase: 0.1, pan: 0, forward: true }),
    grain({ age: 600, length: 2000, phase: 0.1, pan: 1, forward: false }),
  ];
  const { page } = await openPage({ natives: { getGrainMeter: meterWith(grains) } });
  t.after(() => page.context().close());
  const snapshotAt = await page.evaluate(() => performance.now());
  const dotsAfter = async (ms) => {
    await page.clock.runFor(ms);
    const canvas = await readCanvas(page);
    const elapsed = (await page.evaluate(() => performance.now())) - snapshotAt;
    const xOf = (age) => 5 + (canvas.width - 10) * (age / axisMs);
    return {
      forward: canvas.pixel(xOf(300), canvas.yOf(0)),
      reverse: canvas.pixel(xOf(600 + 2 * elapsed), canvas.yOf(1)),
      reverseAtOnePace: canvas.pixel(xOf(600 + elapsed), canvas.yOf(1)),
    };
  };
  for (const ms of [FRAME_MS, 400]) {
    const dots = await dotsAfter(ms);
    assert.ok(near(dots.forward, FORWARD) && dots.forward[3] > 150, `forward dot after ${ms} ms: ${dots.forward}`);
    assert.ok(near(dots.reverse, REVERSE) && dots.reverse[3] > 150, `reverse dot after ${ms} ms: ${dots.reverse}`);
    // Where a dot moving at the pace of time would be, only its faint bar.
    if (ms > FRAME_MS) assert.ok(dots.reverseAtOnePace[3] < 150, `the reverse dot moved at the pace of time: ${dots.reverseAtOnePace}`);
  }
});

test("an answer without grains leaves only the guides, the delay line where grains are born", async (t) => {
  const { page, bench } = await openPage({ natives: { getGrainMeter: meterWith([]) } });
  t.after(() => bench.close());
  await page.clock.runFor(FRAME_MS);
  const canvas = await readCanvas(page);
  assert.deepEqual(marksOffTheGuides(canvas), []);
  const column = Array.from({ length: canvas.height }, (_, y) => canvas.pixel(Math.round(canvas.xOf(DELAY_MS)), y)[3]);
  assert.ok(column.filter((alpha) => alpha > 0).length > 10, `no delay line: ${column}`);
});

// The box of a view at rest changes width (a margin stands in for whatever
// moves it): the backing store takes the new size and the guides are drawn
// for it, rather than the old picture being stretched into the new box.
const boxChanges = [
  { name: "narrower", margin: "0 58px 0 34px", deviceScaleFactor: 1 },
  { name: "wider", margin: "0 0 0 14px", deviceScaleFactor: 1 },
  { name: "narrower at a scale of 1.5", margin: "0 58px 0 34px", deviceScaleFactor: 1.5 },
];

for (const change of boxChanges) {
  test(`a view at rest follows its box: ${change.name}`, async (t) => {
    const { deviceScaleFactor: scale } = change;
    const { page, bench } = await openPage({ deviceScaleFactor: scale, natives: { getGrainMeter: meterWith([]) } });
    t.after(() => bench.close());
    for (let i = 0; i < 10; ++i) {
      await page.clock.runFor(66);
      await bench.settle();
    }
    const box = () => page.evaluate(() => {
      const { clientWidth, clientHeight } = document.getElementById("grainCanvas");
      return { w: clientWidth, h: clientHeight };
    });
    const before = (await box()).w;

    // Resolves once the page's own observers have seen the new box (they were
    // made first, so they are told first).
    await page.evaluate((margin) => new Promise((resolve) => {
      const canvas = document.getElementById("grainCanvas");
      canvas.parentElement.style.margin = margin;
      new ResizeObserver((entries, observer) => {
        observer.disconnect();
        resolve();
      }).observe(canvas);
    }), change.margin);
    const { w, h } = await box();
    assert.ok(Math.abs(w - before) >= 20, `the box went from ${before} to ${w} px`);
    await page.clock.runFor(FRAME_MS);

    const canvas = await readCanvas(page);
    assert.deepEqual([canvas.width, canvas.height], [Math.round(w * scale), Math.round(h * scale)], "the backing store's size");
    // The centre line ends 5 px short of the right edge (within a dash's
    // 5 px); the delay line stands where the new width puts it.
    const middle = Math.floor((Math.round(h / 2) + 0.5) * scale);
    const centreLine = [];
    for (let x = 0; x < canvas.width; ++x) if (canvas.pixel(x, middle)[3] > 0) centreLine.push(x / scale);
    const lineEnd = Math.max(...centreLine);
    assert.ok(lineEnd <= w - 5 && lineEnd > w - 11, `the centre line ends at ${lineEnd} of ${w} px`);
    const delayX = Math.round(5 + (w - 10) * (DELAY_MS / AXIS_MS)) + 0.5;
    const columns = new Set();
    for (let y = Math.round(5 * scale); y < middle - 2 * scale; ++y)
      for (let x = Math.round(10 * scale); x < canvas.width; ++x) if (canvas.pixel(x, y)[3] > 0) columns.add(x / scale);
    assert.ok(columns.size > 0 && [...columns].every((x) => Math.abs(x - delayX) <= 1),
      `the delay line is at ${[...columns]}, not at ${delayX}`);
  });
}

// Counts the frames drawn from now on (each starts by clearing the canvas).
function countFrames(page) {
  return page.evaluate(() => {
    const context = document.getElementById("grainCanvas").getContext("2d");
    const clearRect = context.clearRect.bind(context);
    window.__frames = 0;
    context.clearRect = (...area) => {
      window.__frames += 1;
      clearRect(...area);
    };
  });
}

test("with the host stopped the grains play out and vanish, and an empty view is drawn again only when it changes", async (t) => {
  // The same snapshot sequence in every answer: no audio block runs.
  const { page, bench } = await openPage({ natives: { getGrainMeter: meterWith([grain({ age: 300, pan: 0, forward: true })], 42) } });
  t.after(() => bench.close());
  await page.clock.runFor(FRAME_MS);
  let canvas = await readCanvas(page);
  assert.ok(canvas.pixel(canvas.xOf(300), canvas.yOf(0))[3] > 240, "the grain is drawn");

  // It had 200 ms left to play; ten polls bring the same snapshot again.
  for (let i = 0; i < 10; ++i) {
    await page.clock.runFor(66);
    await bench.settle();
  }
  canvas = await readCanvas(page);
  assert.equal(canvas.pixel(canvas.xOf(300), canvas.yOf(0))[3], 0, "the grain was replayed");
  assert.deepEqual(marksOffTheGuides(canvas), []);
  await countFrames(page);
  await page.clock.runFor(500);
  await bench.settle();
  assert.equal(await page.evaluate(() => window.__frames), 0, "an empty frame was drawn twice");

  // A shorter delay: the axis shrinks towards 1.5 x 400 x 1.08 = 648 ms, 3 %
  // of the way per frame, and the delay line follows it there, though no
  // grain is drawn.
  await bench.answer("getGrainMeter", { ...meterWith([], 42), delayMs: 400 });
  await page.clock.runFor(6000);
  await bench.settle();
  canvas = await readCanvas(page);
  const settledX = Math.round(5 + (canvas.width - 10) * (400 / 648));
  // The line's column, above the centre line: drawn there and nowhere else.
  const columnsDrawn = new Set();
  for (let y = 5; y < canvas.height / 2 - 2; ++y)
    for (let x = 10; x < canvas.width - 5; ++x) if (canvas.pixel(x, y)[3] > 0) columnsDrawn.add(x);
  assert.ok([...columnsDrawn].every((x) => Math.abs(x - settledX) <= 1) && columnsDrawn.size > 0,
    `the delay line is at ${[...columnsDrawn]}, not at ${settledX}`);
  await countFrames(page);
  await page.clock.runFor(500);
  await bench.settle();
  assert.equal(await page.evaluate(() => window.__frames), 0, "an empty frame was drawn twice");
});
