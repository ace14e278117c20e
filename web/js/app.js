// The page controller. It imports JUCE's front-end library (which connects
// to the editor's relays and native functions) and the translation tables.
import * as Juce from "./juce/index.js";
import { LANGUAGES } from "./i18n.js";

const platform = window.__JUCE__.initialisationData.__juce__platform;
document.documentElement.dataset.platform = platform.length > 0 ? platform[0] : "";

if (!LANGUAGES.includes(document.documentElement.lang))
  console.warn(`page language ${document.documentElement.lang} has no table`);

export { Juce };
