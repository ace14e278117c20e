// Helpers shared by the page's control tests: what the page sent for one
// parameter, its gestures checked for shape, and where a control sits.
import assert from "node:assert/strict";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

import { paths } from "./bench.mjs";

// The translation tables exactly as the page loads them.
export const i18n = await import(pathToFileURL(join(paths.webDir, "js/i18n.js")).href);

const relayPrefix = { slider: "__juce__slider", comboBox: "__juce__comboBox", toggle: "__juce__toggle" };

// The events the page sent to one parameter's relay, without the start-up
// request: [{ eventType, value }].
export function relayTraffic(sent, fixture, id) {
  const eventId = relayPrefix[fixture.parameters[id].kind] + id;
  return sent
    .filter((event) => event.eventId === eventId && event.payload.eventType !== "requestInitialUpdate")
    .map((event) => event.payload);
}

// The values the page sent for a choice or the switch, in order.
export function valuesSent(sent, fixture, id) {
  return relayTraffic(sent, fixture, id)
    .filter((event) => event.eventType === "valueChanged")
    .map((event) => event.value);
}

// A knob's gestures as lists of the values sent inside each. Fails when a
// gesture opens inside another, ends without having started, is left open,
// or a value is sent outside any gesture (the host would record it as a jump).
export function gesturesOf(sent, fixture, id) {
  const gestures = [];
  let open = null;
  for (const { eventType, value } of relayTraffic(sent, fixture, id)) {
    if (eventType === "sliderDragStarted") {
      assert.equal(open, null, `${id}: a gesture opened inside another`);
      open = [];
    } else if (eventType === "sliderDragEnded") {
      assert.notEqual(open, null, `${id}: a gesture ended that never started`);
      gestures.push(open);
      open = null;
    } else if (eventType === "valueChanged") {
      assert.notEqual(open, null, `${id}: a value was sent outside a gesture`);
      open.push(value);
    }
  }
  assert.equal(open, null, `${id}: a gesture was left open`);
  return gestures;
}

export async function centreOf(page, selector) {
  const box = await page.locator(selector).boundingBox();
  assert.ok(box, `${selector} is not on the page`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Removes elements by id after the markup is parsed and before the page's
// module script runs (module scripts run after the document turns
// "interactive"); for openPage's beforeLoad.
export function removingElements(ids) {
  return (page) =>
    page.addInitScript((doomed) => {
      document.addEventListener("readystatechange", () => {
        if (document.readyState === "interactive")
          for (const id of doomed) document.getElementById(id)?.remove();
      });
    }, ids);
}

// Console lines of a kind whose text starts with the given message.
export function consoleLines(bench, type, message) {
  return bench.consoleMessages.filter((line) => line.type === type && line.text.startsWith(message));
}
