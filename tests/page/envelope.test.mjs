// The envelope display: the window curve fetched from the editor once a burst
// of changes has settled, one fetch at a time with none lost, a lost answer
// given up, and the curve drawn inside the canvas.
import { test } from "node:test";
import assert from "node:assert/strict";

import { openPage } from "./support/bench.mjs";

const REDRAW_MS = 40;

// Flat curves that tell apart on the canvas: at the top, or on the floor.
const TOP = new Array(128).fill(1);
const FLOOR = new Array(128).fill(0);

async function opened(t, options) {
  const result = await openPage(options);
  t.after(() => result.bench.close());
  // The relays' first answers asked for a redraw too: let it go out.
  await result.page.clock.runFor(100);
  await result.bench.settle();
  await result.bench.clear();
  return result;
}

async function run(page, bench, ms) {
  await page.clock.runFor(ms);
  await bench.settle();
}

const fetches = async (bench) => (await bench.calls("getWindowCurve")).length;

// Whether the curve is drawn along the top of the plot (5 px inset).
function curveAtTop(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById("envelopeCanvas");
    const [alpha] = canvas.getContext("2d").getImageData(Math.round(canvas.width / 4), 5, 1, 1).data.slice(3);
    return alpha > 200;
  });
}

test("a burst of changes of tilt, taper and shape fetches the curve once, 40 ms after the last", async (t) => {
  const { page, bench } = await opened(t);
  const changes = [["grainTilt", 0.6], ["grainTilt", 0.7], ["tukeyTaper", 0.3], ["grainShape", 1], ["grainTilt", 0.8]];
  for (const [id, value] of changes) {
    await bench.setParameter(id, value);
    await run(page, bench, REDRAW_MS - 10);
  }
  assert.equal(await fetches(bench), 0, "fetched before the changes settled");
  await run(page, bench, 10);
  assert.equal(await fetches(bench), 1);
  await run(page, bench, 1000);
  assert.equal(await fetches(bench), 1);
  // Other knobs leave the curve alone.
  await bench.setParameter("mix", 80);
  await run(page, bench, 1000);
  assert.equal(await fetches(bench), 1);
});

test("a change while a fetch is out is fetched once that answer is in; never two at a time", async (t) => {
  const { page, bench } = await opened(t);
  await bench.hold("getWindowCurve");
  await bench.setParameter("grainTilt", 0.2);
  await run(page, bench, REDRAW_MS);
  await bench.setParameter("grainTilt", 0.9);
  await run(page, bench, REDRAW_MS);
  assert.equal(await bench.pending("getWindowCurve"), 1);
  assert.equal(await fetches(bench), 1);

  // The answer on its way predates the second change: the curve is asked again.
  await bench.release("getWindowCurve", FLOOR);
  await bench.settle();
  assert.equal(await fetches(bench), 2);
  await bench.release("getWindowCurve", TOP);
  await bench.settle();
  assert.equal(await curveAtTop(page), true);
  await run(page, bench, 1000);
  assert.equal(await fetches(bench), 2);
});

test("a lost curve is given up after 500 ms and asked again; its late answer draws nothing", async (t) => {
  const { page, bench } = await opened(t);
  await bench.hold("getWindowCurve");
  await bench.setParameter("grainTilt", 0.2);
  await run(page, bench, REDRAW_MS);
  await run(page, bench, 499);
  assert.equal(await fetches(bench), 1);
  await run(page, bench, 1);
  assert.equal(await fetches(bench), 2, "the lost fetch held the display");

  await bench.release("getWindowCurve", TOP, 1);
  await bench.settle();
  assert.equal(await curveAtTop(page), true);
  await bench.release("getWindowCurve", FLOOR, 0);
  await bench.settle();
  assert.equal(await curveAtTop(page), true, "a late answer drew over the newer curve");

  // Shown again after being hidden, the page stops waiting at once.
  await bench.setParameter("grainTilt", 0.4);
  await run(page, bench, REDRAW_MS);
  assert.equal(await fetches(bench), 3);
  await page.evaluate(() => {
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
  });
  await bench.settle();
  assert.equal(await fetches(bench), 4);
});

test("the curve is drawn inside its inset, and a canvas the layout gives no size keeps the stylesheet's 144 x 58", async (t) => {
  const { page, bench } = await opened(t);
  // A Hann window: its peak at the middle of the top, nothing above the curve near the ends.
  const drawn = await page.evaluate(() => {
    const canvas = document.getElementById("envelopeCanvas");
    const context = canvas.getContext("2d");
    const alpha = (x, y) => context.getImageData(x, y, 1, 1).data[3];
    return {
      size: [canvas.width, canvas.height],
      peak: alpha(Math.round(canvas.width / 2) - 2, 5),
      aboveShoulder: alpha(15, 10),
      outsideInset: alpha(2, 2),
    };
  });
  assert.deepEqual(drawn.size, [144, 58]);
  assert.ok(drawn.peak > 200, `peak ${drawn.peak}`);
  assert.equal(drawn.aboveShoulder, 0);
  assert.equal(drawn.outsideInset, 0);

  await page.evaluate(() => {
    const canvas = document.getElementById("envelopeCanvas");
    canvas.style.display = "none";
    canvas.width = 10;
    canvas.height = 10;
  });
  await bench.setParameter("grainTilt", 0.9);
  await run(page, bench, REDRAW_MS);
  assert.deepEqual(await page.evaluate(() => [document.getElementById("envelopeCanvas").width, document.getElementById("envelopeCanvas").height]), [144, 58]);
});
