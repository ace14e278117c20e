// The sheet as the stylesheet lays it out, in Chromium with the page's own
// fonts: exactly 940 x 693 with nothing scrolling, every text inside its box,
// and no control moving when the words change language. The bench writes each
// language's texts into the keyed elements itself (the language switch is the
// scripts' business) and puts the widest readouts the knobs can show into the
// readouts, which stay English in every language.
import { test } from "node:test";
import assert from "node:assert/strict";

import { I18N, LABELS, LANGUAGES } from "../../web/js/i18n.js";
import { editorFixture, viewport } from "./support/bench.mjs";
import { openMarkup, pageText } from "./support/markup.mjs";
import { readPng } from "./support/png.mjs";

const fixture = editorFixture();

// The widest text each knob's readout can take (tabular figures: the digit
// count and the unit decide the width).
const WIDEST_READOUTS = {
  delayTime: "999 ms",
  grainSize: "4000 ms",
  density: "100 %",
  feedback: "100 %",
  lowCut: "999 Hz",
  highCut: "16.0 kHz",
  width: "100 %",
  mix: "100 %",
  jitter: "100 %",
  delayScatter: "500 ms",
  sizeRandom: "100 %",
  gainRandom: "100 %",
  grainTilt: "\u2212100 %",
  grainCount: "16\u00D7",
  tukeyTaper: "1.00",
  direction: "Forward",
  regenMakeup: "+6.0 dB",
  duck: "100 %",
  driftRate: "0.99 Hz",
  driftDepth: "100 %",
  diffusion: "100 %",
  drive: "100 %",
};
const OTHER_READOUTS = {
  "meter-active": "32",
  "meter-overlap": "16.0\u00D7",
  "effective-delay": "= 999 ms",
  "grain-linked": "= 999 ms",
};

// Preset names are file names and can be any length; the bar cuts them.
const LONG_PRESET_NAME = "Distant Harbour Lights over a Slowly Unwinding Tape Loop at Dusk";

// Boxes that may leave their parent's box, each with the box it must stay in
// instead and how far past that box it may reach (px).
const DESIGNED_OVERHANGS = [
  // The settings popover opens below the gear, over the preset bar and panels.
  { element: "#settings-popover", within: "body", reach: {} },
  // Panel captions sit on the panel's top border, 9 px above its padding box.
  { element: ".group-label", within: ".group", reach: { top: 9 } },
  // The chain glyph hangs 5 px right of the Size caption, past the knob's cell.
  { element: "#grain-link", within: ".group-body", reach: {} },
  // The invisible menu covers the glyph box and 1.5 px beyond it on every side.
  { element: "#grain-link-menu", within: "#grain-link", reach: { top: 1.5, right: 1.5, bottom: 1.5, left: 1.5 } },
];
// Boxes that show their text cut on purpose (checked for the ellipsis below).
const CUT_ON_PURPOSE = "#preset-name";
// The grain-link menu is transparent over its glyph; its choices show only in the opened menu.
const INVISIBLE_SELECTS = "#grain-link-menu";
// Boxes as wide as their words by design, anchored by an edge or their centre:
// knob, meter, panel and popover captions, and the hover-help switch, which
// grows leftwards into its row's slack.
const WORD_SIZED = ".knob-label, .meter-label, .group-label, .settings-label, .settings-toggle";

function choices(parameterId) {
  return fixture.parameters[parameterId].properties.choices;
}

// What the page's texts are in one language: every keyed text, the readouts,
// and the selects' options as the scripts build them.
function pageWords(lang) {
  return {
    lang,
    texts: Object.fromEntries([...Object.keys(LABELS), ...Object.keys(I18N)].map((key) => [key, pageText(key, lang)])),
    readouts: {
      ...Object.fromEntries(Object.entries(WIDEST_READOUTS).map(([id, text]) => [`val-${id}`, text])),
      ...OTHER_READOUTS,
    },
    options: {
      "combo-noteDivision": choices("noteDivision"),
      "combo-grainShape": choices("grainShape"),
      "combo-freezeLength": ["ring", "delay", "oneBar", "twoBars"].map((key) => pageText(`opt.freezeLength.${key}`, lang)),
      "grain-link-menu": [
        ...["free", "delay", "division"].map((key) => pageText(`opt.grainLink.${key}`, lang)),
        ...choices("grainDivision"),
      ],
    },
  };
}

// Writes one language's words into the page, as the scripts' first paint would.
async function paintWords(page, words) {
  await page.evaluate(({ lang, texts, readouts, options }) => {
    document.documentElement.lang = lang;
    for (const element of document.querySelectorAll("[data-i18n]")) element.textContent = texts[element.dataset.i18n];
    for (const [id, text] of Object.entries(readouts)) document.getElementById(id).textContent = text;
    for (const [id, list] of Object.entries(options))
      document.getElementById(id).replaceChildren(...list.map((text, index) => new Option(text, String(index))));
  }, words);
  await settle(page);
}

// The new faces' fonts loaded and their colour transitions at their end, so
// that what is measured and photographed is the face itself.
async function settle(page) {
  await page.evaluate(async () => {
    await document.fonts.ready;
    for (const animation of document.getAnimations())
      if (animation instanceof CSSTransition) animation.finish();
  });
}

// Turns every control whose face changes to its other face: Free with the
// Delay knob in the time slot, Grain Link on with its linked length, Delete
// armed, hover help off, the settings open, slot B, and a long preset name.
async function showOtherFaces(page, words) {
  await page.evaluate(({ texts, presetName }) => {
    const byId = (id) => document.getElementById(id);
    const relabel = (element, key) => {
      element.dataset.i18n = key;
      element.textContent = texts[key];
    };
    byId("seg-free").classList.add("active");
    byId("seg-sync").classList.remove("active");
    byId("wrap-delayTime").classList.remove("hidden");
    byId("wrap-noteDivision").classList.add("hidden");
    byId("grain-link").classList.add("active");
    byId("val-grainSize").classList.add("hidden");
    byId("grain-linked").classList.remove("hidden");
    byId("preset-delete").dataset.armed = "1";
    relabel(byId("preset-delete"), "ui.confirm");
    byId("tips-toggle").setAttribute("aria-pressed", "false");
    relabel(byId("tips-toggle"), "ui.off");
    byId("settings-popover").hidden = false;
    byId("gear-btn").setAttribute("aria-expanded", "true");
    byId("ab-a").classList.remove("active");
    byId("ab-b").classList.add("active");
    byId("ab-copy").textContent = "B\u2192A";
    byId("preset-name").textContent = presetName;
  }, { texts: words.texts, presetName: LONG_PRESET_NAME });
  await settle(page);
}

// Glyphs reach past their line box (accents over capitals, Chinese ink), where
// no measurement of boxes sees them: every box that clips its overflow and
// holds text is photographed as it is and with its clipping lifted, and must
// look the same. Boxes whose text is wider than they are (the cut preset
// name) are left to the checks across.
async function cutGlyphs(page) {
  const boxes = await page.evaluate(() => {
    const found = [];
    for (const element of document.body.querySelectorAll("*")) {
      const style = getComputedStyle(element);
      const holdsText = [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim() !== "");
      if (element.getClientRects().length === 0 || !holdsText || element.scrollWidth > element.clientWidth ||
          style.overflowX === "visible" && style.overflowY === "visible")
        continue;
      element.dataset.benchUnclip = "";
      const { left, top, right, bottom } = element.getBoundingClientRect();
      found.push({ what: `"${element.textContent.trim()}" in ${element.id || element.className}`, left, top, right, bottom });
    }
    return found;
  });
  const asStyled = readPng(await page.screenshot());
  const unclip = (on) => page.evaluate((on) => {
    for (const element of document.querySelectorAll("[data-bench-unclip]"))
      if (on) element.style.setProperty("overflow", "visible", "important");
      else element.style.removeProperty("overflow");
  }, on);
  await unclip(true);
  const unclipped = readPng(await page.screenshot());
  await unclip(false);
  await page.evaluate(() => document.querySelectorAll("[data-bench-unclip]").forEach((element) => delete element.dataset.benchUnclip));

  // What spills lands next to the box: look a few pixels around it too.
  const margin = 6;
  const cut = [];
  for (const { what, left, top, right, bottom } of boxes) {
    let differing = 0;
    for (let y = Math.max(0, Math.floor(top) - margin); y < Math.min(asStyled.height, Math.ceil(bottom) + margin); ++y)
      for (let x = Math.max(0, Math.floor(left) - margin); x < Math.min(asStyled.width, Math.ceil(right) + margin); ++x) {
        const [a, b] = [asStyled.pixel(x, y), unclipped.pixel(x, y)];
        if (a.some((channel, index) => Math.abs(channel - b[index]) > 8)) ++differing;
      }
    if (differing > 0) cut.push(`${what}: ${differing} pixels cut`);
  }
  return { boxes: boxes.length, cut };
}

// Everything the layout tests judge, measured in the page in one pass.
async function measureLayout(page) {
  return page.evaluate(({ overhangs, cutOnPurpose, invisibleSelects, wordSized }) => {
    const rendered = (element) => element.getClientRects().length > 0;
    const keyOf = (element) => {
      if (element === document.body) return "body";
      if (element.id) return `#${element.id}`;
      const parent = element.parentElement;
      const classes = (element.getAttribute("class") ?? "").trim().split(/\s+/).filter(Boolean).map((name) => `.${name}`).join("");
      return `${keyOf(parent)} > ${element.tagName.toLowerCase()}${classes}:nth-child(${[...parent.children].indexOf(element) + 1})`;
    };
    const edges = (rect) => ({ left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom });
    const round = (value) => Math.round(value * 100) / 100;
    const describe = (rect) => `${round(rect.left)},${round(rect.top)} to ${round(rect.right)},${round(rect.bottom)}`;
    // The box inside an element's border, where its text has to stay.
    const innerBox = (element) => {
      const style = getComputedStyle(element);
      const rect = element.getBoundingClientRect();
      return {
        left: rect.left + parseFloat(style.borderLeftWidth),
        right: rect.right - parseFloat(style.borderRightWidth),
      };
    };
    const tolerance = 0.01;

    // An inline drawing counts as one box; its shapes are its own business.
    const elements = [...document.body.querySelectorAll("*")].filter(
      (element) => rendered(element) && (element.closest("svg") === null || element.tagName === "svg"));

    const boxes = {};
    for (const element of elements) {
      const rect = element.getBoundingClientRect();
      boxes[keyOf(element)] = { ...edges(rect), wordSized: element.matches(wordSized) };
    }

    // Every box inside its parent's box, but for the designed overhangs.
    const escapes = [];
    for (const element of [document.body, ...elements]) {
      const overhang = overhangs.find(({ element: selector }) => element.matches(selector));
      const container = overhang ? element.parentElement.closest(overhang.within) : element.parentElement;
      const reach = { top: 0, right: 0, bottom: 0, left: 0, ...overhang?.reach };
      const inner = element.getBoundingClientRect();
      const outer = container.getBoundingClientRect();
      if (inner.left < outer.left - reach.left - tolerance || inner.right > outer.right + reach.right + tolerance ||
          inner.top < outer.top - reach.top - tolerance || inner.bottom > outer.bottom + reach.bottom + tolerance)
        escapes.push(`${keyOf(element)} (${describe(inner)}) leaves ${keyOf(container)} (${describe(outer)})`);
    }

    // Nothing holds more than it shows: such a box would scroll or cut its content.
    const clipped = [];
    for (const element of [document.documentElement, document.body, ...elements]) {
      if (element.matches(cutOnPurpose)) continue;
      const style = getComputedStyle(element);
      if (style.overflowX === "visible" && style.overflowY === "visible") continue;
      if (element.scrollWidth > element.clientWidth || element.scrollHeight > element.clientHeight)
        clipped.push(`${keyOf(element)}: holds ${element.scrollWidth} x ${element.scrollHeight} in ${element.clientWidth} x ${element.clientHeight}`);
    }

    // Every text inside its own element's border, across.
    const spills = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
      const element = node.parentElement;
      if (node.textContent.trim() === "" || !rendered(element) || element.closest("select, script, style") !== null ||
          element.matches(cutOnPurpose))
        continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const text = range.getBoundingClientRect();
      const box = innerBox(element);
      if (text.left < box.left - tolerance || text.right > box.right + tolerance)
        spills.push(`"${node.textContent.trim()}" in ${keyOf(element)} spans ${round(text.left)} to ${round(text.right)}, its box ${round(box.left)} to ${round(box.right)}`);
    }

    // Every option's text fits the select that shows it: measured in a probe
    // set in the select's own type, since a select's text has no range.
    const tightSelects = [];
    const probe = document.createElement("span");
    probe.style.cssText = "position: absolute; left: 0; top: 0; visibility: hidden; white-space: pre;";
    document.body.append(probe);
    for (const select of elements.filter((element) => element.tagName === "SELECT" && !element.matches(invisibleSelects))) {
      const style = getComputedStyle(select);
      for (const property of ["fontFamily", "fontSize", "fontStyle", "fontWeight", "letterSpacing", "textTransform", "fontVariantNumeric"])
        probe.style[property] = style[property];
      const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      for (const option of select.options) {
        probe.textContent = option.textContent;
        const width = probe.getBoundingClientRect().width;
        if (width > room + tolerance) tightSelects.push(`"${option.textContent}" in #${select.id}: ${round(width)} px in ${round(room)}`);
      }
    }
    probe.remove();

    const presetName = document.getElementById("preset-name");
    const presetStyle = getComputedStyle(presetName);
    const nameRange = document.createRange();
    nameRange.selectNodeContents(presetName);

    return {
      sheet: {
        html: [document.documentElement.getBoundingClientRect().width, document.documentElement.getBoundingClientRect().height],
        body: [document.body.getBoundingClientRect().width, document.body.getBoundingClientRect().height],
        frame: [document.querySelector(".frame").getBoundingClientRect().width, document.querySelector(".frame").getBoundingClientRect().height],
        scroll: [document.scrollingElement.scrollWidth, document.scrollingElement.scrollHeight],
        view: [window.innerWidth, window.innerHeight],
      },
      boxes,
      escapes,
      clipped,
      spills,
      tightSelects,
      presetName: {
        cut: nameRange.getBoundingClientRect().width > presetName.clientWidth,
        ellipsis: presetStyle.textOverflow,
        wrap: presetStyle.whiteSpace,
        overflow: presetStyle.overflowX,
      },
      fonts: [...document.fonts].map((face) => `${face.family} ${face.style} ${face.weight}: ${face.status}`),
    };
  }, { overhangs: DESIGNED_OVERHANGS, cutOnPurpose: CUT_ON_PURPOSE, invisibleSelects: INVISIBLE_SELECTS, wordSized: WORD_SIZED });
}

// The boxes that differ between two measurements. A box as wide as its words
// keeps its top and height, and one of its edges or its centre.
function movedBoxes(reference, other, { onlyShared = false } = {}) {
  const moved = [];
  const near = (a, b) => Math.abs(a - b) < 0.001;
  // A centred text of another width lands on the layout's 1/64 px grid.
  const nearCentre = (a, b) => Math.abs((a.left + a.right) / 2 - (b.left + b.right) / 2) < 0.05;
  for (const key of new Set([...Object.keys(reference), ...Object.keys(other)])) {
    const [a, b] = [reference[key], other[key]];
    if (a === undefined || b === undefined) {
      if (!onlyShared) moved.push(`${key} is shown in one and not the other`);
      continue;
    }
    const same = a.wordSized || b.wordSized
      ? near(a.top, b.top) && near(a.bottom, b.bottom) &&
        (near(a.left, b.left) || near(a.right, b.right) || nearCentre(a, b))
      : ["left", "top", "right", "bottom"].every((edge) => near(a[edge], b[edge]));
    if (!same) moved.push(`${key}: ${[a.left, a.top, a.right, a.bottom]} became ${[b.left, b.top, b.right, b.bottom]}`);
  }
  return moved;
}

const STATES = ["as it opens", "with the other faces"];

test("in English, French and Chinese the sheet is 940 x 693, every text fits its box and no control moves", async (t) => {
  assert.deepEqual(Object.keys(WIDEST_READOUTS).sort(), [...fixture.sliders].sort(), "a widest readout for every knob");

  const layouts = {};
  for (const lang of LANGUAGES) {
    await t.test(lang, async (t) => {
      const { page, bench } = await openMarkup(t);
      const words = pageWords(lang);
      await paintWords(page, words);
      const opening = { ...(await measureLayout(page)), glyphs: await cutGlyphs(page) };
      await bench.screenshot(`layout-${lang}`);
      await showOtherFaces(page, words);
      const otherFaces = { ...(await measureLayout(page)), glyphs: await cutGlyphs(page) };
      await bench.screenshot(`layout-${lang}-other-faces`);
      layouts[lang] = [opening, otherFaces];

      for (const [state, layout] of [[STATES[0], opening], [STATES[1], otherFaces]]) {
        const where = `${lang}, ${state}`;
        assert.deepEqual(layout.sheet, {
          html: [viewport.width, viewport.height],
          body: [viewport.width, viewport.height],
          frame: [viewport.width, viewport.height],
          scroll: [viewport.width, viewport.height],
          view: [viewport.width, viewport.height],
        }, where);
        assert.ok(layout.fonts.length > 0 && layout.fonts.every((face) => face.endsWith(": loaded")), `${where}: ${layout.fonts}`);
        assert.deepEqual(layout.escapes, [], `${where}: boxes outside their parents`);
        assert.deepEqual(layout.clipped, [], `${where}: boxes that scroll or cut their content`);
        assert.deepEqual(layout.spills, [], `${where}: texts outside their boxes`);
        assert.deepEqual(layout.tightSelects, [], `${where}: options wider than their selects`);
        assert.ok(layout.glyphs.boxes > 0, `${where}: no clipping box held text`);
        assert.deepEqual(layout.glyphs.cut, [], `${where}: glyphs cut by their boxes`);
      }
      // A long preset name is cut with an ellipsis inside the fixed cartouche.
      assert.deepEqual(otherFaces.presetName, { cut: true, ellipsis: "ellipsis", wrap: "nowrap", overflow: "hidden" });
      // Turning a face moves nothing that shows in both.
      assert.deepEqual(movedBoxes(opening.boxes, otherFaces.boxes, { onlyShared: true }), [], `${lang}: moved by the other faces`);
      assert.deepEqual(bench.strayRequests, [], `${lang}: requests outside the resource table`);
    });
  }

  await t.test("no control moves between languages", () => {
    assert.deepEqual(Object.keys(layouts), [...LANGUAGES], "every language was measured");
    for (const lang of LANGUAGES.slice(1))
      for (const [index, state] of STATES.entries())
        assert.deepEqual(movedBoxes(layouts.en[index].boxes, layouts[lang][index].boxes), [], `en to ${lang}, ${state}`);
  });
});

// One dial of each size: 62 px (row 1, FEEDBACK, OUTPUT), 56 px, 46 px (WINDOW).
const DIALS = ["knob-density", "knob-jitter", "knob-grainTilt"];

// Where the seed's parts lie, as fractions of the radius inside the border
// (the gradients are sized to it), and the angles (clockwise from 12 o'clock)
// to look at: clear of the pointer, which stands straight up, and of the
// inset shadow and highlight that shade the rim at 10:30 and 4:30.
const SEED = [
  { part: "core", at: 0.15, angles: [90, 135, 180, 225, 270], colours: ["--knob-core"], tolerance: 4 },
  { part: "segments", at: 0.27, angles: [45, 90, 135, 180, 225, 270, 315], colours: ["--knob-seg-1", "--knob-seg-2"], tolerance: 4 },
  { part: "segments", at: 0.75, angles: [45, 90, 135, 180, 225, 270, 315], colours: ["--knob-seg-1", "--knob-seg-2"], tolerance: 4 },
  { part: "ring", at: 0.9, angles: [45, 90, 180, 225], colours: ["--knob-ring"], tolerance: 12 },
];

test("a knob's ring and core are drawn inside its circle, at every dial size", async (t) => {
  const { page } = await openMarkup(t);
  const setup = await page.evaluate((ids) => {
    const root = getComputedStyle(document.documentElement);
    const tokens = ["--knob-core", "--knob-seg-1", "--knob-seg-2", "--knob-ring", "--knob-border"];
    return {
      colours: Object.fromEntries(tokens.map((token) => [token, root.getPropertyValue(token).trim()])),
      dials: ids.map((id) => {
        const dial = document.getElementById(id);
        const { left, top, width } = dial.getBoundingClientRect();
        return { id, centre: [left + width / 2, top + width / 2], size: width, border: parseFloat(getComputedStyle(dial).borderLeftWidth) };
      }),
    };
  }, DIALS);
  const drawn = readPng(await page.screenshot());
  await page.evaluate((ids) => ids.forEach((id) => (document.getElementById(id).style.visibility = "hidden")), DIALS);
  const behind = readPng(await page.screenshot());

  const rgb = (hex) => [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16));
  const hex = (pixel) => `#${pixel.slice(0, 3).map((channel) => channel.toString(16).padStart(2, "0")).join("")}`;
  const faults = [];
  for (const { id, centre: [cx, cy], size, border } of setup.dials) {
    const radius = size / 2 - border;
    // The pixel whose centre lies nearest the point.
    const at = (image, angle, distance) => {
      const radians = (angle * Math.PI) / 180;
      return image.pixel(Math.round(cx + Math.sin(radians) * distance - 0.5), Math.round(cy - Math.cos(radians) * distance - 0.5));
    };
    const looks = (pixel, colour, tolerance) => rgb(colour).every((channel, index) => Math.abs(pixel[index] - channel) <= tolerance);

    const parts = [...SEED, { part: "border", at: (radius + border / 2) / radius, angles: [90, 180, 270], colours: ["--knob-border"], tolerance: 8 }];
    for (const { part, at: fraction, angles, colours, tolerance } of parts)
      for (const angle of angles) {
        const pixel = at(drawn, angle, fraction * radius);
        if (!colours.some((token) => looks(pixel, setup.colours[token], tolerance)))
          faults.push(`${id}: ${part} at ${angle}°, ${(fraction * radius).toFixed(1)} px out, is ${hex(pixel)}, not ${colours.map((token) => setup.colours[token]).join(" or ")}`);
      }
    // Just outside the border lies only what was there without the dial,
    // darkened at most by the dial's drop shadow (25 % black).
    for (let angle = 0; angle < 360; angle += 45) {
      const [pixel, beneath] = [at(drawn, angle, radius + border + 2), at(behind, angle, radius + border + 2)];
      if (!pixel.slice(0, 3).every((channel, index) => channel <= beneath[index] + 2 && channel >= 0.75 * beneath[index] - 2))
        faults.push(`${id}: outside at ${angle}° is ${hex(pixel)} over the page's ${hex(beneath)}`);
    }
  }
  assert.deepEqual(faults, []);
});
