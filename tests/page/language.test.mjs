// The page's language: every keyed text, accessible name and tip painted from
// the tables, the choice kept by the editor (and so in the host's project),
// codes that are not ours shown as English, and a layout no language moves.
import { test } from "node:test";
import assert from "node:assert/strict";

import { editorFixture, openPage, HOLD } from "./support/bench.mjs";
import { i18n } from "./support/page-helpers.mjs";

const { LABELS, I18N, TIP_BINDINGS, tr } = i18n;

function textOf(key, lang) {
  const entry = Object.hasOwn(LABELS, key) ? LABELS[key] : I18N[key];
  return entry?.[lang]?.t ?? entry?.en?.t;
}

// Everything of the page that changes with the language, as the page shows it.
function paintedTexts(page) {
  return page.evaluate(() => ({
    lang: document.documentElement.lang,
    choice: document.getElementById("lang-select").value,
    texts: [...document.querySelectorAll("[data-i18n]")].map((e) => [e.getAttribute("data-i18n"), e.textContent, e.getAttribute("data-label")]),
    names: [...document.querySelectorAll("[data-i18n-aria]")].map((e) => [e.getAttribute("data-i18n-aria"), e.getAttribute("aria-label")]),
    tips: [...document.querySelectorAll("[data-tip]")].map((e) => [e.id, e.getAttribute("data-tip-title"), e.getAttribute("data-tip")]),
  }));
}

// What no language may change.
function untranslated(page) {
  return page.evaluate(() => ({
    readouts: [...document.querySelectorAll("[id^='val-'], .division-readout")].map((e) => e.textContent),
    notes: [...document.querySelectorAll("#combo-noteDivision option, #grain-link-menu option[value^='div-']")].map((e) => e.textContent),
    shapes: [...document.querySelectorAll("#combo-grainShape option")].map((e) => e.textContent),
    languages: [...document.querySelectorAll("#lang-select option")].map((e) => e.textContent),
    preset: document.getElementById("preset-name").textContent,
    title: document.querySelector(".title").textContent,
  }));
}

function assertPaintedIn(painted, lang) {
  assert.equal(painted.lang, lang);
  assert.equal(painted.choice, lang);
  // 51 keyed texts in the markup, plus the four Length and three Grain Link options.
  assert.ok(painted.texts.length >= 58, `${painted.texts.length} keyed texts`);
  for (const [key, text, label] of painted.texts) {
    assert.equal(text, textOf(key, lang), `${lang} text of ${key}`);
    assert.equal(label, text, `${lang} data-label of ${key}`);
  }
  assert.ok(painted.names.length >= 21);
  for (const [key, name] of painted.names) assert.equal(name, textOf(key, lang), `${lang} accessible name ${key}`);
  const tipsById = new Map(painted.tips.map(([id, title, body]) => [id, [title, body]]));
  assert.equal(tipsById.size, TIP_BINDINGS.length);
  for (const [selector, key] of TIP_BINDINGS) {
    const { t, b } = tr(key, lang);
    assert.deepEqual(tipsById.get(selector.slice(1)), [t, b], `${lang} tip of ${selector}`);
  }
}

test("choosing a language relabels the whole page at once and tells the editor", async (t) => {
  const { page, bench } = await openPage();
  t.after(() => bench.close());
  await bench.setParameter("grainLink", 2);
  await bench.setParameter("mix", 72.5);
  await bench.settle();
  assertPaintedIn(await paintedTexts(page), "en");
  const kept = await untranslated(page);

  await page.locator("#gear-btn").click();
  for (const lang of ["fr", "zh-Hans", "en"]) {
    await page.locator("#lang-select").selectOption(lang);
    assertPaintedIn(await paintedTexts(page), lang);
    assert.deepEqual(await untranslated(page), kept, `${lang} changed a readout, a name or a preset`);
  }
  await bench.settle();
  assert.deepEqual(await bench.calls("setUiLanguage"), [["fr"], ["zh-Hans"], ["en"]]);
  assert.deepEqual(bench.pageErrors, []);
  assert.deepEqual(bench.consoleMessages.filter((m) => m.text.startsWith("i18n:")), []);
});

test("the language chosen is the one the next page opens in", async (t) => {
  const first = await openPage();
  t.after(() => first.bench.close());
  await first.page.locator("#gear-btn").click();
  await first.page.locator("#lang-select").selectOption("zh-Hans");
  await first.bench.settle();
  const stored = await first.page.evaluate(async () => (await import("/js/juce/index.js")).getNativeFunction("getUiLanguage")());
  assert.equal(stored, "zh-Hans");

  const next = await openPage({ uiLanguage: stored });
  t.after(() => next.bench.close());
  assertPaintedIn(await paintedTexts(next.page), "zh-Hans");
  assert.deepEqual(await next.bench.calls("setUiLanguage"), [], "opening the page wrote the language");
});

// Answers of "getUiLanguage" that are not one of the three codes: English,
// with nothing of the answer looked up or written into the page.
const foreignCodes = ["de", "", "FR", "fr ", "zh", "zh-hans", "__proto__", "constructor", "toString",
  '<img src="x" onerror="window.__hit = 1">', 1, null, true, { fr: "fr" }, ["fr"]];

test("a stored language that is not one of ours shows English and is used for nothing", async (t) => {
  for (const code of foreignCodes) {
    const { page, bench } = await openPage({ natives: { getUiLanguage: code } });
    t.after(() => bench.close());
    assertPaintedIn(await paintedTexts(page), "en");
    const leaked = await page.evaluate(() => window.__hit === 1 || document.querySelector("img:not(.botanical-overlay)") !== null);
    assert.equal(leaked, false, JSON.stringify(code));
    assert.deepEqual(bench.pageErrors, [], JSON.stringify(code));
    assert.deepEqual(bench.strayRequests, [], JSON.stringify(code));
  }
});

test("the window hook takes only our codes too", async (t) => {
  const { page, bench } = await openPage({ uiLanguage: "fr" });
  t.after(() => bench.close());
  for (const code of ["<b>fr</b>", "__proto__", "de"]) {
    await page.evaluate((c) => window.__setLanguage(c), code);
    assertPaintedIn(await paintedTexts(page), "en");
  }
  await page.evaluate(() => window.__setLanguage("fr"));
  await page.evaluate(() => window.__reapplyI18n());
  assertPaintedIn(await paintedTexts(page), "fr");
});

test("a language chosen before the stored one arrives is not overruled by it", async (t) => {
  const { page, bench } = await openPage({ natives: { getUiLanguage: HOLD } });
  t.after(() => bench.close());
  await page.locator("#gear-btn").click();
  await page.locator("#lang-select").selectOption("fr");
  await bench.release("getUiLanguage", "zh-Hans");
  await bench.settle();
  assertPaintedIn(await paintedTexts(page), "fr");
});

// Where every control, caption, value, panel and fleuron stands. A caption's
// own width follows its text: it keeps its line box and its centre (the
// popover's and the meter's captions their left edge; a centre is taken to
// the pixel, as centring an odd width rounds), and the hover-help switch grows
// leftwards into its row's slack, keeping its right edge.
function layout(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll(
      "button, select, .knob, .knob-cell, .knob-label, .knob-value, .select-cell, .segments, .group, .group-label, " +
        ".fleuron, .footer-text, .subtitle, #preset-name, .meter-cell, .meter-label, .meter-value, canvas, #grain-link, .settings-label",
    )].map((element) => {
      const { left, right, top, height, width } = element.getBoundingClientRect();
      const centre = Math.round(left + width / 2);
      const edges = element.matches(".settings-label, .meter-label")
        ? { left, top, height }
        : element.matches("#tips-toggle")
          ? { right, top, height }
          : element.matches(".knob-label, .group-label")
            ? { centre, top, height }
            : { left, top, width, height };
      const where = Object.entries(edges).map(([edge, value]) => `${edge} ${value.toFixed(2)}`).join(", ");
      return `${element.id || element.className}: ${where}`;
    }),
  );
}

test("no control moves between the three languages", async (t) => {
  // Freeze on, and the meter saying it holds: the waiting Freeze would breathe
  // without end, and the screenshots show the page at rest.
  const meter = { ...editorFixture().answers.getGrainMeter, freezeEngaged: true };
  const { page, bench } = await openPage({ natives: { getGrainMeter: meter } });
  t.after(() => bench.close());
  // Values bound away from the defaults, the Division face and a linked grain.
  for (const [id, value] of [["mix", 72.5], ["delayTime", 1250], ["grainShape", 1], ["driftDepth", 30], ["grainLink", 2],
    ["grainTilt", 0.75], ["freeze", true], ["sourceMode", 1], ["lowCut", 1200]])
    await bench.setParameter(id, value);
  await bench.settle();
  // Screenshots show the page at rest: fonts loaded and every transition
  // (lit segments, dimmed cells) run to its end.
  const atRest = () => page.evaluate(async () => {
    await document.fonts.ready;
    for (const animation of document.getAnimations()) animation.finish();
  });
  await atRest();
  await bench.screenshot("page-en");
  // The popover opens from the keyboard, so no hover lift moves the gear.
  await page.locator("#gear-btn").press("Enter");
  const english = await layout(page);
  for (const lang of ["fr", "zh-Hans"]) {
    await page.locator("#lang-select").selectOption(lang);
    await page.evaluate(() => document.fonts.ready);
    const after = await layout(page);
    const moved = after.filter((box, index) => box !== english[index]);
    assert.deepEqual(moved, [], `${lang}: moved from ${english.filter((box, index) => box !== after[index]).join("; ")}`);
    await page.keyboard.press("Escape");
    await atRest();
    await bench.screenshot(`page-${lang}`);
    await page.locator("#gear-btn").press("Enter");
  }
});
