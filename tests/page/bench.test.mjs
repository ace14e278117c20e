// The bench itself: JUCE's own front-end library, loaded in the page, meets
// the stand-in of the editor as it would meet the editor, and the bench
// serves, records and keeps time as the page tests rely on.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, statSync } from "node:fs";

import { HOLD, defaultClockTime, editorFixture, openPage, resourceTable } from "./support/bench.mjs";

const fixture = editorFixture();

// A page of nothing but JUCE's library, so that these tests see the library's
// traffic alone, whatever the real page does.
const libraryPage = `<!DOCTYPE html><meta charset="utf-8"><title>bench</title>
<script type="module">import * as juce from "./js/juce/index.js"; window.juce = juce;</script>`;

async function openLibraryPage(t, options = {}) {
  const opened = await openPage({ document: libraryPage, ...options });
  t.after(() => opened.bench.close());
  return opened;
}

test("JUCE's library gets every relay's properties and value as the attachments send them", async (t) => {
  const { page, bench } = await openLibraryPage(t);

  const seen = await page.evaluate(() => {
    const data = window.__JUCE__.initialisationData;
    const states = {};
    for (const id of data.__juce__sliders) {
      const state = window.juce.getSliderState(id);
      states[id] = { properties: JSON.stringify(state.properties), value: state.getScaledValue() };
    }
    for (const id of data.__juce__comboBoxes) {
      const state = window.juce.getComboBoxState(id);
      states[id] = { properties: JSON.stringify(state.properties), value: state.getChoiceIndex() };
    }
    for (const id of data.__juce__toggles) {
      const state = window.juce.getToggleState(id);
      states[id] = { properties: JSON.stringify(state.properties), value: state.getValue() };
    }
    return { lists: [data.__juce__sliders, data.__juce__comboBoxes, data.__juce__toggles], states };
  });

  assert.deepEqual(seen.lists, [fixture.sliders, fixture.comboBoxes, fixture.toggles]);
  for (const [id, parameter] of Object.entries(fixture.parameters)) {
    // Compared as text: the keys arrive in the order the attachment sets them.
    assert.equal(seen.states[id].properties, JSON.stringify(parameter.properties), id);
    assert.equal(seen.states[id].value, parameter.default, id);
  }

  // The library asks each relay once, as it loads; nothing else was sent.
  const sent = await bench.sent();
  assert.equal(sent.length, Object.keys(fixture.parameters).length);
  assert.ok(sent.every(({ payload }) => payload.eventType === "requestInitialUpdate"));
  assert.deepEqual(await bench.refused(), []);
});

test("a page edit is stored as the parameter stores it and echoed; an edit that changes nothing is not", async (t) => {
  const { page, bench } = await openLibraryPage(t);

  // Every slider and combo box gets the values that the real parameters were
  // given by the fixture: off the grid, half-way, outside the range.
  const results = await page.evaluate(async (parameters) => {
    const results = [];
    for (const [id, { kind, samples }] of Object.entries(parameters)) {
      if (kind === "toggle") continue;
      const state = kind === "slider" ? window.juce.getSliderState(id) : window.juce.getComboBoxState(id);
      for (const [sent, expected] of samples) {
        window.__JUCE__.backend.emitEvent(state.identifier, { eventType: "valueChanged", value: sent });
        await window.__bench.settle();
        const held = kind === "slider" ? state.getScaledValue() : state.value;
        results.push({ id, sent, expected, held, stored: window.__bench.parameter(id) });
      }
    }
    return results;
  }, fixture.parameters);

  for (const { id, sent, expected, held, stored } of results) {
    assert.equal(held, expected, `${id}: the page holds ${held} after sending ${sent}`);
    const kind = fixture.parameters[id].kind;
    if (kind === "slider") assert.equal(stored, expected, `${id}: stored ${stored} after ${sent}`);
    else assert.equal(stored, Math.round(expected * (fixture.parameters[id].properties.choices.length - 1)), id);
  }

  // The library's own way on a skewed slider stepped at 0.01 ms: what it
  // sends lands on the parameter's grid, and sending it again brings no echo.
  const roundTrips = await page.evaluate(async () => {
    const state = window.juce.getSliderState("delayTime");
    let echoes = 0;
    state.valueChangedEvent.addListener(() => ++echoes);
    const trips = [];
    for (const normalised of [0.1, 0.37, 0.5, 0.93]) {
      echoes = 0;
      state.setNormalisedValue(normalised);
      const sent = state.getScaledValue();
      await window.__bench.settle();
      const [afterFirst, held] = [echoes, state.getScaledValue()];
      state.setNormalisedValue(normalised);
      await window.__bench.settle();
      trips.push({ normalised, sent, held, stored: window.__bench.parameter("delayTime"), afterFirst,
                   afterSecond: echoes });
    }
    return trips;
  });
  const { interval } = fixture.parameters.delayTime.properties;
  for (const trip of roundTrips) {
    assert.equal(trip.held, trip.stored, `${trip.normalised}`);
    const landed = `${trip.normalised}: sent ${trip.sent}, stored ${trip.stored}`;
    assert.ok(Math.abs(trip.stored - trip.sent) < interval, landed);
    assert.equal(trip.afterFirst, 1, `${trip.normalised}: one echo`);
    assert.equal(trip.afterSecond, 1, `${trip.normalised}: no echo for the same value`);
  }

  // Drag gestures are recorded in order around the edit they frame.
  await bench.clear();
  await page.evaluate(() => {
    const state = window.juce.getSliderState("mix");
    state.sliderDragStarted();
    state.setNormalisedValue(0.5);
    state.sliderDragEnded();
  });
  assert.deepEqual(
    (await bench.sent()).map(({ eventId, payload }) => `${eventId} ${payload.eventType}`),
    ["__juce__slidermix sliderDragStarted", "__juce__slidermix valueChanged", "__juce__slidermix sliderDragEnded"],
  );
  // A value the editor would not read changes nothing and is kept aside.
  await page.evaluate(() => window.juce.getToggleState("freeze").setValue("on"));
  await bench.settle();
  assert.equal(await bench.parameter("freeze"), false);
  assert.equal((await bench.refused()).length, 1);
});

test("a host change reaches the page through the relay of its kind", async (t) => {
  const { page, bench } = await openLibraryPage(t);
  const cases = [
    { id: "mix", value: 25, read: "getScaledValue" },
    { id: "grainShape", value: 3, read: "getChoiceIndex" },
    { id: "freeze", value: true, read: "getValue" },
  ];
  for (const { id, value, read } of cases) {
    const seen = await page.evaluate(async ([id, value, read]) => {
      const kind = window.__JUCE__.initialisationData.__juce__sliders.includes(id)
        ? "getSliderState"
        : window.__JUCE__.initialisationData.__juce__comboBoxes.includes(id)
          ? "getComboBoxState"
          : "getToggleState";
      const state = window.juce[kind](id);
      window.__bench.setParameter(id, value);
      const atOnce = state[read]();
      await window.__bench.settle();
      return { atOnce, later: state[read]() };
    }, [id, value, read]);
    assert.notEqual(seen.atOnce, value, `${id} arrived before the code that set it had finished`);
    assert.equal(seen.later, value, id);
    assert.equal(await bench.parameter(id), value, id);
  }
});

test("a native call resolves with its handler's answer, as a later task", async (t) => {
  const { page, bench } = await openLibraryPage(t, {
    natives: { getPresetList: (params) => ["Echo of " + params.join("+")] },
  });
  await bench.answer("getGrainMeter", { active: 3 });

  const answers = await page.evaluate(async () => {
    const call = (name, ...args) => window.juce.getNativeFunction(name)(...args);
    let answered = false;
    const defaults = call("getParameterDefaults").then((value) => ((answered = true), value));
    await Promise.resolve();
    const answeredAtOnce = answered;
    return {
      answeredAtOnce,
      defaults: await defaults,
      meter: await call("getGrainMeter"),
      list: await call("getPresetList", "a", 2),
      language: [await call("setUiLanguage", "FR"), await call("setUiLanguage", "fr"), await call("getUiLanguage")],
    };
  });
  assert.equal(answers.answeredAtOnce, false);
  assert.equal(JSON.stringify(answers.defaults), JSON.stringify(fixture.answers.getParameterDefaults));
  assert.deepEqual(answers.meter, { active: 3 });
  assert.deepEqual(answers.list, ["Echo of a+2"]);
  assert.deepEqual(answers.language, ["en", "fr", "fr"]);
  assert.deepEqual(await bench.calls("getPresetList"), [["a", 2]]);
  assert.deepEqual(await bench.calls("setUiLanguage"), [["FR"], ["fr"]]);
});

test("a held call resolves only when released, in whatever order the test releases them", async (t) => {
  const { page, bench } = await openLibraryPage(t, { natives: { abSelect: HOLD } });
  await page.evaluate(() => {
    window.order = [];
    const abSelect = window.juce.getNativeFunction("abSelect");
    abSelect(1).then((state) => window.order.push(["first", state]));
    abSelect(0).then((state) => window.order.push(["second", state]));
  });
  await bench.settle();
  assert.equal(await bench.pending("abSelect"), 2);
  assert.deepEqual(await page.evaluate(() => window.order), []);

  await bench.release("abSelect", { active: 0, filledA: true, filledB: false }, 1);
  await bench.settle();
  await bench.release("abSelect", { active: 1, filledA: true, filledB: true });
  await bench.settle();
  assert.deepEqual(await page.evaluate(() => window.order), [
    ["second", { active: 0, filledA: true, filledB: false }],
    ["first", { active: 1, filledA: true, filledB: true }],
  ]);
  assert.equal(await bench.pending("abSelect"), 0);

  // While one file dialog is held open, the other fails at once, as in the editor.
  await bench.hold("savePresetWithDialog");
  const second = await page.evaluate(() => {
    window.juce.getNativeFunction("savePresetWithDialog")();
    return window.juce.getNativeFunction("loadPresetFromFile")();
  });
  assert.deepEqual(second, { success: false, name: "" });
  await bench.release("savePresetWithDialog", { success: true, name: "Tape Bloom" });
  assert.equal(await page.evaluate(() => window.juce.getNativeFunction("getCurrentPreset")()), "Tape Bloom");
});

// A file the user picks in a dialog: the dialog is held open, then closed
// with what the editor's dialog answered for that file in the walk.
async function chooseFile(page, bench, dialog, answer) {
  await bench.hold(dialog);
  const answered = page.evaluate((name) => window.juce.getNativeFunction(name)(), dialog);
  await bench.settle();
  assert.equal(await bench.pending(dialog), 1, `${dialog} is open`);
  await bench.release(dialog, answer);
  await bench.restore(dialog);
  return answered;
}

test("the stand-in keeps the editor's state behind the native functions as the plug-in's own code does", async (t) => {
  // The walk and its answers come from the plug-in (TavrelPageFixture): the
  // language, A/B slots, preset names, whether the current one is the listed
  // preset's own file, and stepping, with host moves and picked files between.
  const { uiLanguage, steps } = fixture.journey;
  const { page, bench } = await openLibraryPage(t, { uiLanguage });
  for (const [name, args, expected] of steps) {
    if (name === "setParameter") {
      await bench.setParameter(...args);
      continue;
    }
    const answer =
      name === "parameter"
        ? await bench.parameter(...args)
        : name === "chooseFile"
          ? await chooseFile(page, bench, args[0], expected)
          : await page.evaluate(([n, a]) => window.juce.getNativeFunction(n)(...a), [name, args]);
    assert.deepEqual(answer, expected, `${name}(${JSON.stringify(args)})`);
  }
  // Every recall reached the page through the relays: the walk ends on one
  // that moved the mix away from where the host last put it.
  const [, [, lastHostMix]] = steps.findLast(([name, [id]]) => name === "setParameter" && id === "mix");
  const stored = await bench.parameter("mix");
  assert.notEqual(stored, lastHostMix, "the walk must end on a recall that moves the mix");
  await bench.settle();
  const held = await page.evaluate(() => window.juce.getSliderState("mix").getScaledValue());
  assert.equal(held, stored);
});

test("a function or relay the editor lacks is missing from the page's lists; its calls go unanswered", async (t) => {
  const { page, bench } = await openLibraryPage(t, { missingFunctions: ["randomise"], missingRelays: ["mix"] });
  const seen = await page.evaluate(async () => {
    const data = window.__JUCE__.initialisationData;
    let answered = false;
    window.juce.getNativeFunction("randomise")().then(() => (answered = true));
    await window.__bench.settle();
    return {
      functions: data.__juce__functions,
      sliders: data.__juce__sliders,
      answered,
      mixName: window.juce.getSliderState("mix").properties.name,
    };
  });
  assert.ok(!seen.functions.includes("randomise"));
  assert.equal(seen.functions.length, fixture.nativeFunctions.length - 1);
  assert.ok(!seen.sliders.includes("mix"));
  assert.equal(seen.answered, false);
  assert.equal(seen.mixName, "");
  assert.deepEqual(await bench.calls("randomise"), [[]]);
  assert.ok(bench.consoleMessages.some(({ type, text }) => type === "warning" && text.includes("'randomise'")));
});

test("the fake clock moves the page's timers only when the test moves it", async (t) => {
  const { page } = await openLibraryPage(t);
  await page.evaluate(() => {
    window.fired = [];
    setTimeout(() => window.fired.push(Date.now()), 5000);
    requestAnimationFrame(() => window.fired.push("frame"));
  });
  // However long the test keeps asking, the page's time stands where it was put.
  const asked = performance.now();
  const readings = [];
  do readings.push(await page.evaluate(() => [Date.now(), performance.now(), window.fired.length]));
  while (performance.now() - asked < 50);
  const [[startedAt, startedPerformance]] = readings;
  assert.equal(startedAt, defaultClockTime.getTime());
  assert.deepEqual(new Set(readings.map(String)), new Set([String([startedAt, startedPerformance, 0])]));

  // Run on, it fires what falls due and reads exactly the time it was run for.
  await page.clock.runFor(4999);
  assert.deepEqual(await page.evaluate(() => window.fired), ["frame"]);
  await page.clock.runFor(1);
  assert.deepEqual(await page.evaluate(() => window.fired), ["frame", defaultClockTime.getTime() + 5000]);
  assert.deepEqual(await page.evaluate(() => [Date.now(), performance.now()]), [
    startedAt + 5000,
    startedPerformance + 5000,
  ]);
});

test("local storage, reduced motion and the fake clock are in place before the page's first script", async (t) => {
  const firstScript = `<!DOCTYPE html><meta charset="utf-8"><script>
    window.early = {
      stored: localStorage.getItem("tavrel.help"),
      reduce: matchMedia("(prefers-reduced-motion: reduce)").matches,
      now: Date.now(),
      juce: typeof window.__JUCE__.postMessage,
    };</script>`;
  const { page } = await openLibraryPage(t, {
    document: firstScript,
    localStorage: { "tavrel.help": "off" },
    reducedMotion: "reduce",
  });
  assert.deepEqual(await page.evaluate(() => window.early), {
    stored: "off",
    reduce: true,
    now: defaultClockTime.getTime(),
    juce: "function",
  });
});

test("the bench serves exactly the resource table and records every other request", async (t) => {
  const { page, bench } = await openLibraryPage(t);
  const table = [...resourceTable()].map(([path, { file, mimeType }]) => ({
    path,
    mimeType,
    size: statSync(file).size,
  }));
  const served = await page.evaluate(async (paths) => {
    const answers = [];
    for (const path of paths) {
      const response = await fetch(path);
      const size = (await response.arrayBuffer()).byteLength;
      answers.push({ path, type: response.headers.get("content-type"), size });
    }
    return answers;
  }, table.map(({ path }) => path));
  // "/" is the bench's own page here; every other entry is the file itself.
  for (const [index, { path, mimeType, size }] of table.entries()) {
    assert.equal(served[index].type, mimeType, path);
    if (path !== "/") assert.equal(served[index].size, size, path);
  }
  assert.deepEqual(bench.strayRequests, []);

  const strays = [
    "https://juce.backend/index.html?v=2",
    "https://juce.backend/css/styles.css/",
    "https://juce.backend/fonts/EBGaramond-BoldItalic.woff2",
    "https://fonts.example.org/a.woff2",
    "juce://juce.backend/index.html",
  ];
  const failed = await page.evaluate(async (addresses) => {
    const outcomes = [];
    for (const address of addresses) outcomes.push(await fetch(address).then(() => "loaded", () => "failed"));
    return outcomes;
  }, strays);
  assert.deepEqual(failed, strays.map(() => "failed"));
  // A scheme the browser cannot fetch at all never becomes a request.
  assert.deepEqual(bench.strayRequests, strays.slice(0, 4));
});

test("the page as it stands in web/ loads from the table alone and is photographed", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  await page.evaluate(() => document.fonts.ready);
  const path = await bench.screenshot("bench-page");

  const png = readFileSync(path);
  assert.equal(png.readUInt32BE(16), 940);
  assert.equal(png.readUInt32BE(20), 693);
  assert.deepEqual(bench.strayRequests, []);
  assert.deepEqual(bench.pageErrors, []);
});
