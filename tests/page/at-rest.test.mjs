// A page at rest does no work that shows nothing new. The web view paints in
// software in the real editor, and there every write to the page and every
// animation frame costs a share of a core while the editor merely stands
// open: meter answers that repeat write nothing, a readout that does change
// changes its text in place, and the grain view stops asking for frames once
// it has nothing left to move.
import { test } from "node:test";
import assert from "node:assert/strict";

import { openPage } from "./support/bench.mjs";

const POLL_MS = 66;

async function run(page, bench, ms) {
  for (let left = ms; left > 0; left -= POLL_MS) {
    await page.clock.runFor(Math.min(POLL_MS, left));
    await bench.settle();
  }
}

// Records every change to the page from now on, as "type element [attribute]".
async function watchWrites(page) {
  await page.evaluate(() => {
    window.__describeWrite = (record) => {
      const target = record.target.nodeType === Node.TEXT_NODE ? record.target.parentElement : record.target;
      return `${record.type} ${target?.id || target?.className || target?.nodeName}`
        + (record.attributeName ? ` ${record.attributeName}` : "");
    };
    window.__writes = [];
    window.__writeObserver?.disconnect();
    window.__writeObserver = new MutationObserver((records) => window.__writes.push(...records.map(window.__describeWrite)));
    window.__writeObserver.observe(document.documentElement,
      { subtree: true, attributes: true, characterData: true, childList: true });
  });
}

const writesSoFar = (page) =>
  page.evaluate(() => [...window.__writes, ...window.__writeObserver.takeRecords().map(window.__describeWrite)]);

// Counts the animation frames the page asks for from now on.
async function countFrameRequests(page) {
  await page.evaluate(() => {
    window.__frameRequests = 0;
    if (window.__countingFrames)
      return;
    window.__countingFrames = true;
    const request = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (callback) => {
      window.__frameRequests += 1;
      return request(callback);
    };
  });
}

const frameRequests = (page) => page.evaluate(() => window.__frameRequests);

// A steady sound as the meter reports it: a tone of constant level through a
// linked grain length and a synced delay, no grain snapshot of its own.
const steady = {
  active: 6,
  overlap: 2.4,
  delayMs: 500,
  delaySource: "tempo",
  freezeEngaged: false,
  grainMs: 250,
  grainSource: "delay",
  peakIn: 0.5,
  peakOut: 0.4,
  grains: [],
  grainSeq: 7,
};

test("answers that repeat and values that stay write nothing to the page", async (t) => {
  const { page, bench } = await openPage({ natives: { getGrainMeter: steady } });
  t.after(() => bench.close());
  await bench.setParameter("grainLink", 1);
  // Long enough for the hold tick to drop to the bar and every display to
  // have shown the steady answer.
  await run(page, bench, 2000);

  await watchWrites(page);
  await run(page, bench, 3000);
  // The host sends values that have not changed, as automation at rest does.
  await bench.setParameter("mix", await bench.parameter("mix"));
  await bench.setParameter("grainLink", 1);
  await run(page, bench, POLL_MS);
  assert.deepEqual(await writesSoFar(page), []);
});

test("a readout that changes keeps its text node and changes only its text", async (t) => {
  const { page, bench } = await openPage({ natives: { getGrainMeter: steady } });
  t.after(() => bench.close());
  await run(page, bench, 2000);

  await watchWrites(page);
  await bench.answer("getGrainMeter", { ...steady, active: 9, overlap: 3.1, delayMs: 750 });
  await bench.setParameter("mix", 61);
  await run(page, bench, POLL_MS);
  const writes = await writesSoFar(page);
  for (const readout of ["meter-active", "meter-overlap", "effective-delay", "val-mix"])
    assert.ok(writes.includes(`characterData ${readout}`), `${readout} did not change: ${writes}`);
  assert.deepEqual(writes.filter((write) => write.startsWith("childList")), []);
  assert.deepEqual(
    await page.evaluate(() => ["meter-active", "meter-overlap", "effective-delay", "val-mix"]
      .map((id) => document.getElementById(id).textContent)),
    ["9", "3.1\u00D7", "= 750 ms", "61 %"]);
});

test("the grain view asks for no frames while it rests, and moves again with grains or a new delay", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  await run(page, bench, 1000);
  await countFrameRequests(page);
  await run(page, bench, 1000);
  assert.equal(await frameRequests(page), 0, "an empty view kept its animation running");

  // Grains arrive: the view animates them, then, with the host stopped (the
  // same snapshot in every answer), they play out, the time axis eases back
  // from their length (3 % of the way a frame, some seconds) and the view
  // rests again.
  const grains = [[300, 400, 0.5, 0.5, 1, 1, 1]];
  await bench.answer("getGrainMeter", { ...bench.fixture.answers.getGrainMeter, grains, grainSeq: 5 });
  await run(page, bench, 500);
  assert.ok(await frameRequests(page) >= 25, "the grains were not animated");
  await run(page, bench, 10000);
  await countFrameRequests(page);
  await run(page, bench, 1000);
  assert.equal(await frameRequests(page), 0, "the view went on asking for frames after the grains ended");

  // A new delay with no grains: the axis eases towards it (the delay line
  // moves) for several seconds, then the view rests once more.
  await bench.answer("getGrainMeter", { ...bench.fixture.answers.getGrainMeter, grains: [], grainSeq: 5, delayMs: 1000 });
  await run(page, bench, 1000);
  assert.ok(await frameRequests(page) >= 50, "the delay line did not follow the easing axis");
  await run(page, bench, 15000);
  await countFrameRequests(page);
  await run(page, bench, 1000);
  assert.equal(await frameRequests(page), 0, "the axis never came to rest");
});
