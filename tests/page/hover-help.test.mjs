// Hover help: one tip box after a 350 ms dwell, none while a pointer is
// pressed, always inside the 940 × 693 view, and a switch (remembered in the
// web view's local storage) that silences every tip but its own and the gear's.
import { test } from "node:test";
import assert from "node:assert/strict";

import { openPage } from "./support/bench.mjs";
import { centreOf, i18n } from "./support/page-helpers.mjs";

const VIEW = { width: 940, height: 693 };
const MARGIN = 8;

function tooltip(page) {
  return page.evaluate(() => {
    const box = document.getElementById("tooltip");
    return {
      visible: box.classList.contains("visible"),
      hidden: box.getAttribute("aria-hidden"),
      title: box.querySelector(".tooltip-title")?.textContent ?? null,
      body: box.querySelector(".tooltip-body")?.textContent ?? null,
    };
  });
}

async function hover(page, selector) {
  const centre = await centreOf(page, selector);
  await page.mouse.move(centre.x, centre.y);
}

test("a tip shows after a 350 ms dwell and goes when the pointer leaves its control", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  await hover(page, "#knob-mix");
  await page.clock.runFor(349);
  assert.equal((await tooltip(page)).visible, false, "shown before the dwell was over");
  await page.clock.runFor(1);
  const { t: title, b: body } = i18n.tr("knob-mix", "en");
  assert.deepEqual(await tooltip(page), { visible: true, hidden: "false", title, body });

  // The caption under the dial is not the dial: leaving it hides the tip.
  await hover(page, "#knob-mix + .knob-label");
  assert.equal((await tooltip(page)).visible, false);

  // Each new control starts its own dwell.
  await hover(page, "#knob-width");
  await page.clock.runFor(200);
  await hover(page, "#knob-duck");
  await page.clock.runFor(200);
  assert.equal((await tooltip(page)).visible, false);
  await page.clock.runFor(150);
  assert.equal((await tooltip(page)).title, i18n.tr("knob-duck", "en").t);
});

test("no tip opens while a pointer is pressed, and a press hides the tip at once", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  await hover(page, "#knob-mix");
  await page.clock.runFor(200);
  await page.mouse.down();
  await page.clock.runFor(1000);
  assert.equal((await tooltip(page)).visible, false, "a tip opened during a press");
  // Dragged across other controls, still none.
  const width = await centreOf(page, "#knob-width");
  await page.mouse.move(width.x, width.y, { steps: 5 });
  await page.clock.runFor(1000);
  assert.equal((await tooltip(page)).visible, false, "a tip opened during a drag");
  await page.mouse.up();

  await hover(page, "#knob-duck");
  await page.clock.runFor(350);
  assert.equal((await tooltip(page)).visible, true);
  await page.mouse.down();
  assert.equal((await tooltip(page)).visible, false, "the press left the tip up");
  await page.mouse.up();
});

// Controls at the four edges of the view, and where their tips must go.
const edges = [
  { anchor: "#gear-btn", placement: "below" },
  { anchor: "#ab-random", placement: "below" },
  { anchor: "#seg-free", placement: "above", at: "#syncSegments" },
  { anchor: "#knob-jitter", placement: "above" },
  { anchor: "#knob-driftDepth", placement: "above" },
  { anchor: "#knob-regenMakeup", placement: "above" },
  { anchor: "#seg-source-mono", placement: "above", at: "#sourceSegments" },
  { anchor: "#knob-duck", placement: "above" },
  { anchor: "#grainCanvas", placement: "above" },
  { anchor: "#levelMeter", placement: "above" },
];

test("every tip stands inside the view, beside its control, with its arrow on it", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  const failures = [];
  for (const { anchor, placement, at } of edges) {
    await page.mouse.move(1, VIEW.height - 1);
    await page.clock.runFor(10);
    await hover(page, anchor);
    await page.clock.runFor(350);
    const seen = await page.evaluate((selector) => {
      const box = document.getElementById("tooltip");
      const anchorBox = document.querySelector(selector).getBoundingClientRect();
      const tipBox = box.getBoundingClientRect();
      return {
        visible: box.classList.contains("visible"),
        placement: box.dataset.placement,
        arrowX: Number.parseFloat(box.style.getPropertyValue("--arrow-x")),
        maxWidth: Number.parseFloat(getComputedStyle(box).maxWidth),
        anchor: { left: anchorBox.left, right: anchorBox.right, top: anchorBox.top, bottom: anchorBox.bottom },
        tip: { left: tipBox.left, right: tipBox.right, top: tipBox.top, bottom: tipBox.bottom, width: tipBox.width },
      };
    }, at ?? anchor);
    const { tip, anchor: around } = seen;
    const problems = [];
    if (!seen.visible) problems.push("not shown");
    if (seen.placement !== placement) problems.push(`placed ${seen.placement}`);
    if (tip.left < MARGIN - 0.5 || tip.right > VIEW.width - MARGIN + 0.5) problems.push(`runs out sideways (${tip.left}, ${tip.right})`);
    if (tip.top < 0 || tip.bottom > VIEW.height) problems.push(`runs out vertically (${tip.top}, ${tip.bottom})`);
    if (placement === "above" && tip.bottom > around.top - MARGIN + 2) problems.push("covers its control");
    if (placement === "below" && tip.top < around.bottom + MARGIN - 2) problems.push("covers its control");
    // Long bodies take the whole width the box may have, even at the right edge.
    if (Math.abs(tip.width - seen.maxWidth) > 0.5) problems.push(`${tip.width} px wide`);
    const centre = (around.left + around.right) / 2;
    const arrowClamped = centre - tip.left < 10 || tip.right - centre < 10;
    if (!arrowClamped && Math.abs(tip.left + seen.arrowX - centre) > 2) problems.push(`arrow at ${tip.left + seen.arrowX}, control at ${centre}`);
    if (seen.arrowX < 10 || seen.arrowX > tip.width - 10) problems.push(`arrow ${seen.arrowX} px in`);
    if (problems.length > 0) failures.push(`${anchor}: ${problems.join(", ")}`);
  }
  assert.deepEqual(failures, []);
});

test("with hover help off only the gear and the switch explain themselves; the switch is remembered", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  await page.locator("#gear-btn").click();
  await page.locator("#tips-toggle").click();
  const switchState = () =>
    page.evaluate(() => {
      const toggle = document.getElementById("tips-toggle");
      return [toggle.getAttribute("aria-pressed"), toggle.textContent, localStorage.getItem("tav.tipsEnabled")];
    });
  assert.deepEqual(await switchState(), ["false", "Off", "false"]);

  for (const [anchor, shows] of [["#knob-mix", false], ["#seg-free", false], ["#gear-btn", true], ["#tips-toggle", true]]) {
    await page.mouse.move(1, VIEW.height - 1);
    await hover(page, anchor);
    await page.clock.runFor(400);
    assert.equal((await tooltip(page)).visible, shows, anchor);
  }

  await page.reload();
  await bench.settle();
  assert.deepEqual(await switchState(), ["false", "Off", "false"]);
  await page.locator("#gear-btn").click();
  await page.locator("#tips-toggle").click();
  assert.deepEqual(await switchState(), ["true", "On", "true"]);
  await hover(page, "#knob-mix");
  await page.clock.runFor(350);
  assert.equal((await tooltip(page)).visible, true);
});

test("only a stored \"false\" starts with hover help off", async (t) => {
  for (const [stored, pressed] of [["false", "false"], ["true", "true"], ["no", "true"], ["", "true"], ["FALSE", "true"], [undefined, "true"]]) {
    const { page, bench } = await openPage({ localStorage: stored === undefined ? {} : { "tav.tipsEnabled": stored } });
    t.after(() => bench.close());
    assert.equal(await page.locator("#tips-toggle").getAttribute("aria-pressed"), pressed, `stored ${JSON.stringify(stored)}`);
  }
});
