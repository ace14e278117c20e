// Translation tables of the page, keyed by language code. English texts are
// the markup's own; the tables fill in with the translated page.
export const translations = {
  en: {},
  fr: {},
  "zh-Hans": {},
};

export const supportedLanguages = Object.keys(translations);
