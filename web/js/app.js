// The page controller. JUCE's front-end library (imported first) has already
// created a state for every relay the editor announced and asked each for its
// first update; this module binds those states to the page's controls, calls
// the editor's native functions, paints the page in the chosen language and
// runs the hover help. Every part checks its own elements and calls, logs its
// own failure and leaves the rest of the page working.
import * as Juce from "./juce/index.js";
import { LANGUAGES, I18N, LABELS, TIP_BINDINGS, tr } from "./i18n.js";

// ---------------------------------------------------------------------------
// Module state. Everything is declared here, before the first statement that
// runs, so no code can reach a binding that is not yet initialised.

// Knobs, in binding order, each with how its readout is written. Readouts stay
// English in every language.
const KNOB_READOUTS = new Map([
  ["delayTime", fmtMs],
  ["grainSize", fmtMsInt],
  ["density", fmtPct],
  ["feedback", fmtPct],
  ["lowCut", fmtHz],
  ["highCut", fmtHz],
  ["width", fmtPct],
  ["mix", fmtPct],
  ["jitter", fmtPct],
  ["delayScatter", fmtMsInt],
  ["sizeRandom", fmtPct],
  ["gainRandom", fmtPct],
  ["grainTilt", fmtTilt],
  ["grainCount", fmtCount],
  ["tukeyTaper", fmtTaper],
  ["direction", fmtDirection],
  ["regenMakeup", fmtRegen],
  ["duck", fmtPctOrOff],
  ["driftRate", fmtDriftRate],
  ["driftDepth", fmtPctOrOff],
  ["diffusion", fmtPctOrOff],
  ["drive", fmtPctOrOff],
]);
const KNOB_IDS = [...KNOB_READOUTS.keys()];

const KNOB_MIN_DEG = -135;
const KNOB_MAX_DEG = 135;
const DRAG_TRAVEL_PX = 220;
const FINE_DRAG_RATE = 0.2;
const NUDGE_STEP = 0.02;
const WHEEL_PX_PER_NUDGE = 100;
const WHEEL_LINE_PX = 33;
const WHEEL_PAGE_PX = 400;
const WHEEL_MAX_NUDGES = 4;
const WHEEL_GESTURE_MS = 250;

// Parameter ID to the library's SliderState of each knob.
const sliderState = new Map();
// Parameter ID to the knob's elements {dial, stem, readout}, looked up once.
const knobViews = new Map();
// "getParameterDefaults": parameter ID to plain default; null until it arrives.
let paramDefaults = null;

// Choice controls.
const FREEZE_LENGTH_LABELS = [
  "opt.freezeLength.ring",
  "opt.freezeLength.delay",
  "opt.freezeLength.oneBar",
  "opt.freezeLength.twoBars",
];
const GRAIN_LINK_FREE = 0;
const GRAIN_LINK_DELAY = 1;
const GRAIN_LINK_DIVISION = 2;
// The grain meter's "freezeEngaged": null until its first answer.
let freezeEngaged = null;
// The Freeze pair's repaint, once the pair is bound; the meter poll calls it.
let repaintFreeze = null;
let shapeState = null;
// Null when the grain-link elements are missing, which turns its painting off.
let grainLinkState = null;
let grainSizeDial = null;
let grainSizeReadout = null;
let grainLinkedReadout = null;
let effectiveDelayReadout = null;
// The grain meter's last "grainMs" and "grainSource".
let grainMeterMs = 0;
let grainMeterSource = "free";

// Language.
// Attributes holding a translation key, each with the attribute it paints.
const I18N_ATTRIBUTES = [
  ["data-i18n-aria", "aria-label"],
  ["data-i18n-placeholder", "placeholder"],
  ["data-i18n-alt", "alt"],
];
let uiLanguage = "en";
let setUiLanguageFunction = null;
// Set once the user has chosen a language, so that a late answer of the stored
// language cannot overrule the choice.
let languageChosen = false;

// Hover help.
const TOOLTIP_DELAY_MS = 350;
const TOOLTIP_MARGIN = 8;
const TIPS_STORAGE_KEY = "tav.tipsEnabled";
let tooltipEl = null;
let tooltipTimer = null;
let tooltipTarget = null;
let tooltipSuppressed = false;
let tipsEnabled = true;
let tipsToggleEl = null;

// Keys that zoom the web view together with Ctrl (or Cmd).
const ZOOM_KEYS = new Set(["+", "-", "=", "0", "_"]);

// ---------------------------------------------------------------------------
// Shared helpers.

function byId(id) {
  return document.getElementById(id);
}

function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value));
}

function clamp01(value) {
  return Number.isFinite(value) ? clamp(value, 0, 1) : 0;
}

// A result that arrives as text is JSON; anything else is used as it came.
function parseNativeResult(raw) {
  return typeof raw === "string" ? JSON.parse(raw) : raw;
}

// The handle of a native function the editor registered. A name the editor
// did not announce throws: its call would never be answered.
function nativeFunction(juce, name) {
  const announced = window.__JUCE__?.initialisationData?.__juce__functions;
  if (!Array.isArray(announced) || !announced.includes(name))
    throw new Error(`native function ${name} is not available`);
  return juce.getNativeFunction(name);
}

// Runs one start-up step so that its failure stops nothing else.
function guarded(step, message) {
  try {
    step();
  } catch (error) {
    console.error(message, error);
  }
}

// ---------------------------------------------------------------------------
// Readouts. The values come from single-precision parameters, whose snapping
// arithmetic leaves them a unit or two off in the last of their seven
// significant digits: 1.05 arrives as 1.0499999523 and a Drift Rate snapped to
// 1 as 0.9999999404. The readouts therefore round, and choose their unit, from
// six significant digits, more than any readout shows. Scaling by a power of
// ten is rounded to 12 digits for the same reason (1.235 × 100 is
// 123.49999999999999 in binary).

function held(value) {
  return Number(Number(value).toPrecision(6));
}

function roundHalfUp(value, decimals = 0) {
  const scale = 10 ** decimals;
  return Math.floor(Number((held(value) * scale).toPrecision(12)) + 0.5) / scale;
}

function fixed(value, decimals) {
  return roundHalfUp(value, decimals).toFixed(decimals);
}

function fmtMs(v) {
  return held(v) < 1000 ? `${roundHalfUp(v)} ms` : `${fixed(v / 1000, 2)} s`;
}

function fmtMsInt(v) {
  return `${roundHalfUp(v)} ms`;
}

function fmtPct(v) {
  return `${roundHalfUp(v)} %`;
}

function fmtHz(v) {
  return held(v) < 1000 ? `${roundHalfUp(v)} Hz` : `${fixed(v / 1000, 1)} kHz`;
}

function fmtTilt(v) {
  const tilt = roundHalfUp((held(v) - 0.5) * 200);
  if (tilt === 0)
    return "Centre";
  return tilt > 0 ? `+${tilt} %` : `\u2212${-tilt} %`;
}

function fmtCount(v) {
  return `${roundHalfUp(v)}\u00D7`;
}

function fmtTaper(v) {
  return fixed(v, 2);
}

function fmtDirection(v) {
  const percent = roundHalfUp(v);
  if (percent === 0)
    return "Reverse";
  return percent === 100 ? "Forward" : `${percent} %`;
}

function fmtRegen(v) {
  return held(v) <= 0 ? "0.0 dB" : `+${fixed(v, 1)} dB`;
}

function fmtPctOrOff(v) {
  return held(v) <= 0 ? "Off" : fmtPct(v);
}

function fmtDriftRate(v) {
  return `${fixed(v, held(v) < 1 ? 2 : 1)} Hz`;
}

// ---------------------------------------------------------------------------
// Step 1: knobs.

function normToDeg(n) {
  return KNOB_MIN_DEG + clamp01(n) * (KNOB_MAX_DEG - KNOB_MIN_DEG);
}

// The inverse of the library's normalised-to-plain mapping, so that a plain
// value set through setNormalisedValue comes back unchanged (but for the
// interval snapping).
function scaledToNorm(state, scaled) {
  const { start, end, skew } = state.properties;
  const span = end - start;
  if (!Number.isFinite(span) || span === 0)
    return 0;
  return Math.pow(clamp01((scaled - start) / span), skew);
}

// The library's own mapping, before its interval snapping.
function normToScaled(state, n) {
  const { start, end, skew } = state.properties;
  return start + (end - start) * Math.pow(n, 1 / skew);
}

// One nudge in normalised units; never less than one step of the parameter,
// or the snapping would round a stepped knob (grainCount) straight back.
function nudgeStep(state) {
  const { start, end, interval } = state.properties;
  const span = end - start;
  if (!(interval > 0) || !(Number.isFinite(span) && span > 0))
    return NUDGE_STEP;
  return Math.max(NUDGE_STEP, interval / span);
}

function stepBy(state, nudges, id) {
  const { start, end, interval } = state.properties;
  const before = state.getScaledValue();
  let n = clamp01(state.getNormalisedValue() + nudges * nudgeStep(state));
  // On a skewed knob the bottom of the range is so compressed that a whole
  // nudge can move the plain value by less than half a step (Drift Rate from
  // 0.02 Hz moves by a ten-millionth), and the snapping would put it back:
  // there a nudge moves by one step instead.
  if (interval > 0 && nudges !== 0 && Math.abs(normToScaled(state, n) - before) < interval / 2) {
    const target = clamp(before + Math.sign(nudges) * interval, Math.min(start, end), Math.max(start, end));
    n = scaledToNorm(state, target);
  }
  state.setNormalisedValue(n);
  updateKnobVisual(id);
}

function wheelPixelsPerUnit(deltaMode) {
  if (deltaMode === WheelEvent.DOM_DELTA_LINE)
    return WHEEL_LINE_PX;
  return deltaMode === WheelEvent.DOM_DELTA_PAGE ? WHEEL_PAGE_PX : 1;
}

// A wheel with notches: the web views report a notch in pixels too (78 px in
// WebKitGTK, 100 px in WebView2), but mark it by a whole multiple of 120 in
// the legacy wheelDeltaY; a touchpad's continuous deltas do not. Such an event
// steps at least one nudge, as a line does, so one notch always turns a knob.
function isWheelNotch(event) {
  const legacy = event.wheelDeltaY;
  return Number.isInteger(legacy) && legacy !== 0 && legacy % 120 === 0;
}

function nudge(state, direction, id) {
  state.sliderDragStarted();
  stepBy(state, direction, id);
  state.sliderDragEnded();
}

function resetToDefault(state, id) {
  if (paramDefaults === null || !Object.hasOwn(paramDefaults, id))
    return;
  const plain = Number(paramDefaults[id]);
  if (!Number.isFinite(plain))
    return;
  state.sliderDragStarted();
  state.setNormalisedValue(scaledToNorm(state, plain));
  state.sliderDragEnded();
  updateKnobVisual(id);
}

function updateKnobVisual(id) {
  const state = sliderState.get(id);
  const view = knobViews.get(id);
  if (state === undefined || view === undefined)
    return;
  const text = KNOB_READOUTS.get(id)(state.getScaledValue());
  const transform = `translate(-50%, -100%) rotate(${normToDeg(state.getNormalisedValue())}deg)`;
  if (view.stem !== null && view.stem.style.transform !== transform)
    view.stem.style.transform = transform;
  if (view.dial !== null && view.dial.getAttribute("aria-valuetext") !== text)
    view.dial.setAttribute("aria-valuetext", text);
  if (view.readout !== null && view.readout.textContent !== text)
    view.readout.textContent = text;
}

function bindKnob(juce, id) {
  const state = juce.getSliderState(id);
  sliderState.set(id, state);
  const dial = byId(`knob-${id}`);
  knobViews.set(id, { dial, stem: dial?.querySelector(".knob-stem") ?? null, readout: byId(`val-${id}`) });

  const paint = () => updateKnobVisual(id);
  state.valueChangedEvent.addListener(paint);
  state.propertiesChangedEvent.addListener(paint);
  paint();

  if (dial === null) {
    console.error(`Missing knob element: knob-${id}`);
    return;
  }
  dial.setAttribute("tabindex", "0");
  dial.setAttribute("role", "slider");

  // A knob is idle, dragging, or in a wheel gesture; a key step and a reset
  // are complete gestures of their own, so each first closes a wheel gesture
  // and no gesture ever opens inside another.
  const drag = { active: false, pointerId: null, originY: 0, originValue: 0, lastY: 0, fine: false };
  const wheel = { endTimer: null, gestureOpen: false, pixels: 0 };

  const closeWheelGesture = () => {
    if (wheel.endTimer !== null)
      clearTimeout(wheel.endTimer);
    wheel.endTimer = null;
    wheel.pixels = 0;
    if (wheel.gestureOpen) {
      wheel.gestureOpen = false;
      state.sliderDragEnded();
    }
  };

  const onPointerMove = (event) => {
    if (!drag.active || event.pointerId !== drag.pointerId)
      return;
    if (event.shiftKey !== drag.fine) {
      // Re-anchor at the previous event, so the motion so far stays applied
      // and this event's motion counts at the new rate.
      drag.fine = event.shiftKey;
      drag.originY = drag.lastY;
      drag.originValue = state.getNormalisedValue();
    }
    drag.lastY = event.clientY;
    const travel = drag.fine ? DRAG_TRAVEL_PX / FINE_DRAG_RATE : DRAG_TRAVEL_PX;
    state.setNormalisedValue(clamp01(drag.originValue + (drag.originY - event.clientY) / travel));
    paint();
    event.preventDefault();
  };

  const endDrag = (event) => {
    if (!drag.active || event.pointerId !== drag.pointerId)
      return;
    drag.active = false;
    state.sliderDragEnded();
    dial.removeEventListener("pointermove", onPointerMove);
    dial.removeEventListener("pointerup", endDrag);
    dial.removeEventListener("pointercancel", endDrag);
    dial.removeEventListener("lostpointercapture", endDrag);
    if (event.pointerId !== undefined) {
      try {
        dial.releasePointerCapture(event.pointerId);
      } catch {
        // Already released (the capture was lost): nothing to do.
      }
    }
  };

  dial.addEventListener("pointerdown", (event) => {
    // Only the primary button turns the knob, and a second finger or pen on
    // a knob already being dragged would open a gesture inside the first.
    if (event.button !== 0 || drag.active) {
      event.preventDefault();
      return;
    }
    closeWheelGesture();
    drag.active = true;
    drag.pointerId = event.pointerId;
    drag.originY = event.clientY;
    drag.lastY = event.clientY;
    drag.fine = event.shiftKey;
    drag.originValue = state.getNormalisedValue();
    state.sliderDragStarted();
    try {
      dial.setPointerCapture(event.pointerId);
    } catch {
      // Without the capture the drag still ends on this dial's pointerup.
    }
    dial.addEventListener("pointermove", onPointerMove);
    dial.addEventListener("pointerup", endDrag);
    dial.addEventListener("pointercancel", endDrag);
    dial.addEventListener("lostpointercapture", endDrag);
    event.preventDefault();
  });

  dial.addEventListener(
    "wheel",
    (event) => {
      // Ctrl (or a pinch, which arrives as Ctrl + wheel) is the zoom gesture:
      // the page-wide guard swallows it, and it turns no knob.
      if (event.ctrlKey || event.metaKey)
        return;
      if (drag.active) {
        event.preventDefault();
        return;
      }
      if (Math.abs(event.deltaX) >= Math.abs(event.deltaY))
        return;
      event.preventDefault();

      let nudges;
      if (event.deltaMode === WheelEvent.DOM_DELTA_PIXEL && !isWheelNotch(event)) {
        // A touchpad sends many small pixel deltas per swipe: they add up
        // within the gesture and step one nudge per 100 px, keeping the rest
        // for the next event, instead of each event stepping a nudge.
        wheel.pixels -= event.deltaY;
        const whole = Math.trunc(wheel.pixels / WHEEL_PX_PER_NUDGE);
        wheel.pixels -= whole * WHEEL_PX_PER_NUDGE;
        nudges = clamp(whole, -WHEEL_MAX_NUDGES, WHEEL_MAX_NUDGES);
      } else {
        const px = Math.abs(event.deltaY) * wheelPixelsPerUnit(event.deltaMode);
        nudges = clamp(px / WHEEL_PX_PER_NUDGE, 1, WHEEL_MAX_NUDGES) * (event.deltaY < 0 ? 1 : -1);
      }

      if (wheel.endTimer !== null)
        clearTimeout(wheel.endTimer);
      wheel.endTimer = setTimeout(closeWheelGesture, WHEEL_GESTURE_MS);
      if (nudges === 0)
        return;
      // The gesture opens with the burst's first step: a touch too light to
      // step tells the host nothing (a host in touch-automation mode would
      // otherwise start writing over the parameter's automation).
      if (!wheel.gestureOpen) {
        wheel.gestureOpen = true;
        state.sliderDragStarted();
      }
      stepBy(state, nudges, id);
    },
    { passive: false },
  );

  dial.addEventListener("keydown", (event) => {
    let direction = 0;
    if (event.key === "ArrowUp" || event.key === "ArrowRight")
      direction = 1;
    else if (event.key === "ArrowDown" || event.key === "ArrowLeft")
      direction = -1;
    else
      return;
    closeWheelGesture();
    nudge(state, direction, id);
    event.preventDefault();
  });

  dial.addEventListener("dblclick", (event) => {
    closeWheelGesture();
    resetToDefault(state, id);
    event.preventDefault();
  });
}

// ---------------------------------------------------------------------------
// Step 2: choice controls. They paint only through classes, aria-pressed,
// aria-disabled, a select's chosen option and the two readout texts; captions
// belong to the markup and the translations.

function followState(state, refresh) {
  state.valueChangedEvent.addListener(refresh);
  state.propertiesChangedEvent.addListener(refresh);
}

function choicesOf(state) {
  const choices = state.properties.choices;
  return Array.isArray(choices) ? choices : [];
}

function paintSegmentPair(offSegment, onSegment, on) {
  onSegment.classList.toggle("active", on);
  offSegment.classList.toggle("active", !on);
  onSegment.setAttribute("aria-pressed", on ? "true" : "false");
  offSegment.setAttribute("aria-pressed", on ? "false" : "true");
}

function setCellApplicable(cell, applicable) {
  cell.classList.toggle("knob-cell-inert", !applicable);
  cell.setAttribute("aria-disabled", applicable ? "false" : "true");
}

function bindSelectCombo(juce, paramId, labelers) {
  const state = juce.getComboBoxState(paramId);
  const select = byId(`combo-${paramId}`);
  if (select === null) {
    console.error(`Missing combo element: combo-${paramId}`);
    return null;
  }

  const buildOptions = () => {
    const choices = choicesOf(state);
    if (choices.length === 0 || select.options.length === choices.length)
      return;
    select.replaceChildren();
    choices.forEach((choice, index) => {
      const option = document.createElement("option");
      option.value = String(index);
      option.textContent = String(choice);
      select.append(option);
      labelers?.[index]?.(option);
    });
  };

  const refresh = () => {
    buildOptions();
    const index = state.getChoiceIndex();
    if (index >= 0 && index < select.options.length && select.selectedIndex !== index)
      select.selectedIndex = index;
  };

  followState(state, refresh);
  refresh();
  select.addEventListener("change", () => {
    if (select.selectedIndex >= 0)
      state.setChoiceIndex(select.selectedIndex);
  });
  return state;
}

function bindSyncSegments(juce) {
  const state = juce.getComboBoxState("syncMode");
  const free = byId("seg-free");
  const sync = byId("seg-sync");
  const delayWrap = byId("wrap-delayTime");
  const divisionWrap = byId("wrap-noteDivision");
  if (free === null || sync === null || delayWrap === null || divisionWrap === null) {
    console.error("Missing syncMode / time-slot elements");
    return;
  }
  // Both faces of the time slot fill the same box, so the swap moves nothing.
  const refresh = () => {
    const synced = state.getChoiceIndex() === 1;
    paintSegmentPair(free, sync, synced);
    divisionWrap.classList.toggle("hidden", !synced);
    delayWrap.classList.toggle("hidden", synced);
  };
  followState(state, refresh);
  refresh();
  free.addEventListener("click", () => state.setChoiceIndex(0));
  sync.addEventListener("click", () => state.setChoiceIndex(1));
}

function bindFreezeSegments(juce) {
  const state = juce.getToggleState("freeze");
  const off = byId("seg-freeze-off");
  const on = byId("seg-freeze-on");
  if (off === null || on === null) {
    console.error("Missing freeze segment elements");
    return;
  }
  // Waiting shows only once the meter has said the freeze does not hold yet:
  // null (no answer so far) is not false, so a page opening on an engaged
  // freeze never flashes the waiting state.
  const refresh = () => {
    const frozen = state.getValue() === true;
    paintSegmentPair(off, on, frozen);
    on.classList.toggle("armed", frozen && freezeEngaged === false);
  };
  repaintFreeze = refresh;
  followState(state, refresh);
  refresh();
  off.addEventListener("click", () => {
    state.setValue(false);
    refresh();
  });
  on.addEventListener("click", () => {
    state.setValue(true);
    refresh();
  });
}

function bindSourceSegments(juce) {
  const state = juce.getComboBoxState("sourceMode");
  const mono = byId("seg-source-mono");
  const stereo = byId("seg-source-stereo");
  if (mono === null || stereo === null) {
    console.error("Missing sourceMode segment elements");
    return;
  }
  const refresh = () => paintSegmentPair(mono, stereo, state.getChoiceIndex() === 1);
  followState(state, refresh);
  refresh();
  mono.addEventListener("click", () => state.setChoiceIndex(0));
  stereo.addEventListener("click", () => state.setChoiceIndex(1));
}

// The index N of a menu value "div-N", or null for anything else: the digits
// alone, no sign, no leading zero, no fraction, and within the division list.
function parseDivisionValue(value, count) {
  const match = /^div-(0|[1-9][0-9]*)$/.exec(value);
  if (match === null)
    return null;
  const index = Number(match[1]);
  return index < count ? index : null;
}

function bindGrainLink(juce) {
  const linkState = juce.getComboBoxState("grainLink");
  const divisionState = juce.getComboBoxState("grainDivision");
  const menu = byId("grain-link-menu");
  const box = byId("grain-link");
  const dial = byId("knob-grainSize");
  const readout = byId("val-grainSize");
  const linked = byId("grain-linked");
  if (menu === null || box === null || dial === null || readout === null || linked === null) {
    console.error("Missing Grain Link elements");
    grainLinkState = null;
    return;
  }
  grainLinkState = linkState;
  grainSizeDial = dial;
  grainSizeReadout = readout;
  grainLinkedReadout = linked;

  const addOption = (value, text, labelKey) => {
    const option = document.createElement("option");
    option.value = value;
    option.textContent = text;
    menu.append(option);
    if (labelKey !== undefined)
      setLabel(option, labelKey);
    return option;
  };

  const buildOptions = () => {
    const divisions = choicesOf(divisionState);
    if (divisions.length === 0 || menu.options.length === divisions.length + 3)
      return;
    menu.replaceChildren();
    addOption("free", "Free", "opt.grainLink.free");
    addOption("delay", "= Delay", "opt.grainLink.delay");
    addOption("", "Division", "opt.grainLink.division").disabled = true;
    divisions.forEach((division, index) => addOption(`div-${index}`, String(division)));
  };

  const refresh = () => {
    buildOptions();
    const link = linkState.getChoiceIndex();
    if (link === GRAIN_LINK_DELAY)
      menu.value = "delay";
    else if (link === GRAIN_LINK_DIVISION)
      menu.value = `div-${divisionState.getChoiceIndex()}`;
    else
      menu.value = "free";
    box.classList.toggle("active", link !== GRAIN_LINK_FREE);
    paintGrainReadout();
  };

  menu.addEventListener("change", () => {
    const value = menu.value;
    if (value === "free") {
      linkState.setChoiceIndex(GRAIN_LINK_FREE);
    } else if (value === "delay") {
      linkState.setChoiceIndex(GRAIN_LINK_DELAY);
    } else {
      const division = parseDivisionValue(value, choicesOf(divisionState).length);
      if (division === null) {
        // Nothing we offered: send nothing and show the state as it is.
        refresh();
        return;
      }
      // The division first, so that no audio block runs Division with the
      // note value chosen before.
      divisionState.setChoiceIndex(division);
      linkState.setChoiceIndex(GRAIN_LINK_DIVISION);
    }
  });

  followState(linkState, refresh);
  followState(divisionState, refresh);
  refresh();
}

// The Size readout or the linked length, whichever applies; the Size dial is
// dimmed while linked unless the link has fallen back to the knob's length.
function paintGrainReadout() {
  if (grainLinkState === null)
    return;
  const linked = grainLinkState.getChoiceIndex() !== GRAIN_LINK_FREE;
  const knobLive = !linked || grainMeterSource === "fallback";
  grainSizeReadout.classList.toggle("hidden", linked);
  grainLinkedReadout.classList.toggle("hidden", !linked);
  grainSizeDial.classList.toggle("knob-dial-inert", !knobLive);
  grainSizeDial.setAttribute("aria-disabled", knobLive ? "false" : "true");
  if (linked && grainMeterSource !== "free" && grainMeterMs > 0) {
    const text = `= ${fmtMs(grainMeterMs)}`;
    if (grainLinkedReadout.textContent !== text)
      grainLinkedReadout.textContent = text;
  }
  grainLinkedReadout.classList.toggle(
    "warn",
    linked && (grainMeterSource === "fallback" || grainMeterSource === "clamped"),
  );
}

// Fed by the grain meter poll with its "grainMs" and "grainSource".
function renderGrainLink(ms, source) {
  const value = Number(ms);
  grainMeterMs = Number.isFinite(value) ? value : 0;
  grainMeterSource = String(source);
  paintGrainReadout();
}

// Fed by the grain meter poll with its "delayMs" and "delaySource": the delay
// the engine plays, shown under the Division select. A delay of 0 (no audio
// yet) keeps the last text.
function renderEffectiveDelay(ms, source) {
  const value = Number(ms);
  if (effectiveDelayReadout === null || !(value > 0))
    return;
  const text = `= ${fmtMs(value)}`;
  if (effectiveDelayReadout.textContent !== text)
    effectiveDelayReadout.textContent = text;
  effectiveDelayReadout.classList.toggle("warn", source === "fallback" || source === "clamped");
}

function bindChoiceControls(juce) {
  effectiveDelayReadout = byId("effective-delay");
  bindSyncSegments(juce);
  bindFreezeSegments(juce);
  bindSourceSegments(juce);
  bindSelectCombo(juce, "noteDivision");
  shapeState = bindSelectCombo(juce, "grainShape");
  bindGrainLink(juce);
  bindSelectCombo(
    juce,
    "freezeLength",
    FREEZE_LENGTH_LABELS.map((key) => (option) => setLabel(option, key)),
  );
}

// ---------------------------------------------------------------------------
// Step 3: cells whose knob has no effect are dimmed; they stay usable.

function refreshDriftRateEnabled() {
  const cell = byId("cell-driftRate");
  const depth = sliderState.get("driftDepth");
  if (cell !== null && depth !== undefined)
    setCellApplicable(cell, depth.getScaledValue() > 0);
}

function refreshTaperEnabled() {
  const cell = byId("cell-tukeyTaper");
  if (cell !== null && shapeState !== null)
    setCellApplicable(cell, shapeState.getChoiceIndex() === 1);
}

// Both rules are wired here, so the Taper rule holds even when the envelope
// display (which also follows the shape) cannot start.
function bindInapplicableCells() {
  const depth = sliderState.get("driftDepth");
  if (depth !== undefined)
    followState(depth, refreshDriftRateEnabled);
  refreshDriftRateEnabled();
  if (shapeState !== null)
    followState(shapeState, refreshTaperEnabled);
  refreshTaperEnabled();
}

// ---------------------------------------------------------------------------
// Step 4: defaults for the double-click reset.

async function loadParameterDefaults(juce) {
  try {
    const getDefaults = nativeFunction(juce, "getParameterDefaults");
    const answer = parseNativeResult(await getDefaults());
    paramDefaults = answer !== null && typeof answer === "object" ? answer : null;
  } catch (error) {
    paramDefaults = null;
    console.error("getParameterDefaults failed:", error);
  }
}

// ---------------------------------------------------------------------------
// Step 5: the settings popover and the translations.

function initSettingsPopover() {
  const gear = byId("gear-btn");
  const popover = byId("settings-popover");
  if (gear === null || popover === null) {
    console.warn("settings popover missing \u2014 language selector unavailable");
    return;
  }
  const setOpen = (open) => {
    popover.hidden = !open;
    gear.setAttribute("aria-expanded", open ? "true" : "false");
  };
  gear.addEventListener("click", (event) => {
    setOpen(popover.hidden);
    event.stopPropagation();
  });
  // On the press itself, in the capture phase: a knob's pointer handling
  // cancels the mouse events that follow a press, so a close waiting for
  // mousedown or click would leave the popover open over a dragged knob.
  document.addEventListener(
    "pointerdown",
    (event) => {
      if (popover.hidden || popover.contains(event.target) || gear.contains(event.target))
        return;
      setOpen(false);
    },
    true,
  );
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || popover.hidden)
      return;
    setOpen(false);
    gear.focus({ preventScroll: true });
  });
}

function isLanguage(code) {
  return typeof code === "string" && LANGUAGES.includes(code);
}

function entryText(entry, lang) {
  const inLanguage = Object.hasOwn(entry, lang) ? entry[lang] : entry.en;
  return String(inLanguage?.t ?? "");
}

// An on-page text: a LABELS key, or else an I18N key whose tip title serves.
function trLabel(key, lang, vars) {
  const entry = Object.hasOwn(LABELS, key) ? LABELS[key] : Object.hasOwn(I18N, key) ? I18N[key] : null;
  if (entry === null) {
    console.warn(`i18n: missing label key ${key}`);
    return String(key);
  }
  const text = entryText(entry, lang);
  if (vars === undefined || vars === null || typeof vars !== "object")
    return text;
  return text.replace(/\{(\w+)\}/g, (placeholder, name) => {
    if (!Object.hasOwn(vars, name))
      return placeholder;
    const value = String(vars[name]);
    if (Object.hasOwn(LABELS, value))
      return entryText(LABELS[value], lang);
    return Object.hasOwn(I18N, value) ? entryText(I18N[value], lang) : value;
  });
}

function applyLabel(element) {
  const key = element.getAttribute("data-i18n");
  if (key === null)
    return;
  let vars;
  const rawVars = element.getAttribute("data-i18n-vars");
  if (rawVars !== null) {
    try {
      vars = JSON.parse(rawVars);
    } catch {
      console.warn(`i18n: bad vars on ${key}`);
    }
  }
  const text = trLabel(key, uiLanguage, vars);
  element.setAttribute("data-label", text);
  element.textContent = text;
}

function applyI18nAttributes(element) {
  for (const [keyAttribute, attribute] of I18N_ATTRIBUTES) {
    const key = element.getAttribute(keyAttribute);
    if (key !== null)
      element.setAttribute(attribute, trLabel(key, uiLanguage));
  }
}

// Gives an element a translated text that follows every later language change.
function setLabel(element, key, vars) {
  if (!element)
    return;
  element.setAttribute("data-i18n", key);
  if (vars !== undefined)
    element.setAttribute("data-i18n-vars", JSON.stringify(vars));
  else
    element.removeAttribute("data-i18n-vars");
  applyLabel(element);
}

// Paints the page in a language. A code that is not one of ours (from the
// editor, a script or anywhere else) paints English: it is never used to look
// anything up nor written into the page.
function applyI18n(lang) {
  uiLanguage = isLanguage(lang) ? lang : "en";
  document.documentElement.lang = uiLanguage;

  for (const [selector, key, wrapper, vars] of TIP_BINDINGS) {
    const element = document.querySelector(selector);
    if (element === null) {
      console.warn(`i18n: tip target not found: ${selector}`);
      continue;
    }
    const anchor = wrapper ? (element.closest(wrapper) ?? element) : element;
    const { t, b } = tr(key, uiLanguage, vars);
    anchor.setAttribute("data-tip-title", t);
    anchor.setAttribute("data-tip", b);
  }
  for (const element of document.querySelectorAll("[data-i18n]"))
    applyLabel(element);
  for (const element of document.querySelectorAll("[data-i18n-aria], [data-i18n-placeholder], [data-i18n-alt]"))
    applyI18nAttributes(element);

  const select = byId("lang-select");
  if (select !== null && select.value !== uiLanguage)
    select.value = uiLanguage;
}

function initI18n(juce) {
  let getUiLanguage = null;
  try {
    getUiLanguage = nativeFunction(juce, "getUiLanguage");
    setUiLanguageFunction = nativeFunction(juce, "setUiLanguage");
  } catch (error) {
    getUiLanguage = null;
    setUiLanguageFunction = null;
    console.warn("Language preference not available, session-only:", error);
  }

  // English at once, so the page is never blank or half-translated while the
  // stored language is on its way.
  try {
    applyI18n("en");
  } catch (error) {
    console.error("i18n init failed:", error);
  }

  if (getUiLanguage !== null) {
    getUiLanguage().then(
      (code) => {
        if (!languageChosen)
          applyI18n(code);
      },
      (error) => console.warn("Could not read language preference:", error),
    );
  }

  const select = byId("lang-select");
  if (select === null)
    return;
  select.addEventListener("change", () => {
    languageChosen = true;
    applyI18n(select.value);
    if (setUiLanguageFunction !== null)
      Promise.resolve()
        .then(() => setUiLanguageFunction(uiLanguage))
        .catch(() => {});
  });
}

// ---------------------------------------------------------------------------
// Step 6: hover help. Four listeners on the document serve every anchor; the
// tips themselves are attributes the translations write.

function initTooltips() {
  tooltipEl = byId("tooltip");
  if (tooltipEl === null) {
    console.warn("Tooltip element not found \u2014 tooltips disabled");
    return;
  }
  document.addEventListener("mouseover", handleTooltipOver);
  document.addEventListener("mouseout", handleTooltipOut);
  // Capture phase: before the controls' own handlers, which cancel the
  // default actions of a press.
  const press = () => {
    tooltipSuppressed = true;
    hideTooltip();
  };
  const release = () => {
    tooltipSuppressed = false;
  };
  document.addEventListener("pointerdown", press, true);
  document.addEventListener("pointerup", release, true);
  document.addEventListener("pointercancel", release, true);
}

function tipAnchorOf(target) {
  return target instanceof Element ? target.closest("[data-tip]") : null;
}

function handleTooltipOver(event) {
  const anchor = tipAnchorOf(event.target);
  if (anchor === null || anchor === tooltipTarget)
    return;
  tooltipTarget = anchor;
  if (tooltipTimer !== null)
    clearTimeout(tooltipTimer);
  tooltipTimer = null;
  if (!tooltipSuppressed)
    tooltipTimer = setTimeout(() => {
      tooltipTimer = null;
      showTooltip(anchor);
    }, TOOLTIP_DELAY_MS);
}

function handleTooltipOut(event) {
  const anchor = tipAnchorOf(event.target);
  if (anchor === null)
    return;
  // Moving between parts of one control is not leaving it.
  if (event.relatedTarget instanceof Node && anchor.contains(event.relatedTarget))
    return;
  hideTooltip();
}

function hideTooltip() {
  if (tooltipTimer !== null)
    clearTimeout(tooltipTimer);
  tooltipTimer = null;
  tooltipTarget = null;
  if (tooltipEl !== null) {
    tooltipEl.classList.remove("visible");
    tooltipEl.setAttribute("aria-hidden", "true");
  }
}

function showTooltip(anchor) {
  if (tooltipEl === null || tooltipSuppressed || anchor !== tooltipTarget)
    return;
  if (!tipsEnabled && !anchor.hasAttribute("data-tip-always"))
    return;

  tooltipEl.replaceChildren();
  const title = anchor.getAttribute("data-tip-title") ?? "";
  if (title !== "") {
    const titleEl = document.createElement("div");
    titleEl.className = "tooltip-title";
    titleEl.textContent = title;
    tooltipEl.append(titleEl);
  }
  const bodyEl = document.createElement("div");
  bodyEl.className = "tooltip-body";
  bodyEl.textContent = anchor.getAttribute("data-tip") ?? "";
  tooltipEl.append(bodyEl);

  // Measured at the viewport's left edge the box takes its natural width;
  // where it last stood, a box fixed to the viewport would shrink to the room
  // on its right and a tip near the right edge would wrap into a strip. The
  // height is read once the width is pinned.
  const style = tooltipEl.style;
  style.width = "";
  style.left = "0px";
  style.top = "0px";
  const width = tooltipEl.getBoundingClientRect().width;
  style.width = `${width}px`;
  const height = tooltipEl.getBoundingClientRect().height;

  const rect = anchor.getBoundingClientRect();
  let top = rect.top - height - TOOLTIP_MARGIN;
  let placement = "above";
  if (top < TOOLTIP_MARGIN) {
    top = rect.bottom + TOOLTIP_MARGIN;
    placement = "below";
  }
  const centre = rect.left + rect.width / 2;
  const viewportWidth = document.documentElement.clientWidth;
  const left = Math.max(TOOLTIP_MARGIN, Math.min(centre - width / 2, viewportWidth - width - TOOLTIP_MARGIN));

  style.left = `${left}px`;
  style.top = `${top}px`;
  tooltipEl.dataset.placement = placement;
  // The arrow points at the control even when the box is pushed aside, and
  // stays clear of the rounded corners.
  style.setProperty("--arrow-x", `${clamp(centre - left, 10, width - 10)}px`);
  tooltipEl.classList.add("visible");
  tooltipEl.setAttribute("aria-hidden", "false");
}

// ---------------------------------------------------------------------------
// Step 7: the hover-help switch, remembered in the web view's local storage
// (not in the project). Only "false" stored means off.

function readStoredTipsSetting() {
  try {
    return window.localStorage.getItem(TIPS_STORAGE_KEY);
  } catch {
    return null;
  }
}

function applyTipsEnabled(on) {
  tipsEnabled = on;
  if (!on)
    hideTooltip();
  if (tipsToggleEl !== null) {
    tipsToggleEl.setAttribute("aria-pressed", on ? "true" : "false");
    setLabel(tipsToggleEl, on ? "ui.on" : "ui.off");
  }
}

function initTipsToggle() {
  tipsToggleEl = byId("tips-toggle");
  if (tipsToggleEl === null) {
    console.error("Missing tips-toggle element");
    return;
  }
  applyTipsEnabled(readStoredTipsSetting() !== "false");
  tipsToggleEl.addEventListener("click", () => {
    applyTipsEnabled(!tipsEnabled);
    try {
      window.localStorage.setItem(TIPS_STORAGE_KEY, tipsEnabled ? "true" : "false");
    } catch {
      // The switch still works for this page; it is just not remembered.
    }
  });
}

// ---------------------------------------------------------------------------
// Page-wide rules.

// The sheet is a fixed 940 × 693: zoomed, it would cut off its lower and right
// controls until the editor is reopened. Ctrl (or Cmd) with the wheel, with a
// pinch (which arrives as Ctrl + wheel) or with + - = 0 zooms some web views.
function preventZoomWheel(event) {
  if (event.ctrlKey || event.metaKey)
    event.preventDefault();
}

function preventZoomKeys(event) {
  if ((event.ctrlKey || event.metaKey) && ZOOM_KEYS.has(event.key))
    event.preventDefault();
}

// A button clicked with the mouse gives the keyboard focus up, so a habitual
// Space (meant for the host's transport) or Enter cannot click it again.
// Clicks made with the keyboard (detail 0) keep the focus, so Tab, then Space
// or Enter, still work. Capture phase: before the button's own handlers, which
// may move the focus on purpose.
function dropMouseFocusFromButton(event) {
  if (event.detail === 0 || !(event.target instanceof Element))
    return;
  const button = event.target.closest("button");
  if (button !== null && document.activeElement === button)
    button.blur();
}

function installPageRules() {
  window.addEventListener("wheel", preventZoomWheel, { capture: true, passive: false });
  window.addEventListener("keydown", preventZoomKeys, true);
  document.addEventListener("click", dropMouseFocusFromButton, true);
}

// ---------------------------------------------------------------------------
// Start-up. Nothing here waits for the editor: states and calls are made at
// once and every control paints again when its answer arrives.

function init() {
  guarded(installPageRules, "page rules init failed:");
  // 1. Knobs.
  for (const id of KNOB_IDS)
    bindKnob(Juce, id);
  // 2. Choice controls.
  bindChoiceControls(Juce);
  // 3. Inapplicable cells (needs the driftDepth state of step 1).
  bindInapplicableCells();
  // 4. Defaults for the double-click reset, not awaited.
  loadParameterDefaults(Juce);
  // 5. Settings popover, then the translations.
  guarded(initSettingsPopover, "settings popover init failed:");
  guarded(() => initI18n(Juce), "i18n init failed:");
  // 6. Hover help, after the translations have written the tips.
  initTooltips();
  // 7. The hover-help switch (after the translations: it relabels itself).
  guarded(initTipsToggle, "tips toggle init failed:");
}

window.__setLanguage = applyI18n;
window.__setLabel = setLabel;
window.__reapplyI18n = () => applyI18n(uiLanguage);

init();
