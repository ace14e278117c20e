// The preset bar's module on its own: a PresetManager bound to elements made
// here, talking to the native double through JUCE's own library.
import { test } from "node:test";
import assert from "node:assert/strict";
import { openPage } from "./support/bench.mjs";

const HOSTILE_NAME = "<img src=x onerror=alert(1)>";

// Runs in the page: a display and Save/Load/Delete buttons of our own, a
// manager bound to them, and records of what it logs, shows and reports.
// `failing` (window.test.failing, changeable) names the native functions whose
// calls reject, as a call lost on the way would; `confirm` picks the delete
// confirmation.
async function setUpManager({ failing = [], confirm = "hookYes", nativeFunctions = true, initialize = true }) {
  const { PresetManager } = await import("./js/preset-manager.js");
  const juce = await import("./js/juce/index.js");

  const log = [];
  for (const level of ["error", "warn"]) {
    const original = console[level].bind(console);
    console[level] = (...args) => {
      log.push({ level, text: String(args[0]), detail: args.length > 1 ? String(args[1]) : null });
      original(...args);
    };
  }

  const bar = document.createElement("div");
  const display = document.createElement("span");
  display.textContent = "Default";
  const buttons = {};
  bar.append(display);
  for (const name of ["save", "load", "delete"]) {
    buttons[name] = document.createElement("button");
    bar.append(buttons[name]);
  }
  document.body.append(bar);

  const shown = [];
  new MutationObserver(() => shown.push(display.textContent))
    .observe(display, { childList: true, characterData: true, subtree: true });

  const asked = [];
  const answers = {
    hookYes: async () => true,
    hookNo: () => false,
    hookThrows: () => { throw new Error("hook broke"); },
  };
  if (confirm === "confirmYes") window.confirm = message => { asked.push(message); return true; };
  if (confirm === "confirmNo") window.confirm = message => { asked.push(message); return false; };
  if (confirm === "confirmThrows") window.confirm = () => { throw new Error("not in this web view"); };
  if (confirm === "none") window.confirm = undefined;

  const events = [];
  const manager = new PresetManager({
    displayElement: display,
    saveButton: buttons.save,
    loadButton: buttons.load,
    deleteButton: buttons.delete,
    getNativeFunction: !nativeFunctions ? undefined : name => {
      const call = juce.getNativeFunction(name);
      return (...args) => window.test.failing.includes(name)
        ? Promise.reject(new Error(`${name} lost`))
        : call(...args);
    },
    onConfirmDelete: confirm in answers
      ? (name, message) => { asked.push([name, message]); return answers[confirm](); }
      : undefined,
    onPresetChanged: name => events.push(["changed", name]),
    onPresetListUpdated: list => events.push(["list", list]),
  });
  window.test = { manager, display, buttons, log, shown, asked, events, failing: [...failing] };
  if (initialize)
    await manager.initialize();
}

async function openManager(managerOptions = {}, pageOptions = {}) {
  const { page, bench } = await openPage(pageOptions);
  await bench.settle();
  await bench.clear();
  await page.evaluate(setUpManager, managerOptions);
  await bench.settle();
  return { page, bench };
}

// Starts a manager method in the page without waiting for it; `finish` waits.
async function start(page, method, ...args) {
  await page.evaluate(([method, args]) => {
    window.test.pending = window.test.manager[method](...args);
  }, [method, args]);
}

async function finish(page) {
  return page.evaluate(() => window.test.pending);
}

async function run(page, method, ...args) {
  return page.evaluate(([method, args]) => window.test.manager[method](...args), [method, args]);
}

async function record(page) {
  return page.evaluate(() => {
    const { display, log, shown, asked, events, manager } = window.test;
    return {
      display: display.textContent,
      log: [...log], shown: [...shown], asked: [...asked], events: [...events],
      list: manager.getPresetList(),
      initialized: manager.isInitialized,
    };
  });
}

const logLines = log => log.map(({ level, text }) => `${level} ${text}`);

async function factoryNames(page) {
  return page.evaluate(async () => {
    const { getNativeFunction } = await import("./js/juce/index.js");
    const { categories } = await getNativeFunction("getPresetCategories")();
    return Object.keys(categories).filter(name => categories[name] !== "User");
  });
}

// Makes the named native calls fail from now on (and the others work again).
async function failCalls(page, names) {
  await page.evaluate(names => { window.test.failing = names; window.test.log.length = 0; }, names);
}

test("initialize binds the given buttons once and shows the editor's current preset", async () => {
  const { page, bench } = await openManager({ initialize: false }, { natives: { getCurrentPreset: "Night Bloom" } });
  try {
    await page.evaluate(() => Promise.all([window.test.manager.initialize(), window.test.manager.initialize()]));
    await bench.settle();
    let state = await record(page);
    assert.equal(state.display, "Night Bloom");
    assert.equal(state.initialized, true);
    const editorList = (await bench.calls("getPresetList")).length;
    assert.equal(editorList, 1, "one refresh");
    assert.deepEqual(state.events.map(([kind]) => kind), ["list"]);
    assert.deepEqual(state.events[0][1], state.list);
    assert.ok(state.list.length > 0);

    await page.evaluate(() => {
      window.test.buttons.save.click();
      window.test.buttons.load.click();
      window.test.buttons.delete.click();
    });
    await bench.settle();
    assert.equal((await bench.calls("savePresetWithDialog")).length, 1);
    assert.equal((await bench.calls("loadPresetFromFile")).length, 1);
    state = await record(page);
    assert.deepEqual(state.asked, [["Night Bloom", 'Delete preset "Night Bloom"?']]);
  } finally {
    await bench.close();
  }
});

test("without getNativeFunction nothing is bound", async () => {
  const { page, bench } = await openManager({ nativeFunctions: false });
  try {
    await page.evaluate(() => window.test.buttons.save.click());
    await bench.settle();
    const state = await record(page);
    assert.deepEqual(logLines(state.log),
      ["error [PresetManager] getNativeFunction not provided - native functions unavailable"]);
    assert.equal(state.initialized, false);
    assert.equal((await bench.sent()).filter(({ eventId }) => eventId === "__juce__invoke").length, 0);
  } finally {
    await bench.close();
  }
});

test("a refresh shows the editor's name, Default for an empty one, and keeps its values when it fails", async () => {
  const cases = [
    { current: "Dusk Swell", list: ["Dusk Swell", "Low Tide"], display: "Dusk Swell", presets: ["Dusk Swell", "Low Tide"] },
    { current: "", list: ["Low Tide"], display: "Default", presets: ["Low Tide"] },
    { current: "Low Tide", list: null, display: "Low Tide", presets: [] },
  ];
  for (const { current, list, display, presets } of cases) {
    const { page, bench } = await openManager({ initialize: false });
    try {
      await bench.answer("getCurrentPreset", current);
      await bench.answer("getPresetList", list);
      await run(page, "initialize");
      const state = await record(page);
      assert.equal(state.display, display, JSON.stringify(current));
      assert.deepEqual(state.list, presets, JSON.stringify(current));
      assert.deepEqual(state.log, []);
    } finally {
      await bench.close();
    }
  }

  const { page, bench } = await openManager({ initialize: false }, { natives: { getCurrentPreset: "Dusk Swell" } });
  try {
    await run(page, "initialize");
    const before = await record(page);
    await bench.answer("getCurrentPreset", "Elsewhere");
    await failCalls(page, ["getPresetList"]);
    await run(page, "refresh");
    const after = await record(page);
    assert.equal(after.display, "Dusk Swell");
    assert.deepEqual(after.list, before.list);
    assert.deepEqual(logLines(after.log), ["error [PresetManager] Refresh failed:"]);
  } finally {
    await bench.close();
  }
});

test("refresh answers arriving out of order never overwrite a newer state", async () => {
  const { page, bench } = await openManager();
  try {
    // Two refreshes; the older one's answers come last.
    await bench.hold("getCurrentPreset");
    await start(page, "refresh");
    await page.evaluate(() => { window.test.newer = window.test.manager.refresh(); });
    await bench.settle();
    await bench.answer("getPresetList", ["Newer", "Older"]);
    await bench.release("getCurrentPreset", "Newer", 1);
    await page.evaluate(() => window.test.newer);
    await bench.answer("getPresetList", ["Older"]);
    await bench.release("getCurrentPreset", "Older", 0);
    await finish(page);
    let state = await record(page);
    assert.equal(state.display, "Newer");
    assert.deepEqual(state.list, ["Newer", "Older"]);
    assert.equal(state.events.filter(([kind]) => kind === "list").length, 2, "the start's refresh and the newer one");

    // A load answered between a refresh's two questions: the refresh's name is older.
    const [factory] = await factoryNames(page);
    await bench.restore("getCurrentPreset");
    await bench.hold("getPresetList");
    await start(page, "refresh");
    await bench.settle();
    assert.equal(await run(page, "loadPreset", factory), true);
    await bench.release("getPresetList", ["Newer", factory], 0);
    await finish(page);
    state = await record(page);
    assert.equal(state.display, factory);
    assert.deepEqual(state.list, ["Newer", factory]);
  } finally {
    await bench.close();
  }
});

test("a load shows the name only when the editor loaded it", async () => {
  const { page, bench } = await openManager();
  try {
    const [factory] = await factoryNames(page);
    const cases = [
      { name: factory, answer: true, result: true, display: factory },
      { name: "Gone", answer: false, result: false, display: factory },
      { name: "Lost", throws: true, result: false, display: factory, log: ["error [PresetManager] Load failed:"] },
    ];
    for (const { name, answer, throws, result, display, log = [] } of cases) {
      await page.evaluate(() => { window.test.events.length = 0; });
      await failCalls(page, throws ? ["loadPreset"] : []);
      if (!throws)
        await bench.answer("loadPreset", answer);
      assert.equal(await run(page, "loadPreset", name), result, name);
      const state = await record(page);
      assert.equal(state.display, display, name);
      assert.deepEqual(state.events, answer ? [["changed", name]] : [], name);
      assert.deepEqual(logLines(state.log), log, name);
    }
  } finally {
    await bench.close();
  }
});

test("the dialogs answer as the editor did: a success shown and refreshed, a refusal and a cancel told apart and left alone", async () => {
  const cases = [
    { method: "saveWithDialog", answer: { success: true, name: "Hall_Verb" }, shown: ["Hall_Verb", "Editor Name"] },
    { method: "saveWithDialog", answer: { success: false, name: "Swells" }, shown: [] },
    { method: "saveWithDialog", answer: { success: false, name: "" }, shown: [] },
    { method: "loadFromFile", answer: { success: true, name: "Imported" }, shown: ["Imported", "Editor Name"] },
    { method: "loadFromFile", answer: { success: true, name: "" }, shown: ["Loaded Preset", "Editor Name"] },
    { method: "loadFromFile", answer: { success: false, name: "broken" }, shown: [] },
    { method: "loadFromFile", answer: { success: false, name: "" }, shown: [] },
    { method: "saveWithDialog", failing: "savePresetWithDialog", result: { success: false, name: "" }, shown: [],
      log: ["error [PresetManager] saveWithDialog failed:"] },
    { method: "loadFromFile", failing: "loadPresetFromFile", result: { success: false, name: "" }, shown: [],
      log: ["error [PresetManager] loadFromFile failed:"] },
  ];
  for (const { method, answer, failing, result = answer, shown, log = [] } of cases) {
    const label = `${method} ${JSON.stringify(answer ?? failing)}`;
    const { page, bench } = await openManager({ failing: failing ? [failing] : [] });
    try {
      await page.evaluate(() => { window.test.shown.length = 0; window.test.events.length = 0; });
      await bench.answer("getCurrentPreset", "Editor Name");
      if (answer) await bench.answer(method === "saveWithDialog" ? "savePresetWithDialog" : "loadPresetFromFile", answer);
      assert.deepEqual(await run(page, method), result, label);
      const state = await record(page);
      assert.deepEqual(state.shown, shown, label);
      assert.deepEqual(state.events.filter(([kind]) => kind === "changed"),
        shown.length > 0 ? [["changed", "Editor Name"]] : [], label);
      assert.deepEqual(logLines(state.log), log, label);
    } finally {
      await bench.close();
    }
  }
});

test("a delete needs an explicit yes, from the hook or the browser's confirmation", async () => {
  const message = 'Delete preset "Mine"?';
  const cases = [
    { confirm: "hookYes", asked: [["Mine", message]], deleted: true },
    { confirm: "hookNo", asked: [["Mine", message]], deleted: false },
    { confirm: "hookThrows", asked: [["Mine", message]], deleted: false, log: ["error [PresetManager] onConfirmDelete failed:"] },
    { confirm: "confirmYes", asked: [message], deleted: true },
    { confirm: "confirmNo", asked: [message], deleted: false },
    { confirm: "confirmThrows", asked: [], deleted: false,
      log: ["warn [PresetManager] window.confirm unavailable in this WebView; delete aborted. Supply options.onConfirmDelete for a reliable dialog."] },
    { confirm: "none", asked: [], deleted: false,
      log: ["warn [PresetManager] No confirmation mechanism available; delete aborted. Supply options.onConfirmDelete."] },
  ];
  for (const { confirm, asked, deleted, log = [] } of cases) {
    const { page, bench } = await openManager({ confirm });
    try {
      assert.equal(await run(page, "savePreset", "  Mine "), true);
      assert.deepEqual(await bench.calls("savePreset"), [["Mine"]]);
      await page.evaluate(() => { window.test.shown.length = 0; });
      await run(page, "promptDelete");
      await bench.settle();
      const state = await record(page);
      assert.deepEqual(state.asked, asked, confirm);
      assert.deepEqual(await bench.calls("deletePreset"), deleted ? [["Mine"]] : [], confirm);
      assert.deepEqual(state.shown, deleted ? ["Default"] : [], confirm);
      assert.equal(state.list.includes("Mine"), !deleted, confirm);
      assert.deepEqual(logLines(state.log), log, confirm);
    } finally {
      await bench.close();
    }
  }
});

test("factory presets are refused, and failed questions answer false", async () => {
  const { page, bench } = await openManager();
  try {
    const [factory] = await factoryNames(page);
    const cases = [
      { call: ["deletePreset", factory], result: false, log: ["warn [PresetManager] Cannot delete factory presets"] },
      { call: ["isFactoryPreset", factory], result: true },
      { failing: ["isFactoryPreset"], call: ["isFactoryPreset", factory], result: false,
        log: ["error [PresetManager] isFactoryPreset failed:"] },
      // Without an answer to the factory question nothing is deleted.
      { failing: ["isFactoryPreset"], call: ["deletePreset", "Mine"], result: false, log: ["error [PresetManager] Delete failed:"] },
      { failing: ["deletePreset"], call: ["deletePreset", "Mine"], result: false, log: ["error [PresetManager] Delete failed:"] },
      { failing: ["savePreset"], call: ["savePreset", "Mine"], result: false, log: ["error [PresetManager] Save failed:"] },
      { call: ["savePreset", "   "], result: false, log: ["warn [PresetManager] Empty preset name"] },
      { failing: ["selectNextPreset"], call: ["selectNext"], result: false, log: ["error [PresetManager] selectNext failed:"] },
      { failing: ["selectPreviousPreset"], call: ["selectPrevious"], result: false,
        log: ["error [PresetManager] selectPrevious failed:"] },
    ];
    for (const { failing = [], call, result, log = [] } of cases) {
      const label = `${call.join(" ")} failing ${failing}`;
      await failCalls(page, failing);
      assert.equal(await run(page, ...call), result, label);
      assert.deepEqual(logLines((await record(page)).log), log, label);
    }
    assert.deepEqual(await bench.calls("deletePreset"), []);
    assert.deepEqual(await bench.calls("savePreset"), []);
    assert.deepEqual(await bench.calls("loadPreset"), []);
  } finally {
    await bench.close();
  }
});

test("the wait for the bridge looks every 50 ms for 5 s, then logs once and goes on", async () => {
  const cases = [
    { bridgeAfterMs: null, goesOnBy: 5000,
      log: ["error [PresetManager] JUCE backend unavailable after 5s — preset UI may be non-functional",
        "error [PresetManager] Refresh failed:"] },
    { bridgeAfterMs: 1000, goesOnBy: 1000, log: [] },
  ];
  for (const { bridgeAfterMs, goesOnBy, log } of cases) {
    // The page's own meter poll and curve fetch would meet the missing bridge too.
    const { page, bench } = await openManager({ initialize: false }, { missingFunctions: ["getGrainMeter", "getWindowCurve"] });
    try {
      await page.evaluate(bridgeAfterMs => {
        const backend = window.__JUCE__.backend;
        delete window.__JUCE__.backend;
        if (bridgeAfterMs !== null)
          setTimeout(() => { window.__JUCE__.backend = backend; }, bridgeAfterMs);
        window.test.pending = window.test.manager.initialize();
      }, bridgeAfterMs);
      await page.clock.runFor(goesOnBy - 100);
      await bench.settle();
      let state = await record(page);
      assert.equal(state.initialized, false, `${bridgeAfterMs}`);
      assert.deepEqual(state.log, [], `${bridgeAfterMs}`);
      await page.clock.runFor(100);
      await finish(page);
      await page.clock.runFor(10000);
      state = await record(page);
      assert.equal(state.initialized, true, `${bridgeAfterMs}`);
      assert.deepEqual(logLines(state.log), log, `${bridgeAfterMs}`);
    } finally {
      await bench.close();
    }
  }
});

test("a hostile preset name is shown literally and makes no element", async () => {
  const paths = [
    { path: "refresh", arrange: bench => bench.answer("getCurrentPreset", HOSTILE_NAME), act: page => run(page, "refresh") },
    { path: "load", arrange: bench => bench.answer("loadPreset", true), act: page => run(page, "loadPreset", HOSTILE_NAME) },
    { path: "file load", arrange: async bench => {
        await bench.answer("loadPresetFromFile", { success: true, name: HOSTILE_NAME });
        await bench.answer("getCurrentPreset", HOSTILE_NAME);
      }, act: page => run(page, "loadFromFile") },
  ];
  for (const { path, arrange, act } of paths) {
    const { page, bench } = await openManager();
    try {
      const elementsBefore = await page.evaluate(() => document.querySelectorAll("*").length);
      await arrange(bench);
      await act(page);
      const seen = await page.evaluate(() => ({
        text: window.test.display.textContent,
        children: window.test.display.children.length,
        elements: document.querySelectorAll("*").length,
      }));
      assert.deepEqual(seen, { text: HOSTILE_NAME, children: 0, elements: elementsBefore }, path);
    } finally {
      await bench.close();
    }
  }
});

test("createPresetBar builds a bound bar, and the module sets its globals", async () => {
  const { page, bench } = await openPage({ natives: { getCurrentPreset: HOSTILE_NAME } });
  try {
    await bench.settle();
    const built = await page.evaluate(async () => {
      const module = await import("./js/preset-manager.js");
      const { getNativeFunction } = await import("./js/juce/index.js");
      const errors = [];
      const original = console.error.bind(console);
      console.error = (...args) => { errors.push(String(args[0])); original(...args); };
      const container = document.createElement("div");
      container.id = "stand-alone-bar";
      container.append(document.createElement("p"));
      document.body.append(container);
      const missing = module.createPresetBar("no-such-bar", { getNativeFunction });
      window.barManager = module.createPresetBar("stand-alone-bar", { getNativeFunction });
      return {
        missing, errors,
        globals: window.FenwardePresetManager === module.PresetManager && window.createPresetBar === module.createPresetBar,
        isManager: window.barManager instanceof module.PresetManager,
      };
    });
    assert.equal(built.missing, null);
    assert.deepEqual(built.errors, ["[PresetManager] Container not found: no-such-bar"]);
    assert.equal(built.globals, true);
    assert.equal(built.isManager, true);
    await page.evaluate(() => window.barManager.initialize());
    await bench.settle();
    const bar = await page.evaluate(() => {
      const row = document.getElementById("stand-alone-bar").children;
      return {
        rows: row.length,
        layout: [row[0].style.display, row[0].style.alignItems, row[0].style.gap],
        items: [...row[0].children].map(element => [element.className, element.textContent, element.getAttribute("aria-label"), element.children.length]),
      };
    });
    assert.equal(bar.rows, 1);
    assert.deepEqual(bar.layout, ["flex", "center", "8px"]);
    assert.deepEqual(bar.items, [
      ["preset-prev", "<", "Previous preset", 0],
      ["preset-name", HOSTILE_NAME, null, 0],
      ["preset-next", ">", "Next preset", 0],
      ["preset-load", "Load", "Load preset from file", 0],
      ["preset-save", "Save", "Save preset", 0],
    ]);

    // Next asks the editor for the neighbour and loads it by name.
    await bench.answer("selectNextPreset", "Low Tide");
    await bench.answer("loadPreset", true);
    await page.evaluate(() => document.querySelector("#stand-alone-bar .preset-next").click());
    await bench.settle();
    assert.deepEqual(await bench.calls("loadPreset"), [["Low Tide"]]);
    assert.equal(await page.evaluate(() => document.querySelector("#stand-alone-bar .preset-name").textContent), "Low Tide");
  } finally {
    await bench.close();
  }
});
