// The preset bar as the page runs it: the dropdown grouped by category, the
// previous and next buttons walking that order, the dialogs' answers, the
// two-click Delete (which neither a double click nor a key held down
// confirms) and the gate that offers it only for a listed user preset, and
// names from disk shown as text only.
import { test } from "node:test";
import assert from "node:assert/strict";

import { editorFixture, openPage, HOLD } from "./support/bench.mjs";
import { i18n } from "./support/page-helpers.mjs";

const fixture = editorFixture();
const { order: CATEGORY_ORDER, categories: FACTORY_CATEGORIES } = fixture.answers.getPresetCategories;
const HOSTILE_NAME = "<img src=x onerror=alert(1)>";
const HOSTILE_CATEGORY = "<b onmouseover=alert(2)>Loud</b>";

async function openBar(t, options = {}) {
  const opened = await openPage(options);
  t.after(() => opened.bench.close());
  await opened.bench.settle();
  return opened;
}

async function run(page, bench, ms) {
  await page.clock.runFor(ms);
  await bench.settle();
}

// The bar as shown: the name, and Delete's face and states.
function barState(page) {
  return page.evaluate(() => {
    const name = document.getElementById("preset-name");
    const del = document.getElementById("preset-delete");
    return {
      name: name.textContent,
      notice: name.classList.contains("notice"),
      deleteFace: del.textContent,
      armed: del.dataset.armed,
      deleteEnabled: !del.disabled,
      ariaDisabled: del.getAttribute("aria-disabled"),
    };
  });
}

function readDropdown(page) {
  return page.evaluate(() => {
    const dropdown = document.getElementById("preset-dropdown");
    const focused = document.activeElement;
    return {
      open: !dropdown.hidden,
      expanded: document.getElementById("preset-name").getAttribute("aria-expanded"),
      groups: [...dropdown.querySelectorAll(".preset-group")].map((group) => {
        const heading = group.querySelector(".preset-group-heading");
        return {
          heading: heading.textContent,
          labelled: group.getAttribute("role") === "group" && group.getAttribute("aria-labelledby") === heading.id,
          names: [...group.querySelectorAll(".preset-option")].map((option) => option.textContent),
        };
      }),
      active: [...dropdown.querySelectorAll(".preset-option.active[aria-selected='true']")].map((o) => o.textContent),
      options: [...dropdown.querySelectorAll(".preset-option")].every((o) => o.getAttribute("role") === "option" && o.tabIndex === -1),
      focused: dropdown.contains(focused) ? `option ${focused.textContent}` : focused === document.body ? "body" : focused?.id ?? null,
    };
  });
}

async function choosePreset(page, bench, name) {
  await page.locator("#preset-name").click();
  await page.getByRole("option", { name, exact: true }).click();
  await bench.settle();
}

// The editor's library changed behind the page's back (a host restore).
function editorLoads(page, name) {
  return page.evaluate(async (preset) => {
    const { getNativeFunction } = await import("./js/juce/index.js");
    return getNativeFunction("loadPreset")(preset);
  }, name);
}

// One way of making a preset current: "load X" or "save X" through a dialog
// ("listed" when the editor says the file is the listed preset's own),
// "choose X" from the list, "A" or "B" recalled, or "editor X" loaded by the
// editor behind the page's back (a host restore).
async function presetStep(page, bench, step) {
  const [, action, name, listed] = step.match(/^(load|save|choose|editor|A|B) ?(.*?)( listed)?$/);
  if (action === "A" || action === "B") {
    await page.locator(action === "A" ? "#ab-a" : "#ab-b").click();
  } else if (action === "choose") {
    await choosePreset(page, bench, name);
  } else if (action === "editor") {
    await editorLoads(page, name);
  } else {
    const dialog = action === "load" ? "loadPresetFromFile" : "savePresetWithDialog";
    await bench.answer(dialog, { success: true, name, listed: listed !== undefined });
    await page.locator(action === "load" ? "#preset-load" : "#preset-save").click();
  }
  await bench.settle();
}

test("the dropdown groups the presets in the editor's category order, a category outside it under Other", async (t) => {
  const list = ["Alpha", "Bowed Swell", "constructor", "Crumbs", "Glacier", "Oddity", "Zulu"];
  const categories = { "Bowed Swell": "Swells", Crumbs: "Glitch & Texture", Glacier: "Ambient", Oddity: "Experimental", Zulu: "", Alpha: "User" };
  const { page, bench } = await openBar(t, {
    currentPreset: "Glacier",
    natives: { getPresetList: list, getPresetCategories: { order: CATEGORY_ORDER, categories } },
  });
  await page.locator("#preset-name").click();
  const shown = await readDropdown(page);
  assert.deepEqual(shown.groups, [
    { heading: "Swells", labelled: true, names: ["Bowed Swell"] },
    { heading: "Ambient", labelled: true, names: ["Glacier"] },
    { heading: "Glitch & Texture", labelled: true, names: ["Crumbs"] },
    // "constructor" names no category of its own: the map's own entries count.
    { heading: "User", labelled: true, names: ["Alpha", "constructor", "Zulu"] },
    { heading: "Other", labelled: true, names: ["Oddity"] },
  ]);
  assert.deepEqual([shown.open, shown.expanded, shown.active, shown.options, shown.focused], [true, "true", ["Glacier"], true, "option Glacier"]);

  // Headings follow the language; names and "Other" do not.
  await page.evaluate(() => window.__setLanguage("fr"));
  const french = await readDropdown(page);
  const label = (key) => i18n.LABELS[key].fr.t;
  assert.deepEqual(french.groups.map((group) => group.heading),
    [label("presetCat.swells"), label("presetCat.ambient"), label("presetCat.glitch"), label("presetCat.user"), "Other"]);
  assert.deepEqual(french.groups[3].names, ["Alpha", "constructor", "Zulu"]);
});

test("the factory presets show in their eight groups, each as the editor sorts it", async (t) => {
  const { page, bench } = await openBar(t, { currentPreset: "Glacier" });
  await page.locator("#preset-name").click();
  await page.evaluate(() => document.fonts.ready);
  await bench.screenshot("preset-dropdown");
  const { groups } = await readDropdown(page);
  assert.deepEqual(groups.map((group) => group.heading), CATEGORY_ORDER.filter((category) => category !== "User"));
  for (const group of groups) {
    assert.equal(group.names.length, 7, group.heading);
    assert.ok(group.names.every((name) => FACTORY_CATEGORIES[name] === group.heading), group.heading);
  }
});

// Previous and next, from a start, in the grouped order the dropdown shows
// (alphabetically "Soft Inhale" is followed by "Spoken Reverse").
const walks = [
  { start: "Default", presses: ["next", "prev", "next"], loads: ["Bowed Swell", "Wide Rewind", "Bowed Swell"] },
  { start: "Default", presses: ["prev"], loads: ["Wide Rewind"] },
  { start: "Soft Inhale", presses: ["next", "prev"], loads: ["Backwards Chorus", "Soft Inhale"] },
  { start: "Wide Rewind", presses: ["next"], loads: ["Bowed Swell"] },
  { start: "Loaded From Elsewhere", presses: ["next"], loads: ["Bowed Swell"] },
];

for (const { start, presses, loads } of walks) {
  test(`from "${start}", ${presses.join(" then ")} loads ${loads.join(", ")}`, async (t) => {
    const { page, bench } = await openBar(t, { currentPreset: start });
    assert.equal((await barState(page)).name, start);
    for (const [index, press] of presses.entries()) {
      await page.locator(press === "next" ? "#preset-next" : "#preset-prev").click();
      await bench.settle();
      assert.equal((await barState(page)).name, loads[index], `${press} ${index}`);
    }
    assert.deepEqual(await bench.calls("loadPreset"), loads.map((name) => [name]));
  });
}

// Quick clicks while the editor has not yet answered: each steps on from the
// preset the one before asked for, not from the name still shown.
const quickWalks = [
  { start: "Default", presses: ["next", "next"], loads: ["Bowed Swell", "Cathedral Swell"] },
  { start: "Default", presses: ["next", "next", "prev"], loads: ["Bowed Swell", "Cathedral Swell", "Bowed Swell"] },
  { start: "Cathedral Swell", presses: ["prev", "prev"], loads: ["Bowed Swell", "Wide Rewind"] },
];

for (const { start, presses, loads } of quickWalks) {
  test(`from "${start}", ${presses.join(" then ")} before any answer loads ${loads.join(", ")}`, async (t) => {
    const { page, bench } = await openBar(t, { currentPreset: start });
    await bench.hold("loadPreset");
    for (const press of presses) {
      await page.locator(press === "next" ? "#preset-next" : "#preset-prev").click();
      await bench.settle();
    }
    assert.deepEqual(await bench.calls("loadPreset"), loads.map((name) => [name]));
    assert.equal((await barState(page)).name, start, "nothing answered yet");
    for (let i = 0; i < loads.length; ++i) await bench.release("loadPreset", true);
    await bench.settle();
    assert.equal((await barState(page)).name, loads.at(-1));
  });
}

// A listed preset whose file fails to load (empty, broken, or deleted by
// another instance) is refused: the name shown stays and says "Not loaded",
// and the next click, however slow, steps on from the preset that failed.
// The user presets walk last: ... "Wide Rewind", "Alpha", "Broken", "Gamma".
const NOT_LOADED = "Not loaded";
const pastRefusals = [
  { start: "Alpha", presses: ["next", "next", "next"], asks: ["Broken", "Gamma", "Bowed Swell"], shows: [NOT_LOADED, "Gamma", "Bowed Swell"] },
  { start: "Gamma", presses: ["prev", "prev"], asks: ["Broken", "Alpha"], shows: [NOT_LOADED, "Alpha"] },
  { start: "Alpha", presses: ["next", "prev"], asks: ["Broken", "Alpha"], shows: [NOT_LOADED, "Alpha"] },
  { start: "Alpha", unloadable: ["Broken", "Gamma"], presses: ["next", "next", "next"], asks: ["Broken", "Gamma", "Bowed Swell"], shows: [NOT_LOADED, NOT_LOADED, "Bowed Swell"] },
  // A file loaded in between: the arrows go on from the name it shows.
  { start: "Alpha", presses: ["next", "file", "next"], asks: ["Broken", "Bowed Swell"], shows: [NOT_LOADED, "Elsewhere", "Bowed Swell"] },
];

for (const { start, unloadable = ["Broken"], presses, asks, shows } of pastRefusals) {
  test(`from "${start}" with ${unloadable.join(" and ")} refused, ${presses.join(" then ")} asks for ${asks.join(", ")}`, async (t) => {
    const { page, bench } = await openBar(t, {
      userPresets: ["Alpha", "Broken", "Gamma"],
      unloadablePresets: unloadable,
      currentPreset: start,
      natives: { loadPresetFromFile: { success: true, name: "Elsewhere", listed: false } },
    });
    for (const [index, press] of presses.entries()) {
      if (press === "file") await page.locator("#preset-load").click();
      else await page.locator(press === "next" ? "#preset-next" : "#preset-prev").click();
      await bench.settle();
      const state = await barState(page);
      assert.deepEqual([state.name, state.notice], [shows[index], shows[index] === NOT_LOADED], `${press} ${index}`);
      // A slow click: the refusal has long been seen, and the name is back.
      await run(page, bench, 5000);
      assert.equal((await barState(page)).notice, false);
    }
    assert.deepEqual(await bench.calls("loadPreset"), asks.map((name) => [name]));
  });
}

// After a refusal the current preset changes and comes back to the name it
// was refused over: the arrows step on from that name, not from the refusal
// that came before the change.
const changesBackToTheName = [
  { change: "an A/B round trip", before: ["B", "choose Gamma", "A"], steps: ["B", "A"] },
  { change: "a file of its name loaded through Load", steps: ["load Alpha"] },
  { change: "a dialog save over its own file", steps: ["save Alpha listed"] },
  { change: "the editor loading it again behind the page, seen at a refresh", steps: ["editor Alpha", "A"] },
];

for (const { change, before = [], steps } of changesBackToTheName) {
  test(`after a refused next, ${change} makes the next press step from the name shown`, async (t) => {
    const { page, bench } = await openBar(t, { userPresets: ["Alpha", "Broken", "Gamma"], unloadablePresets: ["Broken"], currentPreset: "Alpha" });
    for (const step of before) await presetStep(page, bench, step);
    await page.locator("#preset-next").click();
    await bench.settle();
    assert.equal((await barState(page)).name, NOT_LOADED);
    for (const step of steps) await presetStep(page, bench, step);
    assert.equal((await barState(page)).name, "Alpha");
    await page.locator("#preset-next").click();
    await bench.settle();
    assert.deepEqual((await bench.calls("loadPreset")).at(-1), ["Broken"]);
  });
}

// What the dialogs answer, and what the name box shows after it.
const dialogAnswers = [
  // The editor answers the name it saved under: "Night:Drive" typed, "Night_Drive" saved.
  { button: "#preset-save", answer: { success: true, name: "Night_Drive" }, shows: "Night_Drive", refreshes: true },
  { button: "#preset-save", answer: { success: false, name: "Glacier" }, shows: "Not saved", notice: true },
  { button: "#preset-save", answer: { success: false, name: "" }, shows: "Dusk" },
  { button: "#preset-load", answer: { success: true, name: "Warm Room" }, shows: "Warm Room", refreshes: true },
  { button: "#preset-load", answer: { success: false, name: "broken" }, shows: "Not loaded", notice: true },
  { button: "#preset-load", answer: { success: false, name: "" }, shows: "Dusk" },
];

for (const { button, answer, shows, notice = false, refreshes = false } of dialogAnswers) {
  test(`${button.slice(8)} answered ${JSON.stringify(answer)} shows "${shows}"`, async (t) => {
    const dialog = button === "#preset-save" ? "savePresetWithDialog" : "loadPresetFromFile";
    const { page, bench } = await openBar(t, { currentPreset: "Dusk", natives: { [dialog]: answer } });
    const refreshesBefore = (await bench.calls("getPresetList")).length;
    await page.locator(button).click();
    await bench.settle();
    const state = await barState(page);
    assert.deepEqual([state.name, state.notice], [shows, notice]);
    assert.equal((await bench.calls("getPresetList")).length, refreshesBefore + (refreshes ? 1 : 0), "refreshes");
    // A notice gives way to the name after a few seconds.
    await run(page, bench, 3000);
    const later = await barState(page);
    assert.deepEqual([later.name, later.notice], [notice ? "Dusk" : shows, false]);
    assert.equal(await page.locator("#preset-name").getAttribute("data-i18n"), null);
  });
}

test("a refused save is said in the page's language, also when the language changes while it shows", async (t) => {
  const { page, bench } = await openBar(t, { uiLanguage: "fr", natives: { savePresetWithDialog: { success: false, name: "Glacier" } } });
  await page.locator("#preset-save").click();
  await bench.settle();
  assert.equal((await barState(page)).name, i18n.LABELS["ui.notSaved"].fr.t);
  await page.evaluate(() => window.__setLanguage("zh-Hans"));
  assert.equal((await barState(page)).name, i18n.LABELS["ui.notSaved"]["zh-Hans"].t);
  await run(page, bench, 3000);
  await page.evaluate(() => window.__setLanguage("en"));
  assert.equal((await barState(page)).name, "Default");
});

test("Delete asks a second click within 3 s, and goes back to idle after it", async (t) => {
  const { page, bench } = await openBar(t, { userPresets: ["Warm Room", "Cold Room"], currentPreset: "Warm Room" });
  const idle = { name: "Warm Room", notice: false, deleteFace: "Delete", armed: "0", deleteEnabled: true, ariaDisabled: "false" };
  assert.deepEqual(await barState(page), idle);

  await page.locator("#preset-delete").click();
  await bench.settle();
  assert.deepEqual(await barState(page), { ...idle, deleteFace: "Confirm?", armed: "1" });
  await run(page, bench, 2999);
  assert.equal((await barState(page)).armed, "1");
  await run(page, bench, 1);
  assert.deepEqual(await barState(page), idle);

  await page.locator("#preset-delete").click();
  await run(page, bench, 2000);
  await page.locator("#preset-delete").click();
  await bench.settle();
  assert.deepEqual(await bench.calls("deletePreset"), [["Warm Room"]]);
  assert.deepEqual(await barState(page),
    { name: "Default", notice: false, deleteFace: "Delete", armed: "0", deleteEnabled: false, ariaDisabled: "true" });
  await page.locator("#preset-name").click();
  assert.deepEqual((await readDropdown(page)).groups.at(-1).names, ["Cold Room"]);
});

// A Delete armed on "Warm Room", then the current preset changes: the arm is
// gone, and the next click arms again instead of deleting another preset.
const presetChanges = [
  { change: "the next button", run: async (page) => page.locator("#preset-next").click() },
  { change: "a choice in the dropdown", run: async (page, bench) => choosePreset(page, bench, "Cold Room") },
  { change: "a file loaded", natives: { loadPresetFromFile: { success: true, name: "Elsewhere" } }, run: async (page) => page.locator("#preset-load").click() },
  { change: "a host restore seen at a refresh", run: async (page) => {
    await editorLoads(page, "Cold Room");
    await page.locator("#ab-a").click();
  } },
  { change: "an A/B recall", before: async (page, bench) => {
    // B holds "Cold Room", A "Warm Room"; Delete is armed on B's preset.
    await page.locator("#ab-b").click();
    await bench.settle();
    await choosePreset(page, bench, "Cold Room");
  }, armedOn: "Cold Room", run: async (page) => page.locator("#ab-a").click() },
];

for (const { change, natives, before, armedOn = "Warm Room", run: changePreset } of presetChanges) {
  test(`an armed Delete disarms on ${change}`, async (t) => {
    const { page, bench } = await openBar(t, { userPresets: ["Warm Room", "Cold Room"], currentPreset: "Warm Room", natives });
    if (before) await before(page, bench);
    await page.locator("#preset-delete").click();
    await bench.settle();
    assert.deepEqual(await barState(page).then((state) => [state.name, state.armed]), [armedOn, "1"]);

    await changePreset(page, bench);
    await bench.settle();
    const state = await barState(page);
    assert.notEqual(state.name, armedOn);
    assert.deepEqual([state.armed, state.deleteFace], ["0", "Delete"]);
    await page.locator("#preset-delete").evaluate((button) => button.click());
    await bench.settle();
    assert.deepEqual(await bench.calls("deletePreset"), []);
  });
}

// Refusals that cover the current name, "My Pad": Delete must never act on a
// preset the user cannot see.
const coveringNotices = [
  { shows: "Not loaded", cause: "the next button", press: "#preset-next" },
  { shows: "Not saved", cause: "the save dialog", press: "#preset-save", natives: { savePresetWithDialog: { success: false, name: "Glacier" } } },
  { shows: "Not loaded", cause: "the load dialog", press: "#preset-load", natives: { loadPresetFromFile: { success: false, name: "broken" } } },
];

function openOnMyPad(t, natives) {
  return openBar(t, { userPresets: ["My Pad", "Torn Pad"], unloadablePresets: ["Torn Pad"], currentPreset: "My Pad", natives });
}

async function clickDelete(page, bench) {
  await page.locator("#preset-delete").click();
  await bench.settle();
}

for (const { shows, cause, press, natives } of coveringNotices) {
  test(`Delete clicked while "${shows}" from ${cause} covers the name shows the name again and arms nothing`, async (t) => {
    const { page, bench } = await openOnMyPad(t, natives);
    await page.locator(press).click();
    await bench.settle();
    assert.deepEqual(await barState(page).then((state) => [state.name, state.notice]), [shows, true]);
    const idle = { name: "My Pad", notice: false, deleteFace: "Delete", armed: "0", deleteEnabled: true, ariaDisabled: "false" };

    await clickDelete(page, bench);
    assert.deepEqual(await barState(page), idle);
    // The name in sight, Delete asks its second click as ever.
    await clickDelete(page, bench);
    assert.deepEqual(await barState(page), { ...idle, deleteFace: "Confirm?", armed: "1" });
    assert.deepEqual(await bench.calls("deletePreset"), []);
    await run(page, bench, 400);
    await clickDelete(page, bench);
    assert.deepEqual(await bench.calls("deletePreset"), [["My Pad"]]);
  });

  test(`"${shows}" from ${cause} disarms a Delete armed on the name it covers`, async (t) => {
    const { page, bench } = await openOnMyPad(t, natives);
    await clickDelete(page, bench);
    assert.equal((await barState(page)).armed, "1");
    await page.locator(press).click();
    await bench.settle();
    const state = await barState(page);
    assert.deepEqual([state.name, state.notice, state.armed, state.deleteFace], [shows, true, "0", "Delete"]);
    await clickDelete(page, bench);
    assert.deepEqual(await bench.calls("deletePreset"), []);
  });
}

// A key held down as the X server gives it to the web view: the press, then
// after 660 ms a repeat every 40 ms, released after a second. Each press of
// a key already down reaches the page with "repeat" set, as a browser's own do.
async function holdKey(page, bench, key) {
  await page.keyboard.down(key);
  await run(page, bench, 660);
  for (let repeat = 0; repeat < 8; ++repeat) {
    await page.keyboard.down(key);
    await run(page, bench, 40);
  }
  await page.keyboard.up(key);
  await bench.settle();
}

async function focusDelete(page) {
  await page.locator("#preset-delete").focus();
}

async function focusName(page) {
  await page.locator("#preset-name").focus();
}

// Opens the list from the name box and walks up it with ArrowUp held: the
// press and each of its eight repeats move one option up. Answers the option reached.
async function walkUpTheList(page, bench) {
  await focusName(page);
  await page.keyboard.press("ArrowDown");
  const opened = await readDropdown(page);
  assert.equal(opened.focused, "option My Pad");
  const names = opened.groups.flatMap((group) => group.names);
  await holdKey(page, bench, "ArrowUp");
  const reached = names[names.indexOf("My Pad") - 9];
  assert.equal((await readDropdown(page)).focused, `option ${reached}`);
  return reached;
}

// Enter or Space held where a press deletes, opens the list or loads: the
// press acts once and its repeats do nothing, so nothing is confirmed, and
// nothing reloaded over the user's edits, by a key left down. Each starts on
// "My Pad" and says what differs from it, idle, after the release.
const heldKeys = [
  { key: "Enter", on: "a focused Delete", start: focusDelete, leaves: () => ({ armed: "1", focused: "preset-delete" }) },
  { key: "Enter", on: "a focused Delete while \"Not loaded\" covers the name", start: async (page, bench) => {
    await page.locator("#preset-next").click();
    await bench.settle();
    assert.equal((await barState(page)).name, "Not loaded");
    await focusDelete(page);
  }, leaves: () => ({ focused: "preset-delete" }) },
  { key: "Enter", on: "the focused name", start: focusName, leaves: () => ({ open: true, focused: "option My Pad" }) },
  { key: "Space", on: "the focused name", start: focusName, leaves: () => ({ open: true, focused: "option My Pad" }) },
  { key: "Enter", on: "a choice in the list reached by a held ArrowUp", start: walkUpTheList,
    leaves: (reached) => ({ name: reached, focused: "preset-name", loads: [[reached]] }) },
  { key: "Space", on: "a choice in the list reached by a held ArrowUp", start: walkUpTheList,
    leaves: (reached) => ({ name: reached, focused: "preset-name", loads: [[reached]] }) },
];

for (const { key, on, start, leaves } of heldKeys) {
  test(`${key} held on ${on} acts once, at its press`, async (t) => {
    const { page, bench } = await openOnMyPad(t);
    const reached = await start(page, bench);
    await bench.clear();
    await holdKey(page, bench, key);
    const state = await barState(page);
    const dropdown = await readDropdown(page);
    const idle = { name: "My Pad", notice: false, armed: "0", open: false, focused: "body", loads: [], deletes: [] };
    assert.deepEqual({
      name: state.name, notice: state.notice, armed: state.armed, open: dropdown.open, focused: dropdown.focused,
      loads: await bench.calls("loadPreset"), deletes: await bench.calls("deletePreset"),
    }, { ...idle, ...leaves(reached) });
  });
}

test("a double click on Delete only arms it; a separate click once \"Confirm?\" has shown 0.4 s deletes", async (t) => {
  const { page, bench } = await openOnMyPad(t);
  await page.locator("#preset-delete").dblclick();
  await bench.settle();
  const armedState = async () => barState(page).then((state) => [state.armed, state.deleteFace]);
  assert.deepEqual(await armedState(), ["1", "Confirm?"]);
  // Too soon still, counted from the arming click: the early one changes nothing.
  await run(page, bench, 300);
  await clickDelete(page, bench);
  assert.deepEqual([await armedState(), await bench.calls("deletePreset")], [["1", "Confirm?"], []]);
  await run(page, bench, 100);
  await clickDelete(page, bench);
  assert.deepEqual(await bench.calls("deletePreset"), [["My Pad"]]);
});

// Which current presets Delete is offered for, and how each became current.
// The editor says which is the listed user preset's own file; the steps load
// or save through the dialogs ("listed" when the editor says the file is the
// listed preset's own), choose from the list, or recall an A/B slot.
const deleteGate = [
  { current: "the placeholder Default", enabled: false },
  { current: "a factory preset", start: "Glacier", enabled: false },
  { current: "a listed user preset", start: "Warm Room", enabled: true },
  { current: "a user preset named like an Object property", start: "constructor", enabled: true },
  { current: "a file loaded from elsewhere", steps: ["load Elsewhere"], enabled: false },
  { current: "a file from elsewhere sharing a user preset's name", steps: ["load Warm Room"], enabled: false },
  { current: "that user preset loaded by name afterwards", steps: ["load Warm Room", "choose Warm Room"], enabled: true },
  { current: "that user preset's own file loaded through Load", steps: ["load Warm Room listed"], enabled: true },
  { current: "a dialog save under a listed name elsewhere (an export)", steps: ["save Warm Room"], enabled: false },
  { current: "a dialog save over that user preset's own file", steps: ["save Warm Room listed"], enabled: true },
  { current: "a dialog save over its own file after a file of its name from elsewhere", steps: ["load Warm Room", "save Warm Room listed"], enabled: true },
  { current: "a file from elsewhere recalled through A/B", steps: ["B", "load Warm Room", "A", "B"], enabled: false },
  { current: "the listed preset recalled over a file of its name", start: "Warm Room", steps: ["B", "load Warm Room", "A"], enabled: true },
  { current: "a file recalled over the listed preset of its name", start: "Warm Room", steps: ["B", "load Warm Room", "A", "B"], enabled: false },
  { current: "a file from elsewhere that a reopened editor holds", start: "Warm Room", startListed: false, enabled: false },
  { current: "a listed user preset while the editor holds another as listed (a change the page has not seen)",
    start: "Warm Room", natives: { getPresetCategories: { order: CATEGORY_ORDER, categories: FACTORY_CATEGORIES, listedCurrent: "constructor" } },
    enabled: false },
];

for (const { current, start = "Default", startListed, steps = [], natives, enabled } of deleteGate) {
  test(`Delete is ${enabled ? "offered" : "not offered"} for ${current}`, async (t) => {
    const { page, bench } = await openBar(t, {
      userPresets: ["Warm Room", "constructor"],
      currentPreset: start,
      currentPresetListed: startListed,
      natives,
    });
    for (const step of steps) await presetStep(page, bench, step);
    const state = await barState(page);
    assert.deepEqual([state.deleteEnabled, state.ariaDisabled], [enabled, enabled ? "false" : "true"], state.name);

    // Two clicks delete only what the gate offers.
    const clickDeleteAnyway = () => page.locator("#preset-delete").evaluate((button) => button.click());
    await clickDeleteAnyway();
    await run(page, bench, 400);
    await clickDeleteAnyway();
    await bench.settle();
    assert.deepEqual(await bench.calls("deletePreset"), enabled ? [[state.name]] : []);
  });
}

// Two quick loads whose factory answers come back newest first: Delete ends
// in the state of the later load.
for (const loads of [["Glacier", "Warm Room"], ["Warm Room", "Glacier"]]) {
  test(`loading ${loads.join(" then ")} with the factory answers reversed leaves Delete as ${loads[1]} wants it`, async (t) => {
    const { page, bench } = await openBar(t, { userPresets: ["Warm Room"], currentPreset: "Cold Room" });
    await bench.hold("isFactoryPreset");
    for (const name of loads) await choosePreset(page, bench, name);
    assert.equal(await bench.pending("isFactoryPreset"), 2);
    const factory = (name) => name === "Glacier";
    await bench.release("isFactoryPreset", factory(loads[1]), 1);
    await bench.release("isFactoryPreset", factory(loads[0]), 0);
    await bench.settle();
    assert.equal((await barState(page)).deleteEnabled, !factory(loads[1]));
  });
}

test("categories answered out of order group by the newer answer", async (t) => {
  const { page, bench } = await openBar(t, { userPresets: ["Beta"] });
  await bench.hold("getPresetCategories");
  // Each A click re-reads the name, and with it the list and its categories.
  for (let i = 0; i < 2; ++i) {
    await page.locator("#ab-a").click();
    await bench.settle();
  }
  assert.equal(await bench.pending("getPresetCategories"), 2);
  const answer = (category) => ({ order: CATEGORY_ORDER, categories: { ...FACTORY_CATEGORIES, Beta: category } });
  await bench.release("getPresetCategories", answer("User"), 1);
  await bench.release("getPresetCategories", answer("Swells"), 0);
  await bench.settle();
  await page.locator("#preset-name").click();
  const { groups } = await readDropdown(page);
  assert.deepEqual(groups.find((group) => group.heading === "Swells").names.includes("Beta"), false);
  assert.deepEqual(groups.at(-1), { heading: "User", labelled: true, names: ["Beta"] });
});

test("names and categories from disk are shown literally and make no element", async (t) => {
  const dialogs = [];
  const { page, bench } = await openBar(t, {
    userPresets: [HOSTILE_NAME],
    currentPreset: HOSTILE_NAME,
    natives: {
      getPresetCategories: {
        order: [...CATEGORY_ORDER, HOSTILE_CATEGORY],
        categories: { ...FACTORY_CATEGORIES, [HOSTILE_NAME]: HOSTILE_CATEGORY },
        listedCurrent: HOSTILE_NAME,
      },
    },
  });
  page.on("dialog", (dialog) => {
    dialogs.push(dialog.message());
    dialog.dismiss();
  });
  await page.locator("#preset-name").click();
  await page.getByRole("option", { name: HOSTILE_NAME, exact: true }).hover();
  await run(page, bench, 100);
  const shown = await page.evaluate(() => ({
    name: document.getElementById("preset-name").textContent,
    images: document.querySelectorAll("img").length,
    bold: document.querySelectorAll("#preset-dropdown b").length,
  }));
  assert.deepEqual(shown, { name: HOSTILE_NAME, images: 1, bold: 0 });
  const { groups, active } = await readDropdown(page);
  assert.deepEqual(groups.at(-1), { heading: HOSTILE_CATEGORY, labelled: true, names: [HOSTILE_NAME] });
  assert.deepEqual(active, [HOSTILE_NAME]);
  assert.equal((await barState(page)).deleteEnabled, true);
  assert.deepEqual(dialogs, []);
  assert.deepEqual(bench.pageErrors, []);
});

test("an empty preset list opens an empty dropdown, and no key or button does anything", async (t) => {
  const { page, bench } = await openBar(t, { natives: { getPresetList: [] } });
  await page.locator("#preset-name").focus();
  await page.keyboard.press("Enter");
  let shown = await readDropdown(page);
  assert.deepEqual([shown.open, shown.groups, shown.focused], [true, [], "preset-name"]);
  for (const key of ["ArrowDown", "ArrowUp", "Home", "End", "Enter", " "]) await page.keyboard.press(key === " " ? "Space" : key);
  // And the list's own key handling, were anything inside it to hold the focus.
  await page.evaluate(() => {
    for (const key of ["ArrowDown", "ArrowUp", "Home", "End", "Enter", " ", "Tab", "Escape"])
      document.getElementById("preset-dropdown").dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  });
  for (const button of ["#preset-next", "#preset-prev"]) await page.locator(button).click();
  await bench.settle();
  shown = await readDropdown(page);
  assert.equal(shown.open, false);
  assert.deepEqual(await bench.calls("loadPreset"), []);
  assert.deepEqual(bench.pageErrors, []);
});

test("the dropdown from the keyboard: arrows, Home and End move, Enter loads and gives the focus back", async (t) => {
  const { page, bench } = await openBar(t, { currentPreset: "Glacier" });
  await page.locator("#preset-name").focus();
  await page.keyboard.press("ArrowDown");
  assert.equal((await readDropdown(page)).focused, "option Glacier");
  const steps = [["ArrowDown", "Near-Infinite"], ["ArrowUp", "Glacier"], ["End", "Wide Rewind"], ["ArrowDown", "Wide Rewind"],
    ["Home", "Bowed Swell"], ["ArrowUp", "Bowed Swell"], ["ArrowDown", "Cathedral Swell"]];
  for (const [key, focused] of steps) {
    await page.keyboard.press(key);
    assert.equal((await readDropdown(page)).focused, `option ${focused}`, key);
  }
  // The focused option is scrolled fully into the list, below its group's heading.
  const visible = await page.evaluate(() => {
    const list = document.getElementById("preset-dropdown");
    const option = document.activeElement;
    const heading = option.parentElement.querySelector(".preset-group-heading");
    return option.getBoundingClientRect().top >= heading.getBoundingClientRect().bottom - 0.5 &&
      option.getBoundingClientRect().bottom <= list.getBoundingClientRect().bottom;
  });
  assert.equal(visible, true);
  await page.keyboard.press("Enter");
  await bench.settle();
  assert.deepEqual([(await readDropdown(page)).open, (await readDropdown(page)).focused], [false, "preset-name"]);
  assert.deepEqual(await bench.calls("loadPreset"), [["Cathedral Swell"]]);

  await page.keyboard.press("Space");
  assert.equal((await readDropdown(page)).open, true);
  await page.keyboard.press("Escape");
  assert.deepEqual([(await readDropdown(page)).open, (await readDropdown(page)).focused], [false, "preset-name"]);
  await page.keyboard.press("Enter");
  await page.keyboard.press("Tab");
  assert.equal((await readDropdown(page)).open, false);
});

test("the dropdown with the mouse: a choice loads and leaves no focus behind, a press elsewhere closes it", async (t) => {
  const { page, bench } = await openBar(t, { currentPreset: "Glacier" });
  await choosePreset(page, bench, "Smoke");
  let shown = await readDropdown(page);
  assert.deepEqual([shown.open, shown.expanded, shown.focused], [false, "false", "body"]);
  // A habitual Space (the host's transport) reopens nothing and reloads nothing.
  await page.keyboard.press("Space");
  await page.keyboard.press("Enter");
  await bench.settle();
  assert.equal((await readDropdown(page)).open, false);
  assert.deepEqual(await bench.calls("loadPreset"), [["Smoke"]]);

  // A press on a knob (which keeps the focus where it is) closes the list.
  await page.locator("#preset-name").click();
  await page.locator("#knob-mix").hover();
  await page.mouse.down();
  await page.mouse.up();
  shown = await readDropdown(page);
  assert.deepEqual([shown.open, shown.focused], [false, "body"]);
  // A second click on the name closes what the first opened.
  await page.locator("#preset-name").click();
  await page.locator("#preset-name").click();
  assert.equal((await readDropdown(page)).open, false);
});
