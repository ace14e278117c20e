// The page's markup and stylesheet as they stand in web/, without the page's
// scripts: the bench answers /js/app.js with an empty module, so a test sees
// the markup's own initial state and the stylesheet's own layout, and writes
// whatever texts it wants into the keyed elements itself.
//
//   const { page, bench } = await openMarkup(t);   // closed after the test
//   pageText("label.save", "fr")                    // "Enreg."
import { I18N, LABELS } from "../../../web/js/i18n.js";
import { openPage } from "./bench.mjs";

// The empty module stands in for the page controller only: the rest of the
// resource table is served as it is, and every stray request is still recorded.
async function keepScriptsOut(page) {
  await page.route("**/js/app.js", (route) =>
    route.fulfill({ status: 200, contentType: "application/javascript; charset=utf-8", body: "" }));
}

// Opens the page with its scripts kept out and waits for its fonts.
export async function openMarkup(t, options = {}) {
  const opened = await openPage({ ...options, beforeLoad: keepScriptsOut });
  t.after(() => opened.bench.close());
  await opened.page.evaluate(() => document.fonts.ready);
  return opened;
}

// An on-page text as the page looks it up: LABELS first, else the tip's title;
// only the tables' own keys count. Undefined when neither table has it.
export function pageText(key, lang) {
  const entry = Object.hasOwn(LABELS, key) ? LABELS[key] : Object.hasOwn(I18N, key) ? I18N[key] : undefined;
  const text = entry !== undefined && Object.hasOwn(entry, lang) ? entry[lang].t : undefined;
  return typeof text === "string" ? text : undefined;
}
