// The page's translation tables as data: complete in all three languages,
// actually translated, typeset for French and Chinese, bound to real anchors,
// immutable, and looked up without reaching into Object.prototype.
// Runs in Node without a browser: node --test tests/page/
import { test } from "node:test";
import assert from "node:assert/strict";

import { LANGUAGES, I18N, LABELS, TIP_BINDINGS, tr } from "../../web/js/i18n.js";

const NBSP = "\u00A0";

// Every text of both tables as one list: where it lives, and its text in each language.
const allTexts = [
  ...Object.keys(I18N).flatMap((key) => ["t", "b"].map((field) => ({
    where: `I18N ${key} ${field}`,
    text: (lang) => I18N[key][lang][field],
  }))),
  ...Object.keys(LABELS).map((key) => ({
    where: `LABELS ${key}`,
    text: (lang) => LABELS[key][lang].t,
  })),
];

// Texts whose French or Chinese is rightly the English word, with the reason.
const KEPT_ENGLISH = new Map([
  ["LABELS label.grain fr", "the French word is the English one (kept so by the table's own French row)"],
  ["LABELS label.mono fr", "the French word is the English one (kept so by the table's own French row)"],
  ["I18N knob-mix t fr", "French keeps the English \"Mix\" (the table's own French row)"],
  ["I18N knob-diffusion t fr", "\"Diffusion\" is the French studio term, spelled as in English"],
]);

// Faults of French typography in one text; empty when the text is right.
function frenchTypographyFaults(text) {
  const faults = [];
  if (text.includes("'"))
    faults.push("ASCII apostrophe (write ’)");
  if (text.includes("\""))
    faults.push("ASCII double quote (write « »)");
  for (const match of text.matchAll(/[:;!?]/g))
    if (text[match.index - 1] !== NBSP)
      faults.push(`no no-break space before "${match[0]}"`);
  for (const match of text.matchAll(/«/g))
    if (text[match.index + 1] !== NBSP)
      faults.push("no no-break space after «");
  for (const match of text.matchAll(/»/g))
    if (text[match.index - 1] !== NBSP)
      faults.push("no no-break space before »");
  return faults;
}

// Faults of Chinese typography in one text: half-width punctuation is allowed
// only as a decimal point inside a number ("1.00"); English names and units
// kept in the text carry none of their own.
function chineseTypographyFaults(text) {
  const withoutDecimals = text.replace(/\d\.\d/g, "");
  return [...withoutDecimals.matchAll(/[,.;:?!()'"]/g)].map((match) => `half-width "${match[0]}"`);
}

test("the typography checks catch what they are meant to catch", () => {
  const cases = [
    { check: frenchTypographyFaults, text: "l’écho\u00A0: «\u00A0Délai\u00A0» à 1.00\u00A0?", faults: 0 },
    { check: frenchTypographyFaults, text: "l'écho", faults: 1 },
    { check: frenchTypographyFaults, text: "Confirmer ?", faults: 1 },
    { check: frenchTypographyFaults, text: "Confirmer?", faults: 1 },
    { check: frenchTypographyFaults, text: "« Délai »", faults: 2 },
    { check: frenchTypographyFaults, text: "a \"b\"; c", faults: 2 },
    { check: chineseTypographyFaults, text: "1.00 为完整的升余弦（A→B）。Expo-Decay 的 0 dBFS", faults: 0 },
    { check: chineseTypographyFaults, text: "确认?", faults: 1 },
    { check: chineseTypographyFaults, text: "附点(D),三连音.", faults: 4 },
  ];
  for (const { check, text, faults } of cases)
    assert.equal(check(text).length, faults, `${check.name}(${JSON.stringify(text)}): ${check(text).join("; ")}`);
});

test("every tip and every on-page text has all three languages, as plain text", () => {
  assert.deepEqual([...LANGUAGES], ["en", "fr", "zh-Hans"], "the processor's language codes, English first");
  for (const [name, table, fields] of [["I18N", I18N, ["t", "b"]], ["LABELS", LABELS, ["t"]]]) {
    for (const [key, entry] of Object.entries(table)) {
      assert.deepEqual(Object.keys(entry), [...LANGUAGES], `${name} ${key}: languages`);
      for (const lang of LANGUAGES) {
        assert.deepEqual(Object.keys(entry[lang]), fields, `${name} ${key} ${lang}: fields`);
        for (const field of fields) {
          const text = entry[lang][field];
          const where = `${name} ${key} ${lang} ${field}: ${JSON.stringify(text)}`;
          assert.equal(typeof text, "string", where);
          assert.ok(text.trim().length > 0, `${where} is empty`);
          assert.equal(text, text.trim(), `${where} has stray spaces at an end`);
          // Texts are painted as text content: markup would show as tags, and a
          // placeholder would show raw because no caller passes values for it.
          assert.doesNotMatch(text, /[<>]/, `${where} holds markup`);
          assert.doesNotMatch(text, /\{\w+\}/, `${where} holds a placeholder`);
        }
      }
    }
  }
});

test("no French or Chinese text is left in English except the kept names", () => {
  const untranslated = [];
  for (const { where, text } of allTexts)
    for (const lang of ["fr", "zh-Hans"])
      if (text(lang) === text("en") && !KEPT_ENGLISH.has(`${where} ${lang}`))
        untranslated.push(`${where} ${lang}: ${JSON.stringify(text(lang))}`);
  assert.deepEqual(untranslated, []);

  for (const kept of KEPT_ENGLISH.keys())
    assert.ok(allTexts.some(({ where }) => kept.startsWith(`${where} `)), `kept name ${kept} is not a text of the tables`);
});

test("French follows French typography and Chinese full-width punctuation", () => {
  const faults = [];
  for (const { where, text } of allTexts) {
    for (const fault of frenchTypographyFaults(text("fr")))
      faults.push(`${where} fr: ${fault} in ${JSON.stringify(text("fr"))}`);
    for (const fault of chineseTypographyFaults(text("zh-Hans")))
      faults.push(`${where} zh-Hans: ${fault} in ${JSON.stringify(text("zh-Hans"))}`);
  }
  assert.deepEqual(faults, []);
});

test("the fixed rows of French and Chinese stand as given", () => {
  const rows = [
    ["ui.confirm", "Confirmer\u00A0?", "确认？"],
    ["label.save", "Enreg.", "保存"],
    ["label.load", "Ouvrir", "载入"],
    ["label.delete", "Suppr.", "删除"],
    ["label.overlap", "Recouvr.", "重叠"],
    ["label.footer", "Glisser · Maj pour un réglage fin · molette ou flèches · double-clic pour réinitialiser", "垂直拖动 · 按住 Shift 精调 · 滚轮或方向键微调 · 双击重置"],
    ["ui.on", "Marche", "开"],
    ["ui.off", "Arrêt", "关"],
    ["label.grain", "Grain", "颗粒"],
    ["label.mono", "Mono", "单声道"],
    ["label.tilt", "Inclinaison", "倾斜"],
    ["label.taper", "Biseau", "渐变"],
    ["opt.grainLink.delay", "= Délai", "= 延迟"],
    ["knob-duck", "Ducking", "闪避"],
    ["knob-mix", "Mix", "混合"],
    ["lang-select", "Langue", "语言"],
    ["settings", "Réglages", "设置"],
    // One name per control: the WINDOW captions are the tips' titles.
    ["knob-grainTilt", "Inclinaison", "倾斜"],
    ["knob-tukeyTaper", "Biseau", "渐变"],
  ];
  for (const [key, fr, zh] of rows) {
    const entry = key in LABELS ? LABELS[key] : I18N[key];
    assert.deepEqual([entry.fr.t, entry["zh-Hans"].t], [fr, zh], key);
  }
});

test("the subtitle and the footer separate their parts with a spaced middle dot", () => {
  for (const key of ["label.subtitle", "label.footer"]) {
    for (const lang of LANGUAGES) {
      const text = LABELS[key][lang].t;
      assert.match(text, / · /, `${key} ${lang}`);
      assert.doesNotMatch(text, /\S·|·\S/, `${key} ${lang}: a dot without its spaces`);
    }
  }
});

test("every tip is bound once, by id, and every binding names a tip", () => {
  const selectors = TIP_BINDINGS.map(([selector]) => selector);
  const keys = TIP_BINDINGS.map(([, key]) => key);
  for (const [selector, key] of TIP_BINDINGS) {
    assert.match(selector, /^#[A-Za-z][\w-]*$/, `${selector} is not "#" and an element id`);
    assert.ok(Object.hasOwn(I18N, key), `${selector} binds ${key}, which is not a tip`);
  }
  assert.equal(new Set(selectors).size, selectors.length, "an anchor is bound twice");
  assert.deepEqual([...keys].sort(), Object.keys(I18N).sort(), "a tip without a binding, or bound twice");
});

test("tr gives a tip in the language asked, English for any other", () => {
  const cases = [
    { lang: "en", from: "en" },
    { lang: "fr", from: "fr" },
    { lang: "zh-Hans", from: "zh-Hans" },
    { lang: "de", from: "en" },
    { lang: "zh", from: "en" },
    { lang: undefined, from: "en" },
    { lang: "constructor", from: "en" },
    { lang: "__proto__", from: "en" },
    { lang: "toString", from: "en" },
  ];
  for (const { lang, from } of cases) {
    for (const key of ["settings", "knob-drive"]) {
      const { t, b } = I18N[key][from];
      assert.deepEqual(tr(key, lang), { t, b }, `tr(${key}, ${lang})`);
      assert.deepEqual(tr(key, lang, { name: "x", b: "knob-mix" }), { t, b }, `tr(${key}, ${lang}) with vars`);
    }
  }
});

test("tr of a key that is not a tip shows the key, warns once and finds nothing inherited", (t) => {
  const warn = t.mock.method(console, "warn", () => {});
  for (const key of ["no-such-tip", "label.save", "constructor", "__proto__", "toString", "hasOwnProperty"]) {
    warn.mock.resetCalls();
    assert.deepEqual(tr(key, "fr"), { t: key, b: "" }, key);
    assert.deepEqual(warn.mock.calls.map((call) => call.arguments), [[`i18n: missing key ${key}`]], key);
  }
});

test("the tables are immutable and a lookup never reaches Object.prototype", () => {
  const frozenAllTheWay = (value, where) => {
    assert.ok(Object.isFrozen(value), `${where} is not frozen`);
    for (const [key, inner] of Object.entries(value))
      if (typeof inner === "object" && inner !== null)
        frozenAllTheWay(inner, `${where}.${key}`);
  };
  for (const [name, value] of Object.entries({ LANGUAGES, I18N, LABELS, TIP_BINDINGS }))
    frozenAllTheWay(value, name);

  // Modules run in strict mode, where writing to a frozen object throws.
  assert.throws(() => { I18N["knob-mix"].fr.t = "Mélange"; }, TypeError);
  assert.throws(() => { LABELS["label.save"].fr = { t: "Enregistrer" }; }, TypeError);
  assert.throws(() => { LABELS["label.extra"] = {}; }, TypeError);
  assert.throws(() => { TIP_BINDINGS[0][1] = "knob-mix"; }, TypeError);
  assert.throws(() => { LANGUAGES.push("de"); }, TypeError);

  // The page looks texts up as LABELS[key] and I18N[key], and entries as entry[lang].
  for (const name of ["constructor", "__proto__", "toString", "hasOwnProperty", "valueOf"]) {
    assert.equal(I18N[name], undefined, `I18N.${name}`);
    assert.equal(LABELS[name], undefined, `LABELS.${name}`);
    assert.equal(I18N.settings[name], undefined, `I18N.settings.${name}`);
    assert.equal(LABELS["label.save"][name], undefined, `LABELS["label.save"].${name}`);
    assert.equal(LABELS["label.save"].fr[name], undefined, `LABELS["label.save"].fr.${name}`);
  }
});
