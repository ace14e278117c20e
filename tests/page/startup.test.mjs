// Start-up: what the page asks of the editor and in which order, every
// control painted from the first answers, and a page that keeps working when
// one of its elements, native functions or relays is missing.
import { test } from "node:test";
import assert from "node:assert/strict";

import { openPage, HOLD } from "./support/bench.mjs";
import { consoleLines, gesturesOf, i18n, removingElements } from "./support/page-helpers.mjs";

const relayPrefix = { slider: "__juce__slider", comboBox: "__juce__comboBox", toggle: "__juce__toggle" };

test("start-up asks every relay for one update, then the defaults and the language, and writes nothing", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  const { fixture } = bench;
  const sent = await bench.sent();

  // JUCE's library asks each announced relay once as it loads, before the
  // page's own code runs: sliders, then the switch, then the choices.
  const requests = sent.filter((event) => event.payload?.eventType === "requestInitialUpdate");
  const expectedRequests = [
    ...fixture.sliders.map((id) => relayPrefix.slider + id),
    ...fixture.toggles.map((id) => relayPrefix.toggle + id),
    ...fixture.comboBoxes.map((id) => relayPrefix.comboBox + id),
  ];
  assert.deepEqual(requests.map((event) => event.eventId), expectedRequests);
  assert.ok(sent.indexOf(requests.at(-1)) < sent.findIndex((event) => event.eventId === "__juce__invoke"));

  // The page's own calls: its parts in start-up order, then the preset bar
  // once its module has loaded (the delete gate asks nothing about "Default",
  // which is no listed preset).
  const calls = sent.filter((event) => event.eventId === "__juce__invoke").map((event) => event.payload.name);
  assert.deepEqual(calls, [
    "getParameterDefaults", "getUiLanguage", "getAbState", "getGrainMeter", "getWindowCurve",
    "getCurrentPreset", "getPresetList", "getPresetCategories", "getPresetCategories",
  ]);

  // Opening the page changes no parameter.
  const written = sent.filter((event) => event.payload?.eventType === "valueChanged" || /Drag/.test(event.payload?.eventType));
  assert.deepEqual(written, []);

  // Every control shows the editor's values.
  const shown = await page.evaluate(() => ({
    readouts: [...document.querySelectorAll("[id^='val-']")].map((element) => element.textContent),
    sync: document.getElementById("seg-sync").getAttribute("aria-pressed"),
    division: document.getElementById("combo-noteDivision").selectedOptions[0]?.textContent,
    shape: document.getElementById("combo-grainShape").selectedOptions[0]?.textContent,
    length: document.getElementById("combo-freezeLength").selectedOptions[0]?.textContent,
    link: document.getElementById("grain-link-menu").value,
  }));
  assert.equal(shown.readouts.length, 22);
  assert.ok(shown.readouts.every((text) => text !== "\u2014"), shown.readouts.join(", "));
  assert.deepEqual(shown, { ...shown, sync: "true", division: "1/4", shape: "Hann", length: "Ring", link: "free" });
  assert.deepEqual(bench.pageErrors, []);
  assert.deepEqual(bench.strayRequests, []);
  assert.deepEqual(consoleLines(bench, "error", ""), []);
});

test("opening on a listed preset, the page asks whether it is a factory preset or the listed one's file before grouping the list", async (t) => {
  const { bench } = await openPage({ currentPreset: "Glacier" });
  t.after(() => bench.close());
  const calls = (await bench.sent()).filter((event) => event.eventId === "__juce__invoke").map((event) => event.payload.name);
  assert.deepEqual(calls.slice(5),
    ["getCurrentPreset", "getPresetList", "isFactoryPreset", "getPresetCategories", "getPresetCategories", "getPresetCategories"]);
  assert.deepEqual(await bench.calls("isFactoryPreset"), [["Glacier"]]);
});

// The page with one piece missing: that piece logs its one line, the rest of
// the page still turns, switches and speaks French.
const missingPieces = [
  { removed: ["knob-mix"], type: "error", message: "Missing knob element: knob-mix" },
  { removed: ["combo-noteDivision"], type: "error", message: "Missing combo element: combo-noteDivision" },
  { removed: ["seg-sync"], type: "error", message: "Missing syncMode / time-slot elements" },
  { removed: ["seg-freeze-on"], type: "error", message: "Missing freeze segment elements" },
  { removed: ["seg-source-stereo"], type: "error", message: "Missing sourceMode segment elements" },
  { removed: ["grain-linked"], type: "error", message: "Missing Grain Link elements" },
  { removed: ["tips-toggle"], type: "error", message: "Missing tips-toggle element" },
  { removed: ["tooltip"], type: "warning", message: "Tooltip element not found \u2014 tooltips disabled" },
  { removed: ["gear-btn"], type: "warning", message: "settings popover missing \u2014 language selector unavailable" },
  { removed: ["meter-overlap"], type: "warning", message: "Grain meter elements not found \u2014 meter disabled" },
  { removed: ["clip-lamp"], type: "warning", message: "Level meter elements not found \u2014 level meter disabled" },
  { removed: ["grainCanvas"], type: "warning", message: "Grain canvas not found \u2014 grain view disabled" },
  { removed: ["envelopeCanvas"], type: "warning", message: "Envelope canvas not found \u2014 display disabled" },
  { removed: ["ab-copy"], type: "error", message: "Missing A/B elements" },
  { removed: ["preset-dropdown"], type: "error", message: "[preset-bar] init failed:" },
  { missingFunctions: ["getGrainMeter"], type: "error", message: "getGrainMeter unavailable:" },
  { missingFunctions: ["getWindowCurve"], type: "error", message: "getWindowCurve unavailable:" },
  { missingFunctions: ["abCopy"], type: "warning", message: "A/B not available:" },
  { missingFunctions: ["getParameterDefaults"], type: "error", message: "getParameterDefaults failed:" },
  { natives: { getParameterDefaults: "{ not json" }, type: "error", message: "getParameterDefaults failed:" },
  { missingFunctions: ["getUiLanguage"], type: "warning", message: "Language preference not available, session-only:" },
  { missingFunctions: ["setUiLanguage"], type: "warning", message: "Language preference not available, session-only:" },
  { missingRelays: ["mix"], type: "warning", message: "Creating SliderState for 'mix'" },
  { missingRelays: ["grainLink"], type: "warning", message: "Creating ComboBoxState for 'grainLink'" },
];

for (const piece of missingPieces) {
  const what = [...(piece.removed ?? []), ...(piece.missingFunctions ?? []), ...(piece.missingRelays ?? []),
    ...Object.keys(piece.natives ?? {}).map((name) => `${name} answering bad JSON`)].join(", ");
  test(`without ${what} the page logs "${piece.message}" once and everything else works`, async (t) => {
    const { page, bench } = await openPage({
      beforeLoad: piece.removed ? removingElements(piece.removed) : undefined,
      missingFunctions: piece.missingFunctions,
      missingRelays: piece.missingRelays,
      natives: piece.natives,
    });
    t.after(() => bench.close());
    assert.equal(consoleLines(bench, piece.type, piece.message).length, 1, JSON.stringify(bench.consoleMessages));
    assert.deepEqual(bench.pageErrors, []);

    // Another knob still turns as one gesture and shows its value.
    await page.locator("#knob-density").focus();
    await page.keyboard.press("ArrowUp");
    await bench.settle();
    assert.deepEqual(gesturesOf(await bench.sent(), bench.fixture, "density").length, 1);
    assert.equal(await page.locator("#val-density").textContent(), "62 %");

    // A segment pair still switches, and the page still speaks French when told.
    if (!piece.removed?.includes("seg-source-stereo")) {
      await page.locator("#seg-source-stereo").click();
      await bench.settle();
      assert.equal(await bench.parameter("sourceMode"), 1);
    }
    await page.evaluate(() => window.__setLanguage("fr"));
    assert.equal(await page.locator(".subtitle").textContent(), i18n.LABELS["label.subtitle"].fr.t);
    assert.equal(await page.locator("#knob-feedback").getAttribute("aria-valuetext"), "40 %");
  });
}

test("a double-click before the defaults have arrived changes nothing; afterwards it resets", async (t) => {
  const { page, bench } = await openPage({ natives: { getParameterDefaults: HOLD } });
  t.after(() => bench.close());
  await bench.setParameter("delayTime", 2000);
  await bench.setParameter("syncMode", 0);
  await bench.settle();

  await page.locator("#knob-delayTime").dblclick();
  await bench.settle();
  assert.equal(await bench.parameter("delayTime"), 2000);
  assert.equal(await page.locator("#val-delayTime").textContent(), "2.00 s");

  await bench.release("getParameterDefaults", bench.fixture.answers.getParameterDefaults);
  await bench.settle();
  await bench.clear();
  await page.locator("#knob-delayTime").dblclick();
  await bench.settle();
  assert.ok(Math.abs((await bench.parameter("delayTime")) - 500) < 0.005);
  assert.equal(await page.locator("#val-delayTime").textContent(), "500 ms");
  // The press of each click is a drag of nothing; the reset is one gesture of its own.
  const gestures = gesturesOf(await bench.sent(), bench.fixture, "delayTime").filter((values) => values.length > 0);
  assert.equal(gestures.length, 1);
  assert.equal(gestures[0].length, 1);
  assert.ok(Math.abs(gestures[0][0] - 500) < 0.005);
});

test("the page asks for its scripts and its readouts' face before the plate and the other faces", async (t) => {
  const asked = [];
  const { bench } = await openPage({
    beforeLoad: async (page) => page.on("request", (request) => asked.push(new URL(request.url()).pathname)),
  });
  t.after(() => bench.close());
  const firstNeeded = ["/js/app.js", "/js/juce/index.js", "/js/juce/check_native_interop.js", "/js/i18n.js",
    "/css/eb-garamond.css", "/css/styles.css", "/fonts/EBGaramond-Regular.woff2"];
  const later = ["/img/birds.png", "/fonts/EBGaramond-Italic.woff2", "/fonts/EBGaramond-Bold.woff2", "/js/preset-manager.js"];
  assert.deepEqual([...firstNeeded, ...later].filter((path) => !asked.includes(path)), [], `asked: ${asked}`);
  const lastNeeded = Math.max(...firstNeeded.map((path) => asked.indexOf(path)));
  const firstLater = Math.min(...later.map((path) => asked.indexOf(path)));
  assert.ok(lastNeeded < firstLater, `asked in this order: ${asked}`);
});
