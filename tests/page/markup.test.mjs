// The markup as the scripts will find it: every element they look up, once,
// where they expect it; every translation key resolving in all three
// languages; every hover-help anchor present; and the placeholder state the
// page shows before any script has run.
import { test } from "node:test";
import assert from "node:assert/strict";

import { LANGUAGES, TIP_BINDINGS } from "../../web/js/i18n.js";
import { editorFixture } from "./support/bench.mjs";
import { openMarkup, pageText } from "./support/markup.mjs";

const fixture = editorFixture();
const EM_DASH = "\u2014";

// The ids the scripts look up, besides the knobs' and readouts' ids, with the
// element each must be: a select found where a div was expected binds nothing.
const SCRIPT_IDS = [
  ["gear-btn", "button"], ["settings-popover", "div"], ["lang-select", "select"], ["tips-toggle", "button"],
  ["preset-prev", "button"], ["preset-next", "button"], ["preset-name", "div"], ["preset-dropdown", "div"],
  ["preset-save", "button"], ["preset-load", "button"], ["preset-delete", "button"],
  ["ab-a", "button"], ["ab-b", "button"], ["ab-copy", "button"], ["ab-random", "button"],
  ["syncSegments", "div"], ["seg-free", "button"], ["seg-sync", "button"],
  ["wrap-delayTime", "div"], ["wrap-noteDivision", "div"], ["combo-noteDivision", "select"], ["effective-delay", "div"],
  ["cell-grainSize", "div"], ["grain-link", "div"], ["grain-link-menu", "select"], ["grain-linked", "div"],
  ["grainMeter", "div"], ["meter-active", "span"], ["meter-overlap", "span"], ["cell-driftRate", "div"],
  ["combo-grainShape", "select"], ["cell-tukeyTaper", "div"], ["envelopeCell", "div"], ["envelopeCanvas", "canvas"],
  ["freezeSegments", "div"], ["seg-freeze-off", "button"], ["seg-freeze-on", "button"], ["combo-freezeLength", "select"],
  ["sourceSegments", "div"], ["seg-source-mono", "button"], ["seg-source-stereo", "button"],
  ["grainCanvas", "canvas"], ["levelMeter", "div"], ["level-out", "div"], ["level-hold", "div"], ["level-in", "div"],
  ["clip-lamp", "div"], ["tooltip", "div"],
];

// Elements whose work depends on what holds them: hiding a time-slot face
// hides its control, dimming a cell dims its knob, the invisible menu lies in
// the glyph box it opens from, and the tooltip stays outside the frame that
// would clip it.
const NESTING = [
  ["#wrap-delayTime", ["#knob-delayTime", "#val-delayTime"]],
  ["#wrap-noteDivision", ["#combo-noteDivision", "#effective-delay"]],
  ["#cell-grainSize", ["#knob-grainSize", "#val-grainSize", "#grain-link", "#grain-linked"]],
  ["#grain-link", ["#grain-link-menu"]],
  ["#cell-driftRate", ["#knob-driftRate", "#val-driftRate"]],
  ["#cell-tukeyTaper", ["#knob-tukeyTaper", "#val-tukeyTaper"]],
  ["#syncSegments", ["#seg-free", "#seg-sync"]],
  ["#freezeSegments", ["#seg-freeze-off", "#seg-freeze-on"]],
  ["#sourceSegments", ["#seg-source-mono", "#seg-source-stereo"]],
  ["#grainMeter", ["#meter-active", "#meter-overlap"]],
  ["#envelopeCell", ["#envelopeCanvas"]],
  ["#levelMeter", ["#level-out", "#level-hold", "#level-in", "#clip-lamp"]],
  ["#settings-popover", ["#lang-select", "#tips-toggle"]],
  [".preset-name-wrap", ["#preset-name", "#preset-dropdown"]],
];

test("every id is unique, and every id the scripts look up is there once, as the element they expect", async (t) => {
  const { page } = await openMarkup(t);
  const seen = await page.evaluate((nesting) => {
    const ids = [...document.querySelectorAll("[id]")].map((element) => element.id);
    const element = (id) => {
      const found = document.querySelectorAll(`[id="${id}"]`);
      return found.length === 1 ? found[0] : null;
    };
    const describe = (id) => {
      const found = document.querySelectorAll(`[id="${id}"]`);
      if (found.length !== 1) return `${found.length} elements`;
      return found[0].tagName.toLowerCase();
    };
    return {
      ids,
      describe: Object.fromEntries(ids.map((id) => [id, describe(id)])),
      knobParams: [...document.querySelectorAll(".knob")].map((knob) => knob.dataset.param ?? null),
      knobs: Object.fromEntries(
        [...document.querySelectorAll("[data-param]")].map((knob) => {
          const cell = knob.closest(".knob-cell");
          const value = element(`val-${knob.dataset.param}`);
          return [knob.dataset.param, {
            id: knob.id,
            classes: knob.className,
            stem: [...knob.children].map((child) => `${child.tagName.toLowerCase()}.${child.className}`),
            valueClass: value?.className ?? null,
            valueInSameCell: value !== null && cell !== null && value.closest(".knob-cell") === cell,
          }];
        })),
      misplaced: nesting.flatMap(([outer, inners]) =>
        inners.filter((inner) => document.querySelector(`${outer} ${inner}`) === null).map((inner) => `${inner} outside ${outer}`)),
      tooltipInFrame: document.querySelector(".frame #tooltip") !== null,
    };
  }, NESTING);

  const duplicates = seen.ids.filter((id, index) => seen.ids.indexOf(id) !== index);
  assert.deepEqual(duplicates, [], "ids used twice");

  const missing = SCRIPT_IDS.filter(([id, tag]) => seen.describe[id] !== tag).map(([id, tag]) => `${id}: ${seen.describe[id] ?? "none"}, expected one ${tag}`);
  assert.deepEqual(missing, []);

  // One knob per slider relay, and no knob without one.
  assert.deepEqual([...seen.knobParams].sort(), [...fixture.sliders].sort(), "the knobs' parameters");
  for (const id of fixture.sliders) {
    assert.deepEqual(seen.knobs[id], {
      id: `knob-${id}`,
      classes: "knob",
      stem: ["div.knob-stem"],
      valueClass: "knob-value",
      valueInSameCell: true,
    }, id);
    assert.equal(seen.describe[`knob-${id}`], "div", `knob-${id}`);
    assert.equal(seen.describe[`val-${id}`], "div", `val-${id}`);
  }

  assert.deepEqual(seen.misplaced, []);
  assert.equal(seen.tooltipInFrame, false, "the tooltip must stay outside the frame that would clip it");
});

test("every translation key of the markup resolves in all three languages, and its English is the markup's own", async (t) => {
  const { page } = await openMarkup(t);
  const keyed = await page.evaluate(() => ({
    texts: [...document.querySelectorAll("[data-i18n]")].map((element) => ({
      key: element.dataset.i18n,
      where: element.id || element.className,
      text: element.textContent.trim(),
      label: element.dataset.label ?? null,
    })),
    names: [...document.querySelectorAll("[data-i18n-aria]")].map((element) => ({
      key: element.dataset.i18nAria,
      where: element.id || element.className,
      name: element.getAttribute("aria-label"),
    })),
    labelledWithoutKey: [...document.querySelectorAll("[data-label]:not([data-i18n])")].map((element) => element.id || element.className),
  }));
  assert.ok(keyed.texts.length > 0 && keyed.names.length > 0);

  const unresolved = [];
  for (const { key, where } of [...keyed.texts, ...keyed.names])
    for (const lang of LANGUAGES)
      if (!pageText(key, lang)) unresolved.push(`${where}: "${key}" in ${lang}`);
  assert.deepEqual(unresolved, []);

  // A key that resolves to another control's words (the Rate caption keyed
  // "label.depth") shows up as markup text that differs from the table's English.
  for (const { key, where, text, label } of keyed.texts) {
    assert.equal(text, pageText(key, "en"), `${where} (${key})`);
    if (label !== null) assert.equal(label, text, `${where}: data-label is the text last painted`);
  }
  // The language select's authored name is the one the first paint replaces.
  const repaintedAtStart = new Map([["lang-select", "Hover help language"]]);
  for (const { key, where, name } of keyed.names)
    assert.equal(name, repaintedAtStart.get(where) ?? pageText(key, "en"), `aria-label of ${where} (${key})`);
  assert.deepEqual(keyed.labelledWithoutKey, [], "data-label without a key that would repaint it");
});

test("every hover-help binding finds exactly one anchor in the markup", async (t) => {
  const { page } = await openMarkup(t);
  const counts = await page.evaluate(
    (selectors) => selectors.map((selector) => document.querySelectorAll(selector).length),
    TIP_BINDINGS.map(([selector]) => selector));
  const unbound = TIP_BINDINGS.map(([selector], index) => `${selector}: ${counts[index]}`).filter((_, index) => counts[index] !== 1);
  assert.deepEqual(unbound, []);
});

test("the markup alone shows the placeholder state: Sync, Freeze Off, Mono, slot A, \"Default\", dashes, nothing open", async (t) => {
  const { page } = await openMarkup(t);
  const state = await page.evaluate(() => {
    const ids = (selector) => [...document.querySelectorAll(selector)].map((element) => element.id || element.className);
    const shown = (selector) => document.querySelector(selector).getClientRects().length > 0;
    const attribute = (selector, name) => document.querySelector(selector).getAttribute(name);
    return {
      lang: document.documentElement.lang,
      active: ids(".active"),
      pressed: ids("[aria-pressed='true']"),
      notPressed: ids("[aria-pressed='false']"),
      // Delete or Freeze waiting, a readout warning, the clip lamp lit, a tip shown.
      stateClasses: ids(".armed, .warn, .lit, .visible"),
      shown: Object.fromEntries(
        ["#wrap-delayTime", "#wrap-noteDivision", "#val-grainSize", "#grain-linked", "#settings-popover", "#preset-dropdown", "#tooltip"]
          .map((selector) => [selector, shown(selector)])),
      hiddenAttribute: ids("[hidden]"),
      presetName: document.querySelector("#preset-name").textContent,
      expanded: ids("[aria-expanded='true']"),
      deleteButton: { armed: attribute("#preset-delete", "data-armed"), disabled: document.querySelector("#preset-delete").disabled },
      tipsToggle: document.querySelector("#tips-toggle").textContent,
      readouts: Object.fromEntries(
        [...document.querySelectorAll(".knob-value, .meter-value, .division-readout")].map((element) => [element.id, element.textContent])),
      options: Object.fromEntries([...document.querySelectorAll("select")].map((select) =>
        [select.id, [...select.options].map((option) => `${option.value}=${option.textContent}`)])),
      dropdownChildren: document.querySelector("#preset-dropdown").childElementCount,
      tooltip: { text: document.querySelector("#tooltip").textContent, hidden: attribute("#tooltip", "aria-hidden") },
      tipAlways: ids("[data-tip-always]"),
      tipsWritten: ids("[data-tip], [data-tip-title]"),
    };
  });

  assert.equal(state.lang, "en");
  assert.deepEqual(state.active, ["ab-a", "seg-sync", "seg-freeze-off", "seg-source-mono"]);
  assert.deepEqual(state.pressed, ["tips-toggle", "ab-a", "seg-sync", "seg-freeze-off", "seg-source-mono"]);
  assert.deepEqual(state.notPressed, ["ab-b", "seg-free", "seg-freeze-on", "seg-source-stereo"]);
  assert.deepEqual(state.stateClasses, []);
  assert.deepEqual(state.shown, {
    "#wrap-delayTime": false, // Sync: the Division select stands in the time slot
    "#wrap-noteDivision": true,
    "#val-grainSize": true, // unlinked: the Size knob's own readout
    "#grain-linked": false,
    "#settings-popover": false,
    "#preset-dropdown": false,
    "#tooltip": true, // present but transparent until a tip is shown
  });
  assert.deepEqual(state.hiddenAttribute, ["settings-popover", "preset-dropdown"]);
  assert.equal(state.presetName, "Default");
  assert.deepEqual(state.expanded, []);
  assert.deepEqual(state.deleteButton, { armed: "0", disabled: false });
  assert.equal(state.tipsToggle, "On");

  const readouts = Object.fromEntries([
    ...fixture.sliders.map((id) => [`val-${id}`, EM_DASH]),
    ...["effective-delay", "grain-linked", "meter-active", "meter-overlap"].map((id) => [id, EM_DASH]),
  ]);
  assert.deepEqual(state.readouts, readouts);

  // The choice selects wait for their relays' choices; the language names are never translated.
  assert.deepEqual(state.options, {
    "lang-select": ["en=English", "fr=Fran\u00E7ais", "zh-Hans=\u7B80\u4F53\u4E2D\u6587"],
    "combo-noteDivision": [],
    "grain-link-menu": [],
    "combo-grainShape": [],
    "combo-freezeLength": [],
  });
  assert.equal(state.dropdownChildren, 0);
  assert.deepEqual(state.tooltip, { text: "", hidden: "true" });
  assert.deepEqual(state.tipAlways, ["gear-btn", "tips-toggle"]);
  assert.deepEqual(state.tipsWritten, [], "the markup carries no hover-help texts");
});
