// The 22 knobs: readouts and angles from the editor's values, and every way of
// turning one (drag, fine drag, wheel, keys, double-click) reaching the
// parameter inside exactly one gesture each, never nested, never left open.
import { test } from "node:test";
import assert from "node:assert/strict";

import { openPage } from "./support/bench.mjs";
import { centreOf, gesturesOf } from "./support/page-helpers.mjs";

const MINUS = "\u2212";

// (parameter, value the host sets, what the readout and the dial's accessible
// value say), across the units and their rounding edges.
const readouts = [
  ["delayTime", 50, "50 ms"],
  ["delayTime", 999.49, "999 ms"],
  ["delayTime", 999.5, "1000 ms"],
  ["delayTime", 1000, "1.00 s"],
  ["delayTime", 1250, "1.25 s"],
  ["delayTime", 1235, "1.24 s"],
  ["delayTime", 4000, "4.00 s"],
  ["grainSize", 4000, "4000 ms"],
  ["grainSize", 200.5, "201 ms"],
  ["density", 12.5, "13 %"],
  ["feedback", 0, "0 %"],
  ["lowCut", 20, "20 Hz"],
  ["lowCut", 999.5, "1000 Hz"],
  ["lowCut", 1000, "1.0 kHz"],
  ["lowCut", 1050, "1.1 kHz"],
  ["highCut", 8000, "8.0 kHz"],
  ["highCut", 20000, "20.0 kHz"],
  ["width", 100, "100 %"],
  ["mix", 35, "35 %"],
  ["jitter", 99.5, "100 %"],
  ["delayScatter", 250.5, "251 ms"],
  ["sizeRandom", 0.4, "0 %"],
  ["gainRandom", 50, "50 %"],
  ["grainTilt", 0.5, "Centre"],
  ["grainTilt", 0.498, "Centre"],
  ["grainTilt", 0.502, "Centre"],
  ["grainTilt", 0.497, `${MINUS}1 %`],
  ["grainTilt", 0.75, "+50 %"],
  ["grainTilt", 0, `${MINUS}100 %`],
  ["grainTilt", 1, "+100 %"],
  ["grainCount", 2, "2\u00D7"],
  ["grainCount", 7.6, "8\u00D7"],
  ["tukeyTaper", 0.01, "0.01"],
  ["tukeyTaper", 1, "1.00"],
  ["direction", 0.4, "Reverse"],
  ["direction", 50, "50 %"],
  ["direction", 99.6, "Forward"],
  ["regenMakeup", 0, "0.0 dB"],
  ["regenMakeup", 3, "+3.0 dB"],
  ["regenMakeup", 0.1, "+0.1 dB"],
  ["duck", 0, "Off"],
  ["duck", 0.4, "0 %"],
  ["driftRate", 0.02, "0.02 Hz"],
  ["driftRate", 0.3, "0.30 Hz"],
  ["driftRate", 0.99, "0.99 Hz"],
  ["driftRate", 1, "1.0 Hz"],
  ["driftRate", 1.05, "1.1 Hz"],
  ["driftDepth", 0, "Off"],
  ["driftDepth", 100, "100 %"],
  ["diffusion", 0, "Off"],
  ["drive", 0.1, "0 %"],
];

test("each readout writes the editor's value in its unit, rounding halves upwards", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  const failures = [];
  for (const [id, value, expected] of readouts) {
    await bench.setParameter(id, value);
    await bench.settle();
    const [text, spoken] = await page.evaluate(
      (knob) => [document.getElementById(`val-${knob}`).textContent, document.getElementById(`knob-${knob}`).getAttribute("aria-valuetext")],
      id,
    );
    if (text !== expected || spoken !== expected) failures.push(`${id} ${value}: "${text}" / "${spoken}", expected "${expected}"`);
  }
  assert.deepEqual(failures, []);
});

test("the pointer turns through 270 degrees with the normalised value", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  const angle = () =>
    page.evaluate(() => {
      const transform = document.querySelector("#knob-mix .knob-stem").style.transform;
      const prefix = "translate(-50%, -100%) rotate(";
      return transform.startsWith(prefix) ? Number.parseFloat(transform.slice(prefix.length)) : NaN;
    });
  for (const [value, degrees] of [[0, -135], [50, 0], [100, 135], [35, -40.5]]) {
    await bench.setParameter("mix", value);
    await bench.settle();
    assert.ok(Math.abs((await angle()) - degrees) < 0.01, `mix ${value}: ${await angle()} degrees`);
  }
  // A skewed knob: its centre value stands straight up.
  await bench.setParameter("delayTime", 316);
  await bench.setParameter("syncMode", 0);
  await bench.settle();
  const delayAngle = await page.evaluate(() =>
    Number.parseFloat(document.querySelector("#knob-delayTime .knob-stem").style.transform.split("rotate(")[1]),
  );
  assert.ok(Math.abs(delayAngle) < 0.1, `delayTime 316 ms at ${delayAngle} degrees`);
});

// Drags on the mix knob (0 to 100, linear): 220 px is the whole range, and
// Shift makes it five times finer.
const drags = [
  { name: "upwards", moves: [[-110, false]], expected: 85 },
  { name: "downwards, stopping at the bottom", moves: [[300, false]], expected: 0 },
  { name: "with Shift, five times finer", moves: [[-110, true]], expected: 45 },
  { name: "pressing Shift halfway keeps the motion so far", moves: [[-55, false], [-55, true]], expected: 65 },
  { name: "releasing Shift halfway goes on at full rate from there", moves: [[-55, true], [-55, false]], expected: 65 },
];

for (const drag of drags) {
  test(`a drag ${drag.name} is one gesture`, async (t) => {
    const { page, bench } = await openPage();
    t.after(() => bench.close());
    await bench.clear();
    const centre = await centreOf(page, "#knob-mix");
    await page.mouse.move(centre.x, centre.y);
    await page.mouse.down();
    let y = centre.y;
    for (const [dy, fine] of drag.moves) {
      if (fine) await page.keyboard.down("Shift");
      else await page.keyboard.up("Shift");
      y += dy;
      await page.mouse.move(centre.x, y, { steps: 11 });
    }
    await page.mouse.up();
    await page.keyboard.up("Shift");
    await bench.settle();

    const gestures = gesturesOf(await bench.sent(), bench.fixture, "mix");
    assert.equal(gestures.length, 1);
    assert.ok(gestures[0].length >= 11, "one value per pointer move");
    assert.ok(Math.abs((await bench.parameter("mix")) - drag.expected) < 0.06, `mix at ${await bench.parameter("mix")}`);
  });
}

test("a drag that loses its pointer capture or is cancelled ends exactly once", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  for (const end of ["lost capture", "cancel"]) {
    await bench.clear();
    const centre = await centreOf(page, "#knob-mix");
    await page.mouse.move(centre.x, centre.y);
    await page.mouse.down();
    await page.mouse.move(centre.x, centre.y - 20, { steps: 2 });
    await page.evaluate((how) => {
      const dial = document.getElementById("knob-mix");
      if (how === "cancel") dial.dispatchEvent(new PointerEvent("pointercancel", { pointerId: 1, bubbles: true }));
      else dial.releasePointerCapture(1);
    }, end);
    const before = await page.evaluate(() => document.getElementById("val-mix").textContent);
    await page.mouse.move(centre.x, centre.y - 100, { steps: 4 });
    await page.mouse.up();
    await bench.settle();
    assert.equal(gesturesOf(await bench.sent(), bench.fixture, "mix").length, 1, end);
    assert.equal(await page.locator("#val-mix").textContent(), before, `${end}: the knob moved after the drag ended`);
  }
});

test("a wheel burst is one gesture that ends 250 ms after its last event", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  await bench.clear();
  const centre = await centreOf(page, "#knob-mix");
  await page.mouse.move(centre.x, centre.y);
  for (let event = 0; event < 4; ++event) {
    await page.mouse.wheel(0, -100);
    await page.clock.runFor(100);
  }
  await bench.settle();
  const endsSoFar = () => bench.sent().then((sent) => sent.filter((e) => e.payload?.eventType === "sliderDragEnded").length);
  await page.clock.runFor(149); // 249 ms after the last event
  await bench.settle();
  assert.equal(await endsSoFar(), 0, "the gesture ended early");
  await page.clock.runFor(1);
  await bench.settle();
  assert.deepEqual(gesturesOf(await bench.sent(), bench.fixture, "mix").map((values) => values.length), [4]);
  assert.ok(Math.abs((await bench.parameter("mix")) - 43) < 0.06);
});

test("a key press or a drag during a wheel gesture ends the wheel's gesture before its own", async (t) => {
  const { page, bench } = await openPage({ clock: true });
  t.after(() => bench.close());
  const centre = await centreOf(page, "#knob-mix");
  await page.mouse.move(centre.x, centre.y);
  await bench.clear();
  await page.mouse.wheel(0, -100);
  await page.locator("#knob-mix").focus();
  await page.keyboard.press("ArrowUp");
  await page.mouse.wheel(0, -100);
  await page.mouse.down();
  await page.mouse.move(centre.x, centre.y - 22, { steps: 2 });
  await page.mouse.up();
  await page.clock.runFor(1000);
  await bench.settle();
  const gestures = gesturesOf(await bench.sent(), bench.fixture, "mix");
  assert.deepEqual(gestures.map((values) => values.length), [1, 1, 1, 2]);
});

test("wheel events while dragging are swallowed and move nothing", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  const centre = await centreOf(page, "#knob-mix");
  await page.mouse.move(centre.x, centre.y);
  await bench.clear();
  await page.mouse.down();
  await page.mouse.wheel(0, -400);
  await page.clock.runFor(1000);
  await page.mouse.up();
  await bench.settle();
  assert.deepEqual(gesturesOf(await bench.sent(), bench.fixture, "mix"), [[]]);
  assert.equal(await bench.parameter("mix"), 35);
});

// Wheel bursts on the mix knob, one nudge being 2 %. A wheel's notches (its
// legacy wheelDeltaY a multiple of 120, whatever pixels the web view gives
// them) step one nudge each, also when the web view merged several into one
// event, at most four an event; line and page deltas step at least one and at
// most four nudges an event; a touchpad's pixel deltas add up within the
// gesture and step one nudge per 100 px, keeping the rest.
// Events: [deltaMode, deltaY, wheelDeltaY].
const touchpad = (deltaY) => [0, deltaY, -deltaY];
const wheelBursts = [
  { name: "one WebKitGTK notch (78 px)", events: [[0, -78, 120]], nudges: 1 },
  { name: "one WebView2 notch (100 px)", events: [[0, -100, 120]], nudges: 1 },
  { name: "one notch down", events: [[0, 78, -120]], nudges: -1 },
  { name: "three quick notches", events: Array(3).fill([0, -78, 120]), nudges: 3 },
  { name: "two WebKitGTK notches in one event", events: [[0, -156, 240]], nudges: 2 },
  { name: "three WebKitGTK notches in one event", events: [[0, -234, 360]], nudges: 3 },
  { name: "three WebKitGTK notches down in one event", events: [[0, 234, -360]], nudges: -3 },
  { name: "three WebView2 notches in one event", events: [[0, -300, 360]], nudges: 3 },
  { name: "a notch, then two in one event", events: [[0, -78, 120], [0, -156, 240]], nudges: 3 },
  { name: "six notches in one event (four at most)", events: [[0, -468, 720]], nudges: 4 },
  { name: "ten 10 px touchpad events", events: Array(10).fill(touchpad(-10)), nudges: 1 },
  { name: "three 50 px touchpad events (the rest kept)", events: Array(3).fill(touchpad(-50)), nudges: 1 },
  { name: "four 50 px touchpad events", events: Array(4).fill(touchpad(-50)), nudges: 2 },
  { name: "one 150 px touchpad event", events: [touchpad(-150)], nudges: 1 },
  { name: "a 1000 px touchpad fling", events: [touchpad(-1000)], nudges: 4 },
  { name: "60 px up then 60 px down", events: [touchpad(-60), touchpad(60)], nudges: 0 },
  { name: "a 60 px touch, a pause, another 60 px", events: [touchpad(-60), "pause", touchpad(-60)], nudges: 0 },
  { name: "one line", events: [[1, -1, 0]], nudges: 1 },
  { name: "three lines (99 px)", events: [[1, -3, 0]], nudges: 1 },
  { name: "five lines (165 px)", events: [[1, -5, 0]], nudges: 1.65 },
  { name: "three separate one-line events", events: Array(3).fill([1, -1, 0]), nudges: 3 },
  { name: "one page", events: [[2, -1, 0]], nudges: 4 },
  { name: "one page down", events: [[2, 1, 0]], nudges: -4 },
];

for (const burst of wheelBursts) {
  test(`wheel: ${burst.name} moves ${burst.nudges} nudges`, async (t) => {
    const { page, bench } = await openPage();
    t.after(() => bench.close());
    await bench.clear();
    for (const event of burst.events) {
      if (event === "pause") {
        await page.clock.runFor(250);
        continue;
      }
      const prevented = await page.evaluate(([deltaMode, deltaY, wheelDeltaY]) => {
        const wheel = new WheelEvent("wheel", { deltaMode, deltaY, wheelDeltaY, bubbles: true, cancelable: true });
        document.getElementById("knob-mix").dispatchEvent(wheel);
        return wheel.defaultPrevented;
      }, event);
      assert.ok(prevented, "the page scrolled instead of the knob turning");
      await page.clock.runFor(16);
    }
    await page.clock.runFor(1000);
    await bench.settle();
    assert.ok(Math.abs((await bench.parameter("mix")) - (35 + 2 * burst.nudges)) < 0.06, `mix at ${await bench.parameter("mix")}`);
    // A touch too light to step opens no gesture at all.
    const gestures = gesturesOf(await bench.sent(), bench.fixture, "mix");
    assert.equal(gestures.length, burst.nudges === 0 ? 0 : 1);
  });
}

test("a sideways swipe turns nothing and is left to the page", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  await bench.clear();
  const prevented = await page.evaluate(() => {
    const results = [];
    for (const [deltaX, deltaY] of [[100, 0], [80, -60]]) {
      const wheel = new WheelEvent("wheel", { deltaX, deltaY, bubbles: true, cancelable: true });
      document.getElementById("knob-mix").dispatchEvent(wheel);
      results.push(wheel.defaultPrevented);
    }
    return results;
  });
  await page.clock.runFor(1000);
  await bench.settle();
  assert.deepEqual(prevented, [false, false]);
  assert.deepEqual(gesturesOf(await bench.sent(), bench.fixture, "mix"), []);
});

test("arrow keys nudge one step each as a gesture of their own; other keys are left alone", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  await page.locator("#knob-mix").focus();
  await bench.clear();
  // Each press waits for the editor's report of the last: the library takes
  // that report as the knob's value, so a press overtaking it would step from
  // the value before (a round trip of milliseconds against a key repeat of
  // tens of milliseconds; the browser runs input ahead of other events).
  for (const key of ["ArrowUp", "ArrowRight", "ArrowRight", "ArrowDown"]) {
    await page.keyboard.press(key);
    await bench.settle();
  }
  const leftAlone = await page.evaluate(() =>
    ["PageUp", "Home", "a", " "].map((key) => {
      const press = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
      document.getElementById("knob-mix").dispatchEvent(press);
      return press.defaultPrevented;
    }),
  );
  await bench.settle();
  assert.deepEqual(leftAlone, [false, false, false, false]);
  assert.deepEqual(gesturesOf(await bench.sent(), bench.fixture, "mix").map((values) => values.length), [1, 1, 1, 1]);
  assert.ok(Math.abs((await bench.parameter("mix")) - 39) < 0.06);

  // A stepped knob moves by its own step, not by a nudge too small to reach it.
  await page.locator("#knob-grainCount").focus();
  await page.keyboard.press("ArrowUp");
  await bench.settle();
  assert.equal(await bench.parameter("grainCount"), 9);
  assert.equal(await page.locator("#val-grainCount").textContent(), "9\u00D7");
});

// Every knob at the bottom of its range nudged up, and at the top nudged
// down, moves in that direction by a fiftieth of its travel, as the parameter
// stores it, or by one step where that would store the end itself: on a
// skewed knob the snapping would otherwise swallow a nudge at the bottom.
test("a nudge moves every knob off either end of its range, skewed or not", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  await bench.setParameter("syncMode", 0);
  const failures = [];
  for (const id of bench.fixture.sliders) {
    const { properties: { start, end, interval }, fiftiethIn: [upFromStart, downFromEnd] } = bench.fixture.parameters[id];
    const up = upFromStart === start ? start + interval : upFromStart;
    const down = downFromEnd === end ? end - interval : downFromEnd;
    const nudges = [[start, "ArrowUp", 1, up], [end, "ArrowDown", -1, down], [start, "WheelUp", 1, up]];
    for (const [from, key, direction, expected] of nudges) {
      await bench.setParameter(id, from);
      await bench.settle();
      const before = await bench.parameter(id);
      if (key === "WheelUp") {
        await page.evaluate((knob) => {
          const notch = new WheelEvent("wheel", { deltaY: -78, wheelDeltaY: 120, bubbles: true, cancelable: true });
          document.getElementById(`knob-${knob}`).dispatchEvent(notch);
        }, id);
        await page.clock.runFor(300);
      } else {
        await page.locator(`#knob-${id}`).focus();
        await page.keyboard.press(key);
      }
      await bench.settle();
      const after = await bench.parameter(id);
      if (!(Math.abs(after - expected) < interval / 4) || (after - before) * direction < interval * 0.99)
        failures.push(`${id} from ${before} by ${key}: ${after}, expected ${expected}`);
    }
  }
  assert.deepEqual(failures, []);
});

test("double-click resets a knob to its default as one gesture", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  for (const [id, moved, text] of [["grainTilt", 0.9, "Centre"], ["mix", 80, "35 %"], ["driftRate", 4, "0.30 Hz"], ["grainCount", 16, "8\u00D7"]]) {
    await bench.setParameter(id, moved);
    await bench.settle();
    await bench.clear();
    // force: a dimmed cell (Drift Rate while Depth is 0) is aria-disabled,
    // which the test driver takes for disabled, yet its knob still works.
    await page.locator(`#knob-${id}`).dblclick({ force: true });
    await bench.settle();
    assert.equal(await page.locator(`#val-${id}`).textContent(), text, id);
    const withValues = gesturesOf(await bench.sent(), bench.fixture, id).filter((values) => values.length > 0);
    assert.equal(withValues.length, 1, id);
  }
});
