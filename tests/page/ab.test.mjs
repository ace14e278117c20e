// The A/B group and the die: one call at a time, the buttons painted from the
// processor's answers only, the name read again after a recall, and a lost
// answer that no longer holds the buttons.
import { test } from "node:test";
import assert from "node:assert/strict";

import { openPage, HOLD } from "./support/bench.mjs";

async function openAb(t, options) {
  const opened = await openPage(options);
  t.after(() => opened.bench.close());
  return opened;
}

function abFaces(page) {
  return page.evaluate(() => {
    const pressed = (id) => {
      const button = document.getElementById(id);
      const active = button.classList.contains("active");
      return active === (button.getAttribute("aria-pressed") === "true") ? active : "inconsistent";
    };
    return { a: pressed("ab-a"), b: pressed("ab-b"), copy: document.getElementById("ab-copy").textContent };
  });
}

const ON_A = { a: true, b: false, copy: "A\u2192B" };
const ON_B = { a: false, b: true, copy: "B\u2192A" };

test("the page opens on the slot the processor holds; an answer that is no A/B object changes nothing", async (t) => {
  for (const [answer, faces] of [
    [{ active: 1, filledA: true, filledB: true }, ON_B],
    [{ active: 0, filledA: true, filledB: true }, ON_A],
    [null, ON_A],
    [7, ON_A],
    ['{"active": 1, "filledA": true, "filledB": false}', ON_B],
  ]) {
    const { page, bench } = await openPage({ natives: { getAbState: answer } });
    try {
      assert.deepEqual(await abFaces(page), faces, JSON.stringify(answer));
      assert.deepEqual(bench.pageErrors, []);
    } finally {
      await bench.close();
    }
  }
});

// Each button, held in the editor: a second click while its call is out is
// ignored; the answer paints the slots, and a recall reads the name again.
const buttons = [
  { button: "#ab-b", call: "abSelect", params: [1], answer: { active: 1, filledA: true, filledB: true }, faces: ON_B, readsName: true },
  { button: "#ab-a", start: { active: 1, filledA: true, filledB: true }, call: "abSelect", params: [0], answer: { active: 0, filledA: true, filledB: true }, faces: ON_A, readsName: true },
  { button: "#ab-copy", call: "abCopy", params: [], answer: { active: 0, filledA: false, filledB: true }, faces: ON_A, readsName: false },
  { button: "#ab-random", call: "randomise", params: [], answer: { active: 0, filledA: false, filledB: true }, faces: ON_A, readsName: false },
];

for (const { button, start, call, params, answer, faces, readsName } of buttons) {
  test(`${button.slice(1)}: one ${call} at a time, the slots painted from its answer`, async (t) => {
    const { page, bench } = await openAb(t, { natives: { [call]: HOLD, ...(start ? { getAbState: start } : {}) } });
    await bench.clear();
    await page.locator(button).click();
    await page.locator(button).click();
    await page.locator(button === "#ab-a" ? "#ab-b" : "#ab-a").click();
    await bench.settle();
    assert.deepEqual(await bench.calls(call), [params], "a click went through while a call was out");
    assert.deepEqual(await bench.calls("getCurrentPreset"), []);

    await bench.release(call, answer);
    await bench.settle();
    assert.deepEqual(await abFaces(page), faces);
    assert.equal((await bench.calls("getCurrentPreset")).length, readsName ? 1 : 0, "name read again");
    // Free again.
    await page.locator(button).click();
    await bench.settle();
    assert.equal((await bench.calls(call)).length, 2);
  });
}

test("the die randomises the knobs through their relays and leaves the name", async (t) => {
  const { page, bench } = await openAb(t, { currentPreset: "Glacier" });
  const readouts = () => page.evaluate(() => [...document.querySelectorAll("[id^='val-']")].map((element) => element.textContent));
  const before = await readouts();
  await page.locator("#ab-random").click();
  await bench.settle();
  const after = await readouts();
  assert.ok(after.some((text, index) => text !== before[index]), "no knob moved");
  assert.equal(await page.locator("#preset-name").textContent(), "Glacier");
  assert.deepEqual(await abFaces(page), ON_A);
});

test("B, then A, recall the slots: their knobs through the relays and their preset names", async (t) => {
  const { page, bench } = await openAb(t, { userPresets: ["Warm Room", "Cold Room"], currentPreset: "Warm Room" });
  const mix = () => page.locator("#val-mix").textContent();
  const onA = await mix();
  await page.locator("#ab-b").click();
  await bench.settle();
  assert.deepEqual(await abFaces(page), ON_B);
  await page.locator("#preset-name").click();
  await page.getByRole("option", { name: "Cold Room", exact: true }).click();
  await bench.setParameter("mix", 80);
  await bench.settle();
  const onB = await mix();
  assert.notEqual(onB, onA);
  await page.locator("#ab-a").click();
  await bench.settle();
  assert.deepEqual(await abFaces(page), ON_A);
  assert.deepEqual([await page.locator("#preset-name").textContent(), await mix()], ["Warm Room", onA]);
  await page.locator("#ab-b").click();
  await bench.settle();
  assert.deepEqual([await page.locator("#preset-name").textContent(), await mix()], ["Cold Room", onB]);
});

test("a lost A/B answer frees the buttons after 3 s and the slots are read again; a late answer paints nothing over a newer", async (t) => {
  const { page, bench } = await openAb(t);
  await bench.hold("abSelect");
  await page.locator("#ab-b").click();
  await page.clock.runFor(2999);
  await page.locator("#ab-b").click();
  await bench.settle();
  assert.equal((await bench.calls("abSelect")).length, 1);
  const readsBefore = (await bench.calls("getAbState")).length;
  await page.clock.runFor(1);
  await bench.settle();
  assert.equal((await bench.calls("getAbState")).length, readsBefore + 1, "the slots were not read again");

  await page.locator("#ab-b").click();
  await bench.settle();
  assert.equal((await bench.calls("abSelect")).length, 2);
  await bench.release("abSelect", { active: 1, filledA: true, filledB: true }, 1);
  await bench.settle();
  assert.deepEqual(await abFaces(page), ON_B);
  await bench.release("abSelect", { active: 0, filledA: false, filledB: false }, 0);
  await bench.settle();
  assert.deepEqual(await abFaces(page), ON_B, "the late answer painted over the newer one");
});

test("a page shown again frees the A/B buttons at once", async (t) => {
  const { page, bench } = await openAb(t);
  await bench.hold("randomise");
  await page.locator("#ab-random").click();
  await bench.settle();
  await page.evaluate(() => {
    Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    document.dispatchEvent(new Event("visibilitychange"));
  });
  await bench.settle();
  await page.locator("#ab-random").click();
  await bench.settle();
  assert.equal((await bench.calls("randomise")).length, 2);
});
