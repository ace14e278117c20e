// The resource provider's table as the bench serves it: exactly the paths the
// editor serves, with their MIME types, read from the fixture (which the
// plug-in's own TavrelEditor::serveResource answered), each mapped to its file
// in the page folder or, for JUCE's front-end library, in the build's copy.
import { readFileSync } from "node:fs";
import { join } from "node:path";

// The editor's resource-provider root as the web view addresses it.
export const pageOrigin = "https://juce.backend";
export const pageAddress = `${pageOrigin}/`;

const juceLibraryFolder = "js/juce/";

// path -> { file, mimeType }, in the fixture's order.
export function makeResourceTable(fixture, { webDir, juceWebDir }) {
  const table = new Map();
  for (const { path, file, mimeType } of fixture.resources) {
    const source = file.startsWith(juceLibraryFolder)
      ? join(juceWebDir, file.slice(juceLibraryFolder.length))
      : join(webDir, file);
    table.set(path, { file: source, mimeType });
  }
  return table;
}

// What the provider answers for a request address: the bytes and type of a
// table entry, or nothing. The path is compared as the editor compares it:
// exactly, query string included, no decoding.
export function serve(table, address, cache = new Map()) {
  if (!address.startsWith(pageOrigin + "/")) return undefined;
  const entry = table.get(address.slice(pageOrigin.length));
  if (entry === undefined) return undefined;
  if (!cache.has(entry.file)) cache.set(entry.file, readFileSync(entry.file));
  return { body: cache.get(entry.file), contentType: entry.mimeType };
}
