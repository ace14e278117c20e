// The choice controls: three selects, three segment pairs and the grain-link
// menu, each sending its parameter's choice and showing what the relays push,
// and the cells dimmed while their knob has no effect.
import { test } from "node:test";
import assert from "node:assert/strict";

import { openPage } from "./support/bench.mjs";
import { valuesSent } from "./support/page-helpers.mjs";

// What the user does, from which settings, and the stored choices after it.
const choices = [
  { does: "clicks Free", setup: { syncMode: 1 }, click: "#seg-free", expected: { syncMode: 0 } },
  { does: "clicks Sync", setup: { syncMode: 0 }, click: "#seg-sync", expected: { syncMode: 1 } },
  { does: "clicks Stereo", click: "#seg-source-stereo", expected: { sourceMode: 1 } },
  { does: "clicks Mono", setup: { sourceMode: 1 }, click: "#seg-source-mono", expected: { sourceMode: 0 } },
  { does: "clicks Freeze", click: "#seg-freeze-on", expected: { freeze: true } },
  { does: "clicks Off", setup: { freeze: true }, click: "#seg-freeze-off", expected: { freeze: false } },
  { does: "picks 1/8 as the division", select: ["#combo-noteDivision", "3"], expected: { noteDivision: 3 } },
  { does: "picks Expo-Decay", select: ["#combo-grainShape", "4"], expected: { grainShape: 4 } },
  { does: "picks 1 Bar", select: ["#combo-freezeLength", "2"], expected: { freezeLength: 2 } },
  { does: "links the grain to 1/8", select: ["#grain-link-menu", "div-3"], expected: { grainDivision: 3, grainLink: 2 } },
  { does: "links the grain to 1/1", select: ["#grain-link-menu", "div-12"], expected: { grainDivision: 12, grainLink: 2 } },
  { does: "links the grain to the delay", setup: { grainDivision: 3 }, select: ["#grain-link-menu", "delay"], expected: { grainLink: 1 } },
  { does: "frees the grain", setup: { grainLink: 2 }, select: ["#grain-link-menu", "free"], expected: { grainLink: 0 } },
];

for (const choice of choices) {
  test(`the user ${choice.does}: the page sends that choice once`, async (t) => {
    const { page, bench } = await openPage();
    t.after(() => bench.close());
    for (const [id, value] of Object.entries(choice.setup ?? {})) await bench.setParameter(id, value);
    await bench.settle();
    const untouched = { grainDivision: await bench.parameter("grainDivision") };
    await bench.clear();

    if (choice.click) await page.locator(choice.click).click();
    else await page.locator(choice.select[0]).selectOption(choice.select[1]);
    await bench.settle();

    const sent = await bench.sent();
    for (const [id, value] of Object.entries(choice.expected)) {
      assert.equal(await bench.parameter(id), value, id);
      assert.equal(valuesSent(sent, bench.fixture, id).length, 1, `${id} sent once`);
    }
    if (!("grainDivision" in choice.expected)) {
      assert.deepEqual(valuesSent(sent, bench.fixture, "grainDivision"), []);
      assert.equal(await bench.parameter("grainDivision"), untouched.grainDivision);
    }
    // A division goes before the link, so no block runs Division with the
    // note value chosen before.
    if (choice.expected.grainLink === 2) {
      const order = sent.map((event) => event.eventId).filter((id) => /grainDivision|grainLink/.test(id));
      assert.deepEqual(order, ["__juce__comboBoxgrainDivision", "__juce__comboBoxgrainLink"]);
    }
  });
}

// Host settings and what the controls then show.
const shown = [
  {
    settings: { syncMode: 0 },
    expected: { "seg-free": "pressed", "seg-sync": "released", "wrap-delayTime": "shown", "wrap-noteDivision": "hidden" },
  },
  {
    settings: { syncMode: 1 },
    expected: { "seg-free": "released", "seg-sync": "pressed", "wrap-delayTime": "hidden", "wrap-noteDivision": "shown" },
  },
  // Before any audio the meter reports the freeze not holding: it waits.
  { settings: { freeze: true }, expected: { "seg-freeze-off": "released", "seg-freeze-on": "pressed", "seg-freeze-on.armed": true } },
  { settings: { freeze: false }, expected: { "seg-freeze-off": "pressed", "seg-freeze-on": "released" } },
  { settings: { sourceMode: 1 }, expected: { "seg-source-mono": "released", "seg-source-stereo": "pressed" } },
  { settings: { noteDivision: 9 }, expected: { "combo-noteDivision": "1/2" } },
  { settings: { grainShape: 4 }, expected: { "combo-grainShape": "Expo-Decay" } },
  { settings: { freezeLength: 3 }, expected: { "combo-freezeLength": "2 Bars" } },
  {
    settings: { grainLink: 0 },
    expected: { "grain-link-menu": "free", "grain-link.active": false, "val-grainSize": "shown", "grain-linked": "hidden", "knob-grainSize.knob-dial-inert": false },
  },
  {
    // Linked before any audio: the linked readout keeps its placeholder.
    settings: { grainLink: 1 },
    expected: {
      "grain-link-menu": "delay", "grain-link.active": true, "val-grainSize": "hidden", "grain-linked": "shown",
      "grain-linked.text": "\u2014", "knob-grainSize.knob-dial-inert": true, "knob-grainSize.aria-disabled": "true",
    },
  },
  { settings: { grainLink: 2, grainDivision: 5 }, expected: { "grain-link-menu": "div-5", "grain-link.active": true } },
  { settings: { grainDivision: 5 }, expected: { "grain-link-menu": "free", "grain-link.active": false } },
];

for (const { settings, expected } of shown) {
  test(`with ${JSON.stringify(settings)} pushed by the host the controls show it`, async (t) => {
    const { page, bench } = await openPage();
    t.after(() => bench.close());
    for (const [id, value] of Object.entries(settings)) await bench.setParameter(id, value);
    await bench.settle();
    const seen = await page.evaluate((keys) => {
      const result = {};
      for (const key of keys) {
        const [id, detail] = key.split(".");
        const element = document.getElementById(id);
        if (detail === "text") result[key] = element.textContent;
        else if (detail === "aria-disabled") result[key] = element.getAttribute("aria-disabled");
        else if (detail !== undefined) result[key] = element.classList.contains(detail);
        else if (element.tagName === "SELECT")
          result[key] = id === "grain-link-menu" ? element.value : element.selectedOptions[0]?.textContent;
        else if (element.hasAttribute("aria-pressed"))
          result[key] =
            element.getAttribute("aria-pressed") === "true" && element.classList.contains("active")
              ? "pressed"
              : element.getAttribute("aria-pressed") === "false" && !element.classList.contains("active")
                ? "released"
                : "inconsistent";
        else result[key] = element.classList.contains("hidden") ? "hidden" : "shown";
      }
      return result;
    }, Object.keys(expected));
    assert.deepEqual(seen, expected);
  });
}

test("the selects and the grain-link menu offer the relays' choices", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  const offered = await page.evaluate(() => {
    const options = (id) => [...document.getElementById(id).options].map((o) => [o.value, o.textContent, o.disabled]);
    return {
      noteDivision: options("combo-noteDivision"),
      grainShape: options("combo-grainShape"),
      freezeLength: options("combo-freezeLength"),
      grainLink: options("grain-link-menu"),
    };
  });
  const { parameters } = bench.fixture;
  const plain = (id) => parameters[id].properties.choices.map((text, index) => [String(index), text, false]);
  assert.deepEqual(offered.noteDivision, plain("noteDivision"));
  assert.deepEqual(offered.grainShape, plain("grainShape"));
  assert.deepEqual(offered.freezeLength.map(([value, text]) => [value, text]), [["0", "Ring"], ["1", "Delay"], ["2", "1 Bar"], ["3", "2 Bars"]]);
  assert.deepEqual(offered.grainLink, [
    ["free", "Free", false],
    ["delay", "= Delay", false],
    ["", "Division", true],
    ...parameters.grainDivision.properties.choices.map((text, index) => [`div-${index}`, text, false]),
  ]);
});

test("a grain-link menu value that is not one the page offered sends nothing", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  await bench.setParameter("grainLink", 1);
  await bench.settle();
  const strays = ["div-13", "div-1.5", "div-01", "div--1", "div-+2", "div-", "div-1e1", "div- 2", "div-3x", "div-0x3",
    "", "constructor", "Division", "1", "DIV-3"];
  const failures = [];
  for (const value of strays) {
    await bench.clear();
    const menu = await page.evaluate((stray) => {
      const menu = document.getElementById("grain-link-menu");
      const option = new Option("stray", stray);
      menu.append(option);
      menu.value = stray;
      menu.dispatchEvent(new Event("change", { bubbles: true }));
      option.remove();
      return menu.value;
    }, value);
    await bench.settle();
    const sent = await bench.sent();
    if (sent.some((event) => /grainLink|grainDivision/.test(event.eventId)) || menu !== "delay")
      failures.push(`"${value}": sent ${JSON.stringify(sent)}, menu shows "${menu}"`);
  }
  assert.deepEqual(failures, []);
  assert.equal(await bench.parameter("grainLink"), 1);
});

// Settings and the two dimmed cells: Drift Rate does nothing while Drift
// Depth is 0, Taper nothing unless the shape is Tukey.
const dimming = [
  { settings: { driftDepth: 0, grainShape: 0 }, rate: "dimmed", taper: "dimmed" },
  { settings: { driftDepth: 0.1, grainShape: 1 }, rate: "live", taper: "live" },
  { settings: { driftDepth: 100, grainShape: 2 }, rate: "live", taper: "dimmed" },
  { settings: { driftDepth: 50, grainShape: 3 }, rate: "live", taper: "dimmed" },
  { settings: { driftDepth: 0, grainShape: 4 }, rate: "dimmed", taper: "dimmed" },
];

test("a knob cell is dimmed exactly while its knob has no effect, and still turns", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  const look = (id) =>
    page.evaluate((cell) => {
      const element = document.getElementById(cell);
      const inert = element.classList.contains("knob-cell-inert");
      const aria = element.getAttribute("aria-disabled");
      return inert && aria === "true" ? "dimmed" : !inert && aria === "false" ? "live" : "inconsistent";
    }, id);
  for (const { settings, rate, taper } of dimming) {
    for (const [id, value] of Object.entries(settings)) await bench.setParameter(id, value);
    await bench.settle();
    assert.deepEqual({ rate: await look("cell-driftRate"), taper: await look("cell-tukeyTaper") }, { rate, taper }, JSON.stringify(settings));
  }
  // Dimmed is not disabled: the knob still reaches the host.
  await page.locator("#knob-driftRate").focus();
  await page.keyboard.press("ArrowUp");
  await bench.settle();
  assert.ok((await bench.parameter("driftRate")) > 0.3);
});
