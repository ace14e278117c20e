// Rules that hold across the whole page: the sheet does not zoom, a button
// clicked with the mouse does not keep the keyboard focus, and the settings
// popover closes on any press outside it, a knob's drag included.
import { test } from "node:test";
import assert from "node:assert/strict";

import { openPage } from "./support/bench.mjs";
import { centreOf, gesturesOf } from "./support/page-helpers.mjs";

// Records, after every handler of the page has run, whether each wheel and
// key event had its default action (the web view's zoom) prevented.
function watchDefaults(page) {
  return page.evaluate(() => {
    window.__defaults = [];
    for (const type of ["wheel", "keydown"])
      window.addEventListener(type, (event) => window.__defaults.push([type, event.key ?? "", event.defaultPrevented]), { passive: true });
  });
}

test("Ctrl or Cmd with the wheel (a pinch) zooms nothing and turns no knob", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  await watchDefaults(page);
  for (const modifier of ["Control", "Meta"]) {
    for (const over of ["#knob-mix", ".footer-text"]) {
      const centre = await centreOf(page, over);
      await page.mouse.move(centre.x, centre.y);
      await page.keyboard.down(modifier);
      await page.mouse.wheel(0, -300);
      await page.mouse.wheel(0, 300);
      await page.keyboard.up(modifier);
    }
  }
  // Without a modifier the wheel over the sheet is left alone.
  await page.mouse.wheel(0, -100);
  await page.clock.runFor(1000);
  await bench.settle();
  const wheels = await page.evaluate(() => window.__defaults.filter(([type]) => type === "wheel").map(([, , prevented]) => prevented));
  assert.deepEqual(wheels, [true, true, true, true, true, true, true, true, false]);
  assert.equal(await page.evaluate(() => window.visualViewport.scale), 1);
  assert.equal(await bench.parameter("mix"), 35);
  assert.deepEqual(gesturesOf(await bench.sent(), bench.fixture, "mix"), []);
});

test("Ctrl or Cmd with + - = 0 is kept from the web view; the keys alone are not", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  await watchDefaults(page);
  const zooming = ["Control+Equal", "Control+Minus", "Control+Digit0", "Control+Shift+Equal", "Control+NumpadAdd",
    "Control+NumpadSubtract", "Meta+Equal", "Meta+Minus", "Meta+Digit0"];
  for (const keys of zooming) await page.keyboard.press(keys);
  for (const keys of ["Equal", "Minus", "Digit0", "Control+KeyA"]) await page.keyboard.press(keys);
  const presses = await page.evaluate(() =>
    window.__defaults.filter(([type, key]) => type === "keydown" && !["Control", "Meta", "Shift"].includes(key)),
  );
  assert.deepEqual(presses.map(([, , prevented]) => prevented), [...zooming.map(() => true), false, false, false, false]);
  assert.equal(await page.evaluate(() => window.visualViewport.scale), 1);
});

test("a button clicked with the mouse gives up the focus; from the keyboard it keeps it", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  const buttons = await page.evaluate(() =>
    [...document.querySelectorAll("button")].filter((button) => !button.disabled).map((button) => button.id),
  );
  // Delete is disabled while the current preset is the placeholder "Default".
  assert.ok(buttons.length >= 16, `${buttons.length} buttons`);
  await page.evaluate((ids) => {
    window.__clicks = {};
    for (const id of ids) document.getElementById(id).addEventListener("click", () => (window.__clicks[id] = (window.__clicks[id] ?? 0) + 1));
  }, buttons);

  const failures = [];
  for (const id of buttons) {
    const button = page.locator(`#${id}`);
    // The switch lives in the popover: open it first, from the keyboard.
    if (id === "tips-toggle" && (await page.locator("#settings-popover").isHidden())) await page.locator("#gear-btn").press("Enter");
    const clicks = () => page.evaluate((which) => window.__clicks[which] ?? 0, id);
    const focused = () => page.evaluate((which) => document.activeElement?.id === which, id);

    const before = await clicks();
    await button.click();
    if (await focused()) failures.push(`${id} kept the focus after a mouse click`);
    await page.keyboard.press("Space");
    await page.keyboard.press("Enter");
    if ((await clicks()) !== before + 1) failures.push(`${id}: Space or Enter after a mouse click clicked it again`);

    await button.focus();
    await page.keyboard.press("Space");
    await page.keyboard.press("Enter");
    if ((await clicks()) !== before + 3) failures.push(`${id}: Space and Enter from the keyboard did not click it`);
    if (!(await focused())) failures.push(`${id} lost the focus to a keyboard click`);
    await page.keyboard.press("Escape");
    await page.locator("body").evaluate((body) => document.activeElement?.blur());
  }
  assert.deepEqual(failures, []);
});

// The presses that would do harm twice: a second randomise loses the sound
// kept in the other slot, a second Delete click deletes.
test("Space and Enter after a mouse click on the die or a first Delete do nothing; after Tab they press them", async (t) => {
  const { page, bench } = await openPage({ userPresets: ["Warm Room"], currentPreset: "Warm Room" });
  t.after(() => bench.close());
  // Two separate presses, as far apart as a user's second thought.
  const pressKeys = async () => {
    for (const key of ["Space", "Enter"]) {
      await page.keyboard.press(key);
      await bench.settle();
      await page.clock.runFor(400);
    }
  };
  const randomises = async () => (await bench.calls("randomise")).length;
  const armed = () => page.locator("#preset-delete").getAttribute("data-armed");

  await page.locator("#ab-random").click();
  await bench.settle();
  await pressKeys();
  assert.equal(await randomises(), 1);
  await page.locator("#preset-delete").click();
  await bench.settle();
  await pressKeys();
  assert.deepEqual([await armed(), await bench.calls("deletePreset")], ["1", []]);
  await page.clock.runFor(3000);

  await page.locator("#ab-copy").focus();
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.id), "ab-random");
  await pressKeys();
  assert.equal(await randomises(), 3);
  await page.locator("#preset-load").focus();
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.id), "preset-delete");
  await pressKeys();
  assert.deepEqual(await bench.calls("deletePreset"), [["Warm Room"]]);
});

test("Tab reaches the gear, and Enter then opens and closes the settings", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.id), "gear-btn");
  await page.keyboard.press("Enter");
  assert.equal(await page.locator("#gear-btn").getAttribute("aria-expanded"), "true");
  assert.equal(await page.locator("#settings-popover").isHidden(), false);
  await page.keyboard.press("Enter");
  assert.equal(await page.locator("#settings-popover").isHidden(), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), "gear-btn");
});

// Where a press lands, and whether it closes the open settings popover.
const presses = [
  { on: "#knob-mix", closes: true },
  { on: "#seg-source-stereo", closes: true },
  { on: "#combo-grainShape", closes: true },
  { on: ".footer-text", closes: true },
  { on: "#lang-select", closes: false },
  { on: "#tips-toggle", closes: false },
  { on: ".settings-popover .settings-label >> nth=1", closes: false },
];

test("a press outside the settings popover closes it at once, even on a knob being dragged", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  const failures = [];
  for (const { on, closes } of presses) {
    if (await page.locator("#settings-popover").isHidden()) await page.locator("#gear-btn").click();
    const target = await centreOf(page, on);
    await page.mouse.move(target.x, target.y);
    await page.mouse.down();
    const open = await page.locator("#settings-popover").isVisible();
    if (open === closes) failures.push(`${on}: ${open ? "left it open" : "closed it"}`);
    if (closes && (await page.locator("#gear-btn").getAttribute("aria-expanded")) !== "false") failures.push(`${on}: gear still expanded`);
    await page.mouse.up();
  }
  assert.deepEqual(failures, []);

  // The press on the knob was a drag like any other.
  await bench.clear();
  await page.locator("#gear-btn").click();
  const knob = await centreOf(page, "#knob-mix");
  await page.mouse.move(knob.x, knob.y);
  await page.mouse.down();
  await page.mouse.move(knob.x, knob.y - 44, { steps: 4 });
  await page.mouse.up();
  await bench.settle();
  assert.equal(await page.locator("#settings-popover").isHidden(), true);
  assert.equal(gesturesOf(await bench.sent(), bench.fixture, "mix").length, 1);
  assert.ok(Math.abs((await bench.parameter("mix")) - 55) < 0.06);
});

test("Escape closes the settings popover and hands the focus back to the gear", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  await page.locator("#gear-btn").click();
  await page.locator("#lang-select").focus();
  await page.keyboard.press("Escape");
  assert.equal(await page.locator("#settings-popover").isHidden(), true);
  assert.equal(await page.locator("#gear-btn").getAttribute("aria-expanded"), "false");
  assert.equal(await page.evaluate(() => document.activeElement.id), "gear-btn");
  // A second click on the gear opens it again; a third closes it.
  await page.locator("#gear-btn").click();
  assert.equal(await page.locator("#settings-popover").isHidden(), false);
  await page.locator("#gear-btn").click();
  assert.equal(await page.locator("#settings-popover").isHidden(), true);
});
