// The grain meter poll and what it feeds: one call at a time, a lost answer
// given up, the level meter's fall, hold and clip lamp, Active and Overlap,
// the effective-delay and linked-grain readouts and the waiting Freeze.
import { test } from "node:test";
import assert from "node:assert/strict";

import { openPage, HOLD } from "./support/bench.mjs";
import { consoleLines } from "./support/page-helpers.mjs";

const POLL_MS = 66;

async function tick(page, bench, ms = POLL_MS) {
  await page.clock.runFor(ms);
  await bench.settle();
}

// As the web view reports a page hidden and shown again.
async function setVisibility(page, state) {
  await page.evaluate((visibility) => {
    Object.defineProperty(document, "visibilityState", { value: visibility, configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
  }, state);
}

test("one meter call at a time; a lost answer is given up after 500 ms, and a late one never shows over a newer", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  const quiet = bench.fixture.answers.getGrainMeter;
  await bench.hold("getGrainMeter");
  await bench.clear();

  // The call of the tick at 66 ms stays out; the ticks up to 528 ms are
  // dropped, not queued; the tick at 594 ms (528 ms after the call) asks again.
  await tick(page, bench);
  for (let at = 2 * POLL_MS; at <= 8 * POLL_MS; at += POLL_MS) await tick(page, bench);
  assert.equal((await bench.calls("getGrainMeter")).length, 1, "a tick did not wait for the call out");
  await tick(page, bench);
  assert.equal((await bench.calls("getGrainMeter")).length, 2, "the lost call held the poll");

  await bench.release("getGrainMeter", { ...quiet, active: 7 }, 1);
  await bench.settle();
  assert.equal(await page.locator("#meter-active").textContent(), "7");
  // The late answer of the given-up call is older: it shows nothing, but a
  // clip in it still lights the lamp, which holds any clip until clicked.
  await bench.release("getGrainMeter", { ...quiet, active: 3, peakOut: 2 }, 0);
  await bench.settle();
  assert.equal(await page.locator("#meter-active").textContent(), "7");
  assert.equal(await page.locator("#clip-lamp").evaluate((lamp) => lamp.classList.contains("lit")), true);

  // Answered again, the poll runs at its period.
  await bench.restore("getGrainMeter");
  await bench.clear();
  for (let i = 0; i < 5; ++i) await tick(page, bench);
  assert.equal((await bench.calls("getGrainMeter")).length, 5);
  assert.equal(await page.locator("#meter-active").textContent(), "0");
});

test("a page shown again stops waiting for the answer that fell while it was hidden", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  await bench.hold("getGrainMeter");
  await bench.clear();
  await tick(page, bench);
  await setVisibility(page, "hidden");
  await tick(page, bench);
  assert.equal((await bench.calls("getGrainMeter")).length, 1);
  await setVisibility(page, "visible");
  await tick(page, bench);
  assert.equal((await bench.calls("getGrainMeter")).length, 2, "still waiting after the page came back");
});

// What the level meter shows: the bar's level in dBFS, the input hairline's
// end and the hold tick's edges in px from the track's inner left edge.
const readLevelMeter = (page) =>
  page.evaluate(() => {
    const percent = (text) => Number(/([\d.]+)%/.exec(text)[1]);
    const toDb = (pct) => (pct / 100) * 54 - 48;
    // The stretch a clip path "inset(0 R 0 L)" in px leaves of the track.
    const width = document.getElementById("level-hold").parentElement.clientWidth;
    const shown = (id) => {
      // Serialised as one to four lengths, as margins are.
      const [top, right = top, , left = right] = /inset\(([^)]*)\)/
        .exec(getComputedStyle(document.getElementById(id)).clipPath)[1].split(" ").map(parseFloat);
      return { left, right: width - right };
    };
    const hold = document.getElementById("level-hold");
    return {
      width,
      out: toDb(100 - percent(getComputedStyle(document.getElementById("level-out")).clipPath.split(" ")[1])),
      hold: hold.classList.contains("off") ? null : shown("level-hold"),
      input: shown("level-in").right,
      lit: document.getElementById("clip-lamp").classList.contains("lit"),
    };
  });

// Where a level lies on the track, in px from its inner left edge.
const onTrack = (db, width) => ((Math.min(6, Math.max(-48, db)) + 48) / 54) * width;

// The level meter, poll by poll, in ms after a full-scale peak: the bar
// (dBFS) rises at once and falls 1.5 dB per poll to the -48 floor; the hold
// tick stays 1.5 s, then drops to the bar's level of that moment (hidden at
// the floor); a peak above 1.0 lights the lamp until the meter is clicked.
// The tick and the input's hairline stand on whole pixels, as the edges of a
// box would: the tick's 2 px are centred on its level, the hairline ends at
// its level.
const levelRows = [
  { at: 0, peakOut: 1.0, peakIn: 0.5, out: 0, hold: 0, input: -6.0206, lit: false },
  { at: 66, out: -1.5, hold: 0, input: -7.5206, lit: false },
  { at: 660, out: -15, hold: 0, lit: false },
  { at: 1452, out: -33, hold: 0 },
  { at: 1518, out: -34.5, hold: -34.5 },
  { at: 2112, out: -48, hold: -34.5, input: -48 },
  { at: 2970, out: -48, hold: -34.5 },
  { at: 3036, out: -48, hold: null },
  { at: 3102, peakOut: 1.01, out: 20 * Math.log10(1.01), hold: 20 * Math.log10(1.01), lit: true },
  { at: 3168, out: 20 * Math.log10(1.01) - 1.5, lit: true },
  { at: 3234, clickMeter: true, out: 20 * Math.log10(1.01) - 3, lit: false },
  // The input never lights the lamp, however loud.
  { at: 3300, peakIn: 4, input: 6, lit: false },
];

test("the level meter's fall, hold and clip lamp, poll by poll", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  const quiet = bench.fixture.answers.getGrainMeter;

  const failures = [];
  let at = 0;
  for (const row of levelRows) {
    // Silent polls up to the row, then the row's own answer.
    await bench.answer("getGrainMeter", quiet);
    while (at < row.at) {
      await tick(page, bench);
      at += POLL_MS;
    }
    if (row.clickMeter) await page.locator("#levelMeter").click();
    await bench.answer("getGrainMeter", { ...quiet, peakOut: row.peakOut ?? 0, peakIn: row.peakIn ?? 0 });
    await tick(page, bench);
    at += POLL_MS;
    const shown = await readLevelMeter(page);
    const expected = {
      out: row.out,
      hold: row.hold === null ? null : row.hold !== undefined && {
        left: Math.round(onTrack(row.hold, shown.width) - 1),
        right: Math.round(onTrack(row.hold, shown.width) + 1),
      },
      input: row.input !== undefined && Math.round(onTrack(row.input, shown.width)),
      lit: row.lit,
    };
    for (const key of ["out", "hold", "input", "lit"]) {
      if (!(key in row)) continue;
      const same = key === "out"
        ? Math.abs(shown[key] - expected[key]) < 0.01
        : JSON.stringify(shown[key]) === JSON.stringify(expected[key]);
      if (!same) failures.push(`${row.at} ms ${key}: ${JSON.stringify(shown[key])}, expected ${JSON.stringify(expected[key])}`);
    }
  }
  assert.deepEqual(failures, []);
});

test("the hairline and the hold tick keep their levels when the track's width changes", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  await bench.answer("getGrainMeter", { ...bench.fixture.answers.getGrainMeter, peakOut: 1.0, peakIn: 0.5 });
  await tick(page, bench);
  const before = await readLevelMeter(page);

  // As when a face arrives or the language changes: the texts beside the
  // track take another width, and the track the rest.
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        const line = document.getElementById("level-in");
        line.parentElement.style.flex = "0 0 150px";
        new ResizeObserver((_, observer) => {
          observer.disconnect();
          resolve();
        }).observe(line);
      })
  );
  const after = await readLevelMeter(page);
  assert.notEqual(after.width, before.width);
  assert.deepEqual(
    { input: after.input, hold: after.hold },
    {
      input: Math.round(onTrack(-6.0206, after.width)),
      hold: { left: Math.round(onTrack(0, after.width) - 1), right: Math.round(onTrack(0, after.width) + 1) },
    }
  );
});

test("before the first answer the meter shows the floor with no hold tick", async (t) => {
  const { page, bench } = await openPage({ natives: { getGrainMeter: HOLD } });
  t.after(() => bench.close());
  const shown = await page.evaluate(() => ({
    out: getComputedStyle(document.getElementById("level-out")).clipPath,
    hold: document.getElementById("level-hold").classList.contains("off"),
    active: document.getElementById("meter-active").textContent,
  }));
  assert.deepEqual(shown, { out: "inset(0px 100% 0px 0px)", hold: true, active: "\u2014" });
});

// Meter answers and the readouts they feed, in order on one page: each step
// sets the host's parameters and the meter's answer, then polls once.
const readoutSteps = [
  { meter: { active: 12, overlap: 5.6 }, shown: { "meter-active": "12", "meter-overlap": "5.6\u00D7" } },
  { meter: { active: 3, overlap: 0.04 }, shown: { "meter-active": "3", "meter-overlap": "0.0\u00D7" } },
  // The delay the engine plays, under the Division select.
  { settings: { syncMode: 1 }, meter: { delayMs: 1500, delaySource: "tempo" }, shown: { "effective-delay": "= 1.50 s", "effective-delay.warn": false } },
  { meter: { delayMs: 500, delaySource: "fallback" }, shown: { "effective-delay": "= 500 ms", "effective-delay.warn": true } },
  { meter: { delayMs: 14000, delaySource: "clamped" }, shown: { "effective-delay": "= 14.00 s", "effective-delay.warn": true } },
  { meter: { delayMs: 0, delaySource: "free" }, shown: { "effective-delay": "= 14.00 s" } },
  // The linked grain length; the Size dial is dimmed while linked unless the
  // link fell back to the knob's own length.
  {
    settings: { grainLink: 1 },
    meter: { grainMs: 250, grainSource: "delay" },
    shown: { "grain-linked": "= 250 ms", "grain-linked.warn": false, "grain-linked.hidden": false, "knob-grainSize.knob-dial-inert": true },
  },
  {
    settings: { grainLink: 2 },
    meter: { grainMs: 200, grainSource: "fallback" },
    shown: { "grain-linked": "= 200 ms", "grain-linked.warn": true, "knob-grainSize.knob-dial-inert": false, "knob-grainSize.aria-disabled": "false" },
  },
  {
    meter: { grainMs: 4000, grainSource: "clamped" },
    shown: { "grain-linked": "= 4.00 s", "grain-linked.warn": true, "knob-grainSize.knob-dial-inert": true, "knob-grainSize.aria-disabled": "true" },
  },
  {
    settings: { grainLink: 0 },
    meter: { grainMs: 200, grainSource: "free" },
    shown: { "grain-linked.hidden": true, "val-grainSize.hidden": false, "grain-linked.warn": false, "knob-grainSize.knob-dial-inert": false },
  },
  // Freeze waits, lit and breathing, until the engine says it holds.
  { settings: { freeze: true }, meter: { freezeEngaged: false }, shown: { "seg-freeze-on.active": true, "seg-freeze-on.armed": true } },
  { meter: { freezeEngaged: true }, shown: { "seg-freeze-on.armed": false } },
  { meter: { freezeEngaged: "true" }, shown: { "seg-freeze-on.armed": false } },
  { meter: { freezeEngaged: 1 }, shown: { "seg-freeze-on.armed": true } },
  { settings: { freeze: false }, meter: { freezeEngaged: false }, shown: { "seg-freeze-on.active": false, "seg-freeze-on.armed": false } },
];

test("the meter's answers feed Active, Overlap, the effective delay, the linked grain and the waiting Freeze", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  const quiet = bench.fixture.answers.getGrainMeter;
  const failures = [];
  for (const [index, { settings = {}, meter, shown }] of readoutSteps.entries()) {
    for (const [id, value] of Object.entries(settings)) await bench.setParameter(id, value);
    await bench.answer("getGrainMeter", { ...quiet, ...meter });
    await tick(page, bench);
    const seen = await page.evaluate((keys) =>
      Object.fromEntries(keys.map((key) => {
        const [id, detail] = key.split(".");
        const element = document.getElementById(id);
        if (detail === undefined) return [key, element.textContent];
        if (detail === "aria-disabled") return [key, element.getAttribute(detail)];
        return [key, element.classList.contains(detail)];
      })), Object.keys(shown));
    for (const [key, value] of Object.entries(shown))
      if (seen[key] !== value) failures.push(`step ${index} ${JSON.stringify(meter)}: ${key} is ${seen[key]}, expected ${value}`);
  }
  assert.deepEqual(failures, []);
});

test("a freeze that holds when the page opens never shows the waiting state first", async (t) => {
  const { page, bench } = await openPage({ natives: { getGrainMeter: HOLD } });
  t.after(() => bench.close());
  await bench.setParameter("freeze", true);
  await bench.settle();
  const armed = () => page.locator("#seg-freeze-on").evaluate((segment) => segment.classList.contains("armed"));
  assert.equal(await armed(), false, "no meter answer yet is not a freeze that does not hold");
  await bench.release("getGrainMeter", { ...bench.fixture.answers.getGrainMeter, freezeEngaged: true });
  await bench.settle();
  assert.equal(await armed(), false);
  // Switched off on the page, the waiting state goes at once.
  await bench.answer("getGrainMeter", { ...bench.fixture.answers.getGrainMeter, freezeEngaged: false });
  await tick(page, bench);
  assert.equal(await armed(), true);
  await page.locator("#seg-freeze-off").click();
  assert.equal(await armed(), false);
});

test("an answer that is not an object stops the meter for good, keeping what it showed", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  await bench.answer("getGrainMeter", { ...bench.fixture.answers.getGrainMeter, active: 9 });
  await tick(page, bench);
  await bench.answer("getGrainMeter", "{ not json");
  await tick(page, bench);
  await bench.clear();
  await tick(page, bench, 2000);
  assert.equal(consoleLines(bench, "error", "getGrainMeter failed, meter stopped:").length, 1);
  assert.deepEqual(await bench.calls("getGrainMeter"), []);
  assert.equal(await page.locator("#meter-active").textContent(), "9");
});
