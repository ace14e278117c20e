// The page's browser bench: the page from web/ in Debian's Chromium, served
// at the editor's resource-provider paths, against a stand-in of the editor's
// native side (native-double.js), with a fake clock.
//
// Usage (one file per behaviour family, tests/page/<family>.test.mjs):
//
//   import { test } from "node:test";
//   import assert from "node:assert/strict";
//   import { openPage, HOLD } from "./support/bench.mjs";
//
//   test("the mix knob follows the host", async (t) => {
//     const { page, bench } = await openPage({ /* options below */ });
//     t.after(() => bench.close());
//     await bench.setParameter("mix", 25);   // as host automation: stored, then pushed to the page
//     await bench.settle();                  // every answer and event delivered
//     assert.equal(await page.locator("#mix-value").textContent(), "25.0 %");
//   });
//
// openPage(options) opens a fresh browser context on https://juce.backend/,
// waits for the load event and for the start-up exchange to settle, and
// returns { page, context, bench }. Options:
//   clock: true            fake clock installed before navigation and standing
//                          still (false: real timers)
//   clockTime              where the fake clock starts (a fixed date by default)
//   reducedMotion          "reduce" or "no-preference" (default)
//   uiLanguage             the language the editor holds ("en", "fr", "zh-Hans")
//   localStorage           { key: value } in the page origin's storage before load
//   missingFunctions: []   native functions the editor does not register
//   missingRelays: []      parameter IDs whose relay the editor does not register
//   userPresets: []        user presets in the editor's library besides the factory ones
//   currentPreset          the editor's current preset name ("Default" by default)
//   currentPresetListed    whether it came from the listed user preset's own file
//                          (by default: when it is one of the user presets)
//   unloadablePresets: []  listed presets whose load the editor refuses (a file
//                          empty, broken or deleted by another instance)
//   natives: { name: v }   replaces a native function's answer: a value, HOLD,
//                          or a function (params) => result that runs in the
//                          page (its source is sent; it sees nothing of Node)
//   document               HTML served at "/" instead of web/index.html (for
//                          tests of the bench itself)
//   beforeLoad             async (page) => {} run just before the navigation
//   load: true             false: open the context without navigating
//   deviceScaleFactor: 1   device pixels per CSS px (the screen's scale)
//
// bench (every method that reads the page is async):
//   sent()                 every event the page sent, in order: [{ eventId, payload }]
//   calls(name)            the params of each call of a native function: [[...], ...]
//   refused()              events the editor would have ignored (malformed, unknown relay)
//   answer(name, v)        from now on, answer name with v (value, HOLD or function)
//   restore(name)          back to the editor-like default answer
//   hold(name)             = answer(name, HOLD): calls stay pending
//   pending(name)          how many calls of name are pending
//   release(name, result, which = 0)   answers the which-th pending call
//   setParameter(id, v)    host change: plain value, choice index or boolean
//   parameter(id)          the stored value: plain, choice index or boolean
//   clear()                forgets sent, calls and refused
//   settle()               waits until the double has delivered everything pending
//   screenshot(name)       writes $TAVREL_PAGE_OUTPUT/screenshots/<name>.png, returns its path
//   close()                closes the context
//   strayRequests          addresses the page asked for outside the resource table (aborted;
//                          Playwright itself drops any ".../favicon.ico" unseen)
//   consoleMessages        [{ type, text }]
//   pageErrors             uncaught errors' messages
//   fixture                what the editor hands the page (see editorFixture())
//
// Time. The fake clock stands still: setTimeout, setInterval,
// requestAnimationFrame, Date and performance.now move only when a test calls
// page.clock.runFor(ms) (fires every timer due, in order) or fastForward(ms).
// The double's answers and relay events are not timers: each arrives as its
// own task through a MessageChannel, after the code that caused it has
// finished, whether or not the clock moves. So a test alternates:
//   await page.clock.runFor(66);   // the page's timers run and call the editor
//   await bench.settle();          // the answers arrive and their handlers run
// settle() waits for what is queued and for whatever that causes in turn; it
// does not move the clock and does not wait for held calls.
//
// Environment (set by ctest; defaults fit a build in <repo>/build):
// TAVREL_PAGE_WEB_DIR, TAVREL_JUCE_WEB_DIR, TAVREL_PAGE_FIXTURE, TAVREL_PAGE_OUTPUT.
import { after } from "node:test";
import { mkdirSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

import { makeResourceTable, pageAddress, pageOrigin, serve } from "./resources.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const repository = resolve(here, "../../..");

export const paths = {
  webDir: process.env.TAVREL_PAGE_WEB_DIR || join(repository, "web"),
  juceWebDir: process.env.TAVREL_JUCE_WEB_DIR || join(repository, "build/web/js/juce"),
  fixture: process.env.TAVREL_PAGE_FIXTURE || join(repository, "build/page/editor-fixture.json"),
  output: process.env.TAVREL_PAGE_OUTPUT || join(repository, "build/page"),
};

// Tells the double to keep a call pending until the test releases it.
export const HOLD = Object.freeze({ hold: true });

export const defaultClockTime = new Date("2025-03-14T09:00:00Z");

export const viewport = Object.freeze({ width: 940, height: 693 });

// How long anything waits in real time (the browser's start, a navigation, an
// element to act on): far beyond the slow case on a loaded machine, so that
// only a real fault runs into it. Playwright's messages name what was awaited.
export const patienceMs = 120_000;

const chromiumFlags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

let fixtureCache;
// What the editor hands the page, written by TavrelPageFixture from the
// plug-in's code: relay lists, native functions, parameters, answers, resources.
export function editorFixture() {
  if (fixtureCache === undefined) {
    let text;
    try {
      text = readFileSync(paths.fixture, "utf8");
    } catch (error) {
      const hint = "the build writes it (TavrelPageFixture)";
      throw new Error(`no editor fixture at ${paths.fixture}: ${hint}`, { cause: error });
    }
    fixtureCache = JSON.parse(text);
  }
  return fixtureCache;
}

let resourceTableCache;
export function resourceTable() {
  resourceTableCache ??= makeResourceTable(editorFixture(), paths);
  return resourceTableCache;
}

const doubleSource = readFileSync(join(here, "native-double.js"), "utf8");
const fileCache = new Map();

// One browser per test file, launched on first use and closed after the file's tests.
let browserPromise;
function browser() {
  browserPromise ??= chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: chromiumFlags,
    timeout: patienceMs,
  });
  return browserPromise;
}

after(async () => {
  if (browserPromise) await (await browserPromise).close();
});

function encodeAnswer(answer) {
  if (answer === HOLD) return { kind: "hold" };
  if (typeof answer === "function") return { kind: "function", source: String(answer) };
  return { kind: "value", value: answer };
}

// Real time, not the page's clock (Playwright's own waits would poll with the
// page's timers, which the fake clock holds still): the module comes over the route.
async function presetModuleArrived(page) {
  const deadline = Date.now() + patienceMs;
  while (Date.now() < deadline) {
    if (await page.evaluate(() => "FenwardePresetManager" in window)) return;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  throw new Error(`waited ${patienceMs / 1000} s for the preset bar's module to arrive`);
}

export async function openPage(options = {}) {
  const {
    clock = true,
    clockTime = defaultClockTime,
    reducedMotion = "no-preference",
    uiLanguage,
    localStorage = {},
    missingFunctions = [],
    missingRelays = [],
    userPresets = [],
    currentPreset,
    currentPresetListed,
    unloadablePresets = [],
    natives = {},
    document,
    beforeLoad,
    load = true,
    deviceScaleFactor = 1,
  } = options;

  const fixture = editorFixture();
  const table = resourceTable();
  const context = await (
    await browser()
  ).newContext({
    viewport,
    deviceScaleFactor,
    locale: "en-US",
    reducedMotion,
    // Storage for an origin costs a page of its own before the test's: only when there is some.
    storageState: {
      cookies: [],
      origins:
        Object.keys(localStorage).length === 0
          ? []
          : [
              {
                origin: pageOrigin,
                localStorage: Object.entries(localStorage).map(([name, value]) => ({ name, value: String(value) })),
              },
            ],
    },
  });
  context.setDefaultTimeout(patienceMs);

  const strayRequests = [];
  await context.route("**/*", (route) => {
    const address = route.request().url();
    const document_ = document !== undefined && address === pageAddress;
    const resource = document_
      ? { body: document, contentType: "text/html; charset=utf-8" }
      : serve(table, address, fileCache);
    if (resource === undefined) {
      strayRequests.push(address);
      return route.abort("blockedbyclient");
    }
    return route.fulfill({ status: 200, contentType: resource.contentType, body: resource.body });
  });

  const doubleOptions = {
    uiLanguage,
    missingFunctions,
    missingRelays,
    userPresets,
    currentPreset,
    currentPresetListed,
    unloadablePresets,
    natives: Object.fromEntries(Object.entries(natives).map(([name, answer]) => [name, encodeAnswer(answer)])),
  };
  const install = `installNativeDouble(${JSON.stringify(fixture)}, ${JSON.stringify(doubleOptions)});`;
  await context.addInitScript({ content: `(() => {\n${doubleSource}\n${install}\n})();` });

  const page = await context.newPage();
  const consoleMessages = [];
  const pageErrors = [];
  page.on("console", (message) => consoleMessages.push({ type: message.type(), text: message.text() }));
  page.on("pageerror", (error) => pageErrors.push(error.message));

  if (clock) {
    // An installed clock runs in real time until it is paused, and pausing it
    // in its past fails: installed a minute early, the pause only ever moves it
    // forwards to clockTime, however long the machine takes between the calls.
    const startsAt = new Date(clockTime).getTime();
    await page.clock.install({ time: startsAt - 60_000 });
    await page.clock.pauseAt(startsAt);
  }

  const inPage = (fn, arg) => page.evaluate(fn, arg);
  const bench = {
    fixture,
    strayRequests,
    consoleMessages,
    pageErrors,
    sent: () => inPage(() => window.__bench.sent()),
    refused: () => inPage(() => window.__bench.refused()),
    calls: (name) => inPage((n) => window.__bench.calls(n), name),
    pending: (name) => inPage((n) => window.__bench.pending(n), name),
    clear: () => inPage(() => window.__bench.clear()),
    answer: (name, answer) =>
      inPage(([n, a]) => window.__bench.replaceHandler(n, a), [name, encodeAnswer(answer)]),
    restore: (name) => inPage((n) => window.__bench.replaceHandler(n, null), name),
    hold: (name) => bench.answer(name, HOLD),
    release: (name, result, which = 0) =>
      inPage(([n, r, w]) => window.__bench.release(n, r, w), [name, result, which]),
    setParameter: (id, value) => inPage(([i, v]) => window.__bench.setParameter(i, v), [id, value]),
    parameter: (id) => inPage((i) => window.__bench.parameter(i), id),
    settle: () => inPage(() => window.__bench.settle()),
    async screenshot(name) {
      const folder = join(paths.output, "screenshots");
      mkdirSync(folder, { recursive: true });
      const path = join(folder, `${name}.png`);
      await page.screenshot({ path });
      return path;
    },
    close: () => context.close(),
  };

  if (beforeLoad) await beforeLoad(page);
  if (load) {
    await page.goto(pageAddress);
    // The preset bar fetches its module by a dynamic import that may still be
    // on its way after the load event; its start-up calls are queued only once
    // the module has arrived. (A page whose app.js did not run never asks.)
    if (await page.evaluate(() => typeof window.__setLanguage === "function")) await presetModuleArrived(page);
    await bench.settle();
  }
  return { page, context, bench };
}
