// The page controller. JUCE's front-end library (imported first) has already
// created a state for every relay the editor announced and asked each for its
// first update; this module binds those states to the page's controls, calls
// the editor's native functions, paints the page in the chosen language, runs
// the hover help, shows the meters and displays, and runs the preset bar and
// the A/B group. Every part checks its own elements and calls, logs its own
// failure and leaves the rest of the page working.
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
// The cells dimmed while their knob has no effect; looked up once.
let driftRateCell = null;
let taperCell = null;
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

// A/B compare. The editor answers each call at once; one that never comes (a
// completion that fell while the web view was hidden) would hold the buttons
// for good. The wait is long, because giving up on a call that is merely slow
// lets a second recall or randomise through that the user did not mean (a
// second randomise loses the sound kept from before the first). A page that
// becomes visible again gives up at once.
const AB_ANSWER_LIMIT_MS = 3000;
let abButtons = null;
let abGetState = null;
// Every A/B call is numbered: an answer older than the one painted is dropped.
let abCalls = 0;
let abPainted = 0;
// The number of the click being waited for (0: none), and its time limit.
let abBusy = 0;
let abBusyTimer = null;
// A call was given up, so what the buttons show may be out of date.
let abStale = false;

// Grain meter poll.
const METER_POLL_MS = 66;
// An answer normally comes back within a few milliseconds; after this long
// (about eight polls) the poll gives its call up and asks again. Far longer
// than a busy message thread holds an answer back, short enough that a lost
// one shows as a brief pause of the meters. Giving up costs nothing else: the
// call's late answer is still shown unless a newer one has been.
const METER_ANSWER_LIMIT_MS = 500;
let meterFunction = null;
let meterInterval = null;
let meterStopped = false;
let meterActiveEl = null;
let meterOverlapEl = null;
let meterCalls = 0;
// The number of the call being waited for (0: none), and when it left.
let meterPending = 0;
let meterPendingSince = 0;
// The number of the newest call whose answer is shown.
let meterShown = 0;

// Level meter.
const LEVEL_FLOOR_DB = -48;
const LEVEL_CEIL_DB = 6;
const LEVEL_FALL_DB = 1.5;
const LEVEL_HOLD_MS = 1500;
const LEVEL_CLIP_LINEAR = 1.0;
// {out, input, hold, lamp, written} (written: the last value set for each
// element and style property), or null when the level meter is disabled.
let levelElements = null;
let levelOutDb = LEVEL_FLOOR_DB;
let levelInDb = LEVEL_FLOOR_DB;
let levelHoldDb = LEVEL_FLOOR_DB;
let levelHoldAt = 0;

// Envelope display.
const ENV_PAD = 5;
const ENV_LINE_W = 1.6;
const ENV_REDRAW_MS = 40;
// The stylesheet's size of the canvas, for a layout that gives none.
const ENV_FALLBACK_WIDTH = 144;
const ENV_FALLBACK_HEIGHT = 58;
// As the meter's limit: a curve fetch answers within milliseconds.
const ENV_ANSWER_LIMIT_MS = 500;
let envelopeCanvas = null;
let envelopeContext = null;
let envelopeFunction = null;
let envelopeRedrawTimer = null;
let envelopeCalls = 0;
// The number of the fetch being waited for (0: none) and its time limit.
let envelopePending = 0;
let envelopeGiveUpTimer = null;
// A change came while a fetch was out: fetch again when it is answered.
let envelopeWanted = false;

// Grain view.
const GV_PAD = 5;
const GV_MIN_AXIS_MS = 200;
const GV_AXIS_HEAD = 1.08;
const GV_AXIS_GROW = 0.25;
const GV_AXIS_SHRINK = 0.03;
const GV_BAR_H = 3;
const GV_DOT_R_MIN = 1.8;
const GV_DOT_R_MAX = 3.6;
const GV_STALE_MS = 400;
const GV_FLOOR_DB = -54;
const GV_CEIL_DB = -6;
const GV_FALLBACK_WIDTH = 330;
const GV_FALLBACK_HEIGHT = 62;
// The canvas's inset shadow falls within this band along its inner edges (CSS
// px), painted by a box of its own clipped to the band. The view draws
// nothing there: a frame drawing on the band would have the web view blur
// the shadow again under it.
const GV_SHADOW_BAND = Object.freeze({ left: 4, top: 4, right: 2, bottom: 2 });
// The axis comes to rest at its target once it is this close (ms): nearer,
// no line it places moves by a hundredth of a pixel, and the easing alone
// would take thousands of frames to meet it.
const GV_AXIS_REST_MS = 0.001;
let grainCanvas = null;
let grainContext = null;
let gvGrains = [];
let gvAnchorAt = 0;
let gvSeq = -1;
let gvDelayMs = 0;
let gvAxisMs = 0;
// The last window curve, shared with the envelope display; null until fetched.
let gvCurve = null;
let gvColors = null;
let gvDrewEmpty = false;
// The pixel column of the delay line in the last frame drawn.
let gvDrawnGuideX = null;
let gvDrawnSpan = 0;
// What the last frame drew on (CSS px, on whole device pixels): the next frame
// clears only that, so the page repaints only the canvas's inner area, where
// the grains move, and not its edges with the shadow that falls on them.
let gvDrawnArea = null;
// Whether the next animation frame is asked for: the loop stops while the
// view rests and a snapshot or a new delay starts it again.
let gvFrameRequested = false;

// Preset bar.
const USER_CATEGORY = "User";
const OTHER_CATEGORY = "Other";
const DELETE_ARM_MS = 3000;
// How long "Confirm?" shows before a click on it deletes: a double click, or
// a second click hard on the heels of the first, is one gesture, not an
// answer to the question it has not yet had time to read.
const DELETE_CONFIRM_AFTER_MS = 400;
// How long a refused save or load shows in the name box.
const PRESET_NOTICE_MS = 3000;
const PRESET_CATEGORY_LABELERS = new Map([
  ["Swells", "presetCat.swells"],
  ["Vocals", "presetCat.vocals"],
  ["Rhythmic", "presetCat.rhythmic"],
  ["Ambient", "presetCat.ambient"],
  ["Dark", "presetCat.dark"],
  ["Glitch & Texture", "presetCat.glitch"],
  ["Lo-Fi & Drive", "presetCat.lofi"],
  ["Motion & Width", "presetCat.motion"],
  ["User", "presetCat.user"],
]);
let presetManager = null;
let presetGroups = [];
let presetWalkOrder = [];
let presetCategoriesFunction = null;
let presetNameEl = null;
let presetDropdownEl = null;
let deleteButtonEl = null;
let deleteArmTimer = null;
// The preset a first Delete click armed on; a second click deletes only it.
let deleteArmedName = null;
// When that first click armed it (performance.now()).
let deleteArmedAt = 0;
// Numbers the delete gate's questions and the category calls: an answer to an
// older question never overrides a newer one.
let deleteGateToken = 0;
let presetCategoriesToken = 0;
// The name the delete gate last answered for.
let deleteGatedName = null;
let presetNoticeTimer = null;
// The preset last asked for by name, while its load is unanswered or after it
// was refused (an empty or broken file, or one another instance deleted): the
// arrows step on from it, not from the name still shown, so a quick second
// click steps twice and a preset that fails to load is stepped past. Once
// refused, it stands only over the name shown then, and only until the page
// next hears of the current preset (a load, a save, an A/B recall, the
// editor's own change seen at a refresh), for the preset may have changed
// and come back to the same name: { name, over }.
let presetAskedFor = null;
let presetAskToken = 0;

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

// Writes a readout's text, only when it changed, into the text node already
// there. Replacing the node (as textContent does) makes WebKit lay out the
// panels around the readout again, even past a box of its own: a few
// milliseconds of a core for every meter answer and every step of a knob.
function writeText(element, text) {
  const node = element.firstChild;
  if (node !== null && node === element.lastChild && node.nodeType === Node.TEXT_NODE) {
    if (node.data !== text)
      node.data = text;
  } else if (element.textContent !== text) {
    element.textContent = text;
  }
}

// Sets an attribute only when its value changes: an unchanged value written
// again still counts as a change of the element for the styles and the
// accessibility tree.
function writeAttribute(element, name, value) {
  if (element.getAttribute(name) !== value)
    element.setAttribute(name, value);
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

// How many whole notches of a wheel an event is (0: none, a touchpad's). The
// web views report notches in pixels too (78 px a notch in WebKitGTK, 100 px
// in WebView2) but give them away by 120 a notch in the legacy wheelDeltaY,
// which a touchpad's continuous deltas are not whole multiples of. A web view
// that falls behind may merge several notches into one event.
function wheelNotches(event) {
  const legacy = event.wheelDeltaY;
  return Number.isInteger(legacy) && legacy % 120 === 0 ? Math.abs(legacy) / 120 : 0;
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
  if (view.dial !== null)
    writeAttribute(view.dial, "aria-valuetext", text);
  if (view.readout !== null)
    writeText(view.readout, text);
}

function bindKnob(juce, id) {
  const state = juce.getSliderState(id);
  sliderState.set(id, state);
  const dial = byId(`knob-${id}`);
  knobViews.set(id, { dial, stem: dial?.querySelector(".knob-stem") ?? null, readout: byId(`val-${id}`) });

  const paint = () => updateKnobVisual(id);
  followState(state, paint);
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
      const notches = event.deltaMode === WheelEvent.DOM_DELTA_PIXEL ? wheelNotches(event) : 0;
      if (notches > 0) {
        // One nudge a notch, as a notch at a time would step, whatever pixels
        // the web view makes of them.
        nudges = Math.min(notches, WHEEL_MAX_NUDGES) * (event.deltaY < 0 ? 1 : -1);
      } else if (event.deltaMode === WheelEvent.DOM_DELTA_PIXEL) {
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
  writeAttribute(onSegment, "aria-pressed", on ? "true" : "false");
  writeAttribute(offSegment, "aria-pressed", on ? "false" : "true");
}

function setCellApplicable(cell, applicable) {
  cell.classList.toggle("knob-cell-inert", !applicable);
  writeAttribute(cell, "aria-disabled", applicable ? "false" : "true");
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
  writeAttribute(grainSizeDial, "aria-disabled", knobLive ? "false" : "true");
  if (linked && grainMeterSource !== "free" && grainMeterMs > 0)
    writeText(grainLinkedReadout, `= ${fmtMs(grainMeterMs)}`);
  grainLinkedReadout.classList.toggle(
    "warn",
    linked && (grainMeterSource === "fallback" || grainMeterSource === "clamped"),
  );
}

// Fed by the grain meter poll with its "grainMs" and "grainSource".
function renderGrainLink(ms, source) {
  grainMeterMs = ms;
  grainMeterSource = source;
  paintGrainReadout();
}

// Fed by the grain meter poll with its "delayMs" and "delaySource": the delay
// the engine plays, shown under the Division select. A delay of 0 (no audio
// yet) keeps the last text.
function renderEffectiveDelay(ms, source) {
  if (effectiveDelayReadout === null || !(ms > 0))
    return;
  writeText(effectiveDelayReadout, `= ${fmtMs(ms)}`);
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
  const depth = sliderState.get("driftDepth");
  if (driftRateCell !== null && depth !== undefined)
    setCellApplicable(driftRateCell, depth.getScaledValue() > 0);
}

function refreshTaperEnabled() {
  if (taperCell !== null && shapeState !== null)
    setCellApplicable(taperCell, shapeState.getChoiceIndex() === 1);
}

// Both rules are wired here, so the Taper rule holds even when the envelope
// display (which also follows the shape) cannot start.
function bindInapplicableCells() {
  driftRateCell = byId("cell-driftRate");
  taperCell = byId("cell-tukeyTaper");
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
// Step 7 (beside the switch): the A/B group. It keeps no copy of the
// snapshots: they live in the processor, and the buttons show every answer.

function paintAbState(answer) {
  if (answer === null || typeof answer !== "object")
    return;
  const onB = answer.active === 1;
  paintSegmentPair(abButtons.a, abButtons.b, onB);
  writeText(abButtons.copy, onB ? "B\u2192A" : "A\u2192B");
}

// Shows the answer of A/B call number `number`, unless a newer one is shown
// already; a recall also moves the current preset name, so it is read again.
async function showAbAnswer(number, raw, refreshName) {
  if (number < abPainted)
    return;
  const answer = parseNativeResult(raw);
  abPainted = number;
  abStale = false;
  paintAbState(answer);
  if (refreshName && presetManager !== null)
    await presetManager.refresh();
}

// One click, one call: a click while a call is out is ignored, so a double
// click can never interleave two recalls or randomise twice.
async function runAbClick(call, refreshName) {
  if (abBusy !== 0)
    return;
  const number = ++abCalls;
  abBusy = number;
  abBusyTimer = setTimeout(giveUpAbCall, AB_ANSWER_LIMIT_MS);
  try {
    await showAbAnswer(number, await call(), refreshName);
  } catch (error) {
    console.warn("A/B call failed:", error);
  } finally {
    if (abBusy === number) {
      clearTimeout(abBusyTimer);
      abBusyTimer = null;
      abBusy = 0;
    }
  }
}

function readAbState(refreshName) {
  const number = ++abCalls;
  abGetState()
    .then((raw) => showAbAnswer(number, raw, refreshName))
    .catch((error) => console.warn("Could not read A/B state:", error));
}

// The answer was lost: free the buttons and ask the processor where it stands
// (the lost call may well have switched the slot and the preset).
function giveUpAbCall() {
  clearTimeout(abBusyTimer);
  abBusyTimer = null;
  abBusy = 0;
  abStale = true;
  readAbState(true);
}

function initAbCompare(juce) {
  const a = byId("ab-a");
  const b = byId("ab-b");
  const copy = byId("ab-copy");
  const random = byId("ab-random");
  if (a === null || b === null || copy === null || random === null) {
    console.error("Missing A/B elements");
    return;
  }
  let select;
  let copyFunction;
  let randomise;
  try {
    abGetState = nativeFunction(juce, "getAbState");
    select = nativeFunction(juce, "abSelect");
    copyFunction = nativeFunction(juce, "abCopy");
    randomise = nativeFunction(juce, "randomise");
  } catch (error) {
    abGetState = null;
    console.warn("A/B not available:", error);
    return;
  }
  abButtons = { a, b, copy };
  readAbState(false);

  a.addEventListener("click", () => runAbClick(() => select(0), true));
  b.addEventListener("click", () => runAbClick(() => select(1), true));
  copy.addEventListener("click", () => runAbClick(() => copyFunction(), false));
  random.addEventListener("click", () => runAbClick(() => randomise(), false));
  // Completions that fell while the view was hidden never come.
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState !== "visible")
      return;
    if (abBusy !== 0)
      giveUpAbCall();
    else if (abStale)
      readAbState(true);
  });
}

// ---------------------------------------------------------------------------
// Step 8: the grain meter poll and everything it feeds: Active and Overlap,
// the level meter, the live grain view, the effective-delay and linked-grain
// readouts and the Freeze segment's waiting state.

// A field of the meter's answer as a number; 0 for anything that is not one.
function meterNumber(value) {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function initGrainMeter(juce) {
  meterActiveEl = byId("meter-active");
  meterOverlapEl = byId("meter-overlap");
  initLevelMeter();
  initGrainView();
  if (meterActiveEl === null || meterOverlapEl === null) {
    console.warn("Grain meter elements not found \u2014 meter disabled");
    return;
  }
  try {
    meterFunction = nativeFunction(juce, "getGrainMeter");
  } catch (error) {
    console.error("getGrainMeter unavailable:", error);
    return;
  }
  meterInterval = setInterval(pollGrainMeter, METER_POLL_MS);
  // Completions that fell while the view was hidden never come: stop waiting.
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible")
      meterPending = 0;
  });
  pollGrainMeter();
}

function stopGrainMeter() {
  meterStopped = true;
  clearInterval(meterInterval);
  meterInterval = null;
}

// One call at a time: a tick that finds a call out is dropped, never queued,
// so a stalled answer cannot come back as a burst of stale values. A call out
// for longer than the limit counts as lost and the tick asks again.
async function pollGrainMeter() {
  if (meterFunction === null || meterStopped)
    return;
  const now = performance.now();
  if (meterPending !== 0 && now - meterPendingSince < METER_ANSWER_LIMIT_MS)
    return;
  const number = ++meterCalls;
  meterPending = number;
  meterPendingSince = now;
  try {
    const raw = await meterFunction();
    if (meterStopped)
      return;
    const answer = parseNativeResult(raw);
    if (answer === null || typeof answer !== "object")
      throw new TypeError(`the meter answered ${JSON.stringify(answer)}`);
    if (number < meterShown) {
      // Older than what is shown: only a clip in it still counts, since the
      // lamp holds any clip since the user last cleared it.
      latchClip(meterNumber(answer.peakOut));
      return;
    }
    meterShown = number;
    showGrainMeterAnswer(answer);
  } catch (error) {
    console.error("getGrainMeter failed, meter stopped:", error);
    stopGrainMeter();
  } finally {
    if (meterPending === number)
      meterPending = 0;
  }
}

function showGrainMeterAnswer(answer) {
  const delayMs = meterNumber(answer.delayMs);
  renderGrainMeter(answer.active, answer.overlap);
  renderEffectiveDelay(delayMs, String(answer.delaySource));
  renderGrainLink(meterNumber(answer.grainMs), String(answer.grainSource));
  renderLevelMeter(meterNumber(answer.peakIn), meterNumber(answer.peakOut));
  ingestGrainView(answer.grains, answer.grainSeq, delayMs);
  const engaged = answer.freezeEngaged === true || answer.freezeEngaged === "true";
  if (engaged !== freezeEngaged) {
    freezeEngaged = engaged;
    if (repaintFreeze !== null)
      repaintFreeze();
  }
}

function renderGrainMeter(active, overlap) {
  writeText(meterActiveEl, String(meterNumber(active)));
  writeText(meterOverlapEl, `${fixed(meterNumber(overlap), 1)}\u00D7`);
}

// Level meter: a bar that rises at once and falls 1.5 dB per poll, a hold
// tick, the input's hairline and a clip lamp that stays lit until clicked.

function linToDb(v) {
  return v > 0 ? 20 * Math.log10(v) : -Infinity;
}

function dbToPct(db) {
  return ((clamp(db, LEVEL_FLOOR_DB, LEVEL_CEIL_DB) - LEVEL_FLOOR_DB) / (LEVEL_CEIL_DB - LEVEL_FLOOR_DB)) * 100;
}

function initLevelMeter() {
  const meter = byId("levelMeter");
  const out = byId("level-out");
  const input = byId("level-in");
  const hold = byId("level-hold");
  const lamp = byId("clip-lamp");
  if (meter === null || out === null || input === null || hold === null || lamp === null) {
    console.warn("Level meter elements not found \u2014 level meter disabled");
    return;
  }
  levelElements = { out, input, hold, lamp, written: {} };
  meter.addEventListener("click", () => lamp.classList.remove("lit"));
  // The track's width follows the texts beside it, so it changes when the
  // faces arrive or the language changes: the box is read again then.
  if (typeof ResizeObserver === "function") {
    new ResizeObserver(() => {
      levelElements.trackBox = null;
      paintLevelMeter();
    }).observe(input.parentElement);
  }
  paintLevelMeter();
}

function writeStyle(element, property, value) {
  const key = `${element.id} ${property}`;
  if (levelElements.written[key] === value)
    return;
  levelElements.written[key] = value;
  element.style[property] = value;
}

// Where the track's inside lies on the page ({left, width} in CSS px), read
// once it has been laid out and again whenever its size changes.
function levelTrackBox() {
  if (!(levelElements.trackBox?.width > 0)) {
    const { left, width } = levelElements.input.getBoundingClientRect();
    levelElements.trackBox = { left, width };
  }
  return levelElements.trackBox;
}

// The clip path that shows the stretch from left to right (CSS px from the
// track's inner left edge), each edge on the device pixel a box's edge there
// would be drawn on.
function trackWindow(left, right) {
  const { left: origin, width } = levelTrackBox();
  const dpr = window.devicePixelRatio || 1;
  const snap = (px) => Math.round((origin + px) * dpr) / dpr - origin;
  return `inset(0 ${width - snap(right)}px 0 ${snap(left)}px)`;
}

// The hairline and the hold tick are drawn across the whole track and shown
// through clip paths, like the bar: moving or resizing a box would lay the
// page out again, and together with a readout's new text in the same frame
// that made the web view repaint most of the sheet.
function paintLevelMeter() {
  const { out, input, hold } = levelElements;
  writeStyle(out, "clipPath", `inset(0 ${100 - dbToPct(levelOutDb)}% 0 0)`);
  const { width } = levelTrackBox();
  if (width > 0) {
    const inputEnd = (dbToPct(levelInDb) / 100) * width;
    writeStyle(input, "clipPath", trackWindow(0, inputEnd));
    // The tick is 2 px wide and centred on its level.
    const holdAt = (dbToPct(levelHoldDb) / 100) * width;
    writeStyle(hold, "clipPath", trackWindow(holdAt - 1, holdAt + 1));
  }
  hold.classList.toggle("off", levelHoldDb <= LEVEL_FLOOR_DB);
}

function latchClip(peakOut) {
  if (levelElements !== null && peakOut > LEVEL_CLIP_LINEAR)
    levelElements.lamp.classList.add("lit");
}

function renderLevelMeter(peakIn, peakOut) {
  if (levelElements === null)
    return;
  const now = performance.now();
  levelOutDb = Math.max(linToDb(peakOut), levelOutDb - LEVEL_FALL_DB, LEVEL_FLOOR_DB);
  levelInDb = Math.max(linToDb(peakIn), levelInDb - LEVEL_FALL_DB, LEVEL_FLOOR_DB);
  // The tick follows the bar up, stays while the bar falls away, and after
  // the hold time drops to where the bar is then.
  if (levelOutDb >= levelHoldDb || now - levelHoldAt > LEVEL_HOLD_MS) {
    levelHoldDb = levelOutDb;
    levelHoldAt = now;
  }
  paintLevelMeter();
  latchClip(peakOut);
}

// The canvases' backing stores follow their layout size and the device pixel
// ratio; assigning a size clears a canvas, so it is assigned only on a change.
// All drawing is in CSS pixels.
function resizeCanvas(canvas, context, fallbackWidth, fallbackHeight) {
  const w = canvas.clientWidth || fallbackWidth;
  const h = canvas.clientHeight || fallbackHeight;
  const dpr = window.devicePixelRatio || 1;
  const width = Math.round(w * dpr);
  const height = Math.round(h * dpr);
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  context.setTransform(dpr, 0, 0, dpr, 0, 0);
  return { w, h };
}

// Live grain view: between two polls the grains move on by arithmetic alone,
// so the view animates at the display's rate from 15 snapshots a second.

function initGrainView() {
  const canvas = byId("grainCanvas");
  if (!(canvas instanceof HTMLCanvasElement)) {
    console.warn("Grain canvas not found \u2014 grain view disabled");
    return;
  }
  const context = canvas.getContext("2d");
  if (context === null)
    return;
  grainCanvas = canvas;
  grainContext = context;
  // Read once: reading them per frame would recompute styles 60 times a second.
  const style = getComputedStyle(document.documentElement);
  const colour = (name, fallback) => style.getPropertyValue(name).trim() || fallback;
  gvColors = {
    reverse: colour("--green-dark", "#3C5C1A"),
    rule: colour("--brown-border", "#8B7355"),
    forward: colour("--brown-frame", "#5C4033"),
  };
  // A view at rest draws no frames: when its box changes size it is sized and
  // drawn again, rather than leaving its old picture stretched into the box.
  if (typeof ResizeObserver === "function") {
    new ResizeObserver(() => {
      gvDrewEmpty = false;
      requestGrainFrame();
    }).observe(canvas);
  }
  requestGrainFrame();
}

function requestGrainFrame() {
  if (grainContext === null || gvFrameRequested)
    return;
  gvFrameRequested = true;
  requestAnimationFrame(drawGrainView);
}

function toGrain(entry) {
  const number = (index) => meterNumber(entry[index]);
  return {
    age: number(0),
    len: Math.max(1, number(1)),
    phase: clamp01(number(2)),
    pan: clamp01(number(3)),
    level: Math.max(0, number(4)),
    fwd: entry[5] === 1,
    peak: Math.max(0, number(6)),
  };
}

function ingestGrainView(grains, seq, delayMs) {
  if (grainContext === null)
    return;
  if (delayMs !== gvDelayMs) {
    // The delay guide moves even when there are no grains to draw.
    gvDrewEmpty = false;
    gvDelayMs = delayMs;
    requestGrainFrame();
  }
  // No consistent snapshot this time: the last one keeps animating.
  if (!Array.isArray(grains))
    return;
  // No audio block since the last snapshot (the host stopped): keeping the old
  // anchor lets the grains play out and vanish instead of replaying 66 ms.
  const sequence = Number(seq);
  if (sequence === gvSeq)
    return;
  gvSeq = sequence;
  gvGrains = grains.filter(Array.isArray).map(toGrain);
  gvAnchorAt = performance.now();
  if (gvGrains.length > 0)
    requestGrainFrame();
}

// Where a grain is dt ms after its snapshot, or null once it has ended. A
// reverse grain's read point ages 2 ms per ms (time passes and it reads
// backwards); a forward grain's keeps pace with the recording.
function gvAdvance(g, dt) {
  const phase = g.phase + dt / g.len;
  if (phase >= 1)
    return null;
  const age = g.fwd ? g.age : g.age + 2 * dt;
  const played = phase * g.len;
  const young = g.fwd ? age + played - g.len : age - played;
  return { grain: g, phase, age, young, old: young + g.len };
}

// The furthest a grain will reach behind now before it ends.
function gvOldestAt(g) {
  return g.fwd ? g.age + g.len : g.age - 2 * g.phase * g.len + 2 * g.len;
}

// The engine's window at a phase, from the fetched curve; a Hann window until
// the first curve has arrived.
function gvWindow(phase) {
  if (gvCurve === null || gvCurve.length < 2)
    return Math.sin(Math.PI * phase) ** 2;
  const n = gvCurve.length;
  const x = clamp01(phase) * (n - 1);
  const i = Math.floor(x);
  if (i >= n - 1)
    return gvCurve[n - 1];
  return gvCurve[i] + (gvCurve[i + 1] - gvCurve[i]) * (x - i);
}

function drawGrainView(now) {
  gvFrameRequested = false;
  if (grainContext === null)
    return;
  const dt = Math.max(0, now - gvAnchorAt);
  const live = [];
  let target = Math.max(GV_MIN_AXIS_MS, 1.5 * gvDelayMs);
  for (const grain of gvGrains) {
    const advanced = gvAdvance(grain, dt);
    if (advanced !== null) {
      live.push(advanced);
      target = Math.max(target, gvOldestAt(grain));
    }
  }
  // A snapshot with no successor runs out and is never renewed.
  if (dt > GV_STALE_MS && live.length === 0)
    gvGrains = [];

  // The axis grows quickly when a longer grain arrives and shrinks slowly.
  target *= GV_AXIS_HEAD;
  if (!(gvAxisMs > 0))
    gvAxisMs = target;
  gvAxisMs += (target - gvAxisMs) * (target > gvAxisMs ? GV_AXIS_GROW : GV_AXIS_SHRINK);
  const axisResting = Math.abs(target - gvAxisMs) < GV_AXIS_REST_MS;
  if (axisResting)
    gvAxisMs = target;

  // An empty frame is not drawn twice; but while the axis still eases after
  // a change of the delay, the delay line moves, and an empty frame drawn
  // once would leave it where the axis was on its way. With no snapshot left
  // and the axis at rest, every further frame would be this one: the loop
  // stops until a snapshot with grains or a new delay comes.
  const guideX = (span) => (gvDelayMs > 0 ? Math.round(GV_PAD + span * clamp01(gvDelayMs / gvAxisMs)) : null);
  if (live.length === 0 && gvDrewEmpty && guideX(gvDrawnSpan) === gvDrawnGuideX) {
    if (gvGrains.length > 0 || !axisResting)
      requestGrainFrame();
    return;
  }
  requestGrainFrame();

  const context = grainContext;
  const backingWidth = grainCanvas.width;
  const backingHeight = grainCanvas.height;
  const { w, h } = resizeCanvas(grainCanvas, context, GV_FALLBACK_WIDTH, GV_FALLBACK_HEIGHT);
  // A new backing store starts empty; the first frame clears it all.
  if (grainCanvas.width !== backingWidth || grainCanvas.height !== backingHeight)
    gvDrawnArea = null;
  const cleared = gvDrawnArea ?? { left: 0, top: 0, right: w, bottom: h };
  context.clearRect(cleared.left, cleared.top, cleared.right - cleared.left, cleared.bottom - cleared.top);
  // Inside the shadow's band, on whole device pixels.
  const dpr = window.devicePixelRatio || 1;
  const inner = {
    left: Math.ceil(GV_SHADOW_BAND.left * dpr) / dpr,
    top: Math.ceil(GV_SHADOW_BAND.top * dpr) / dpr,
    right: Math.floor((w - GV_SHADOW_BAND.right) * dpr) / dpr,
    bottom: Math.floor((h - GV_SHADOW_BAND.bottom) * dpr) / dpr,
  };
  const drawn = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity };
  const drawOn = (left, top, right, bottom) => {
    drawn.left = Math.min(drawn.left, left);
    drawn.top = Math.min(drawn.top, top);
    drawn.right = Math.max(drawn.right, right);
    drawn.bottom = Math.max(drawn.bottom, bottom);
  };
  // Round joins: a straight stroke looks the same, and the canvas then counts
  // half the line's width around it as drawn on instead of the miter limit's
  // five times that, which would reach the canvas's edges.
  context.lineJoin = "round";
  const x0 = GV_PAD;
  const span = w - GV_PAD - x0;
  const yTop = GV_PAD + GV_DOT_R_MAX;
  const yBottom = h - GV_PAD - GV_DOT_R_MAX;
  // Now is the left edge, older further right; left channel at the top.
  const xOf = (ms) => x0 + span * clamp01(ms / gvAxisMs);
  const yOf = (pan) => yTop + (yBottom - yTop) * pan;

  context.globalAlpha = 0.35;
  context.strokeStyle = gvColors.rule;
  context.lineWidth = 1;
  context.setLineDash([2, 3]);
  context.beginPath();
  const middle = Math.round(h / 2) + 0.5;
  context.moveTo(x0, middle);
  context.lineTo(x0 + span, middle);
  drawOn(x0, middle - 0.5, x0 + span, middle + 0.5);
  gvDrawnSpan = span;
  gvDrawnGuideX = guideX(span);
  if (gvDrawnGuideX !== null) {
    // Where every grain is born.
    const x = gvDrawnGuideX + 0.5;
    context.moveTo(x, GV_PAD);
    context.lineTo(x, h - GV_PAD);
    drawOn(x - 0.5, GV_PAD, x + 0.5, h - GV_PAD);
  }
  context.stroke();
  context.setLineDash([]);

  context.globalAlpha = 0.6;
  context.fillStyle = gvColors.rule;
  context.fillRect(x0, GV_PAD, 1.5, h - 2 * GV_PAD);
  drawOn(x0, GV_PAD, x0 + 1.5, h - GV_PAD);

  // Loudness from the source under the grain, its window and its gain, so a
  // loud grain still fades in and out with its window.
  const loudness = live.map(({ grain, phase }) => {
    const amp = grain.peak * gvWindow(phase) * grain.level;
    return amp > 0 ? clamp01((20 * Math.log10(amp) - GV_FLOOR_DB) / (GV_CEIL_DB - GV_FLOOR_DB)) : 0;
  });
  const colourOf = (grain) => (grain.fwd ? gvColors.forward : gvColors.reverse);

  live.forEach(({ grain, young, old }, index) => {
    const left = xOf(young);
    const width = Math.max(1, xOf(old) - left);
    const top = yOf(grain.pan) - GV_BAR_H / 2;
    context.globalAlpha = 0.05 + 0.3 * loudness[index];
    context.fillStyle = colourOf(grain);
    drawOn(left, top, left + width, top + GV_BAR_H);
    if (typeof context.roundRect === "function") {
      context.beginPath();
      context.roundRect(left, top, width, GV_BAR_H, GV_BAR_H / 2);
      context.fill();
    } else {
      context.fillRect(left, top, width, GV_BAR_H);
    }
  });

  live.forEach(({ grain, age }, index) => {
    const t = loudness[index];
    const radius = GV_DOT_R_MIN + (GV_DOT_R_MAX - GV_DOT_R_MIN) * t;
    // The ring's stroke reaches half a pixel beyond the radius, and its
    // antialiasing may shade the next pixel faintly. A dot on the now edge,
    // or one older than the axis, would reach into the shadow's band: it
    // stands whole just inside it instead, as if pinned there.
    const reach = radius + 1;
    const x = clamp(xOf(age), inner.left + reach, inner.right - reach);
    const y = yOf(grain.pan);
    context.beginPath();
    context.arc(x, y, radius, 0, 2 * Math.PI);
    drawOn(x - reach, y - reach, x + reach, y + reach);
    if (t === 0) {
      // A grain reading silence: a ring.
      context.globalAlpha = 0.35;
      context.strokeStyle = colourOf(grain);
      context.lineWidth = 1;
      context.stroke();
    } else {
      context.globalAlpha = 0.15 + 0.85 * t;
      context.fillStyle = colourOf(grain);
      context.fill();
    }
  });

  context.globalAlpha = 1;
  gvDrewEmpty = live.length === 0;
  // Whole device pixels: antialiasing shades the pixels an edge passes
  // through and none beyond, and clearing part of a pixel would leave a trace.
  gvDrawnArea = {
    left: Math.max(inner.left, Math.floor(drawn.left * dpr) / dpr),
    top: Math.max(inner.top, Math.floor(drawn.top * dpr) / dpr),
    right: Math.min(inner.right, Math.ceil(drawn.right * dpr) / dpr),
    bottom: Math.min(inner.bottom, Math.ceil(drawn.bottom * dpr) / dpr),
  };
}

// ---------------------------------------------------------------------------
// Step 9: the envelope display, the window the engine plays, fetched from the
// editor once its parameters have settled.

function initEnvelope(juce) {
  const canvas = byId("envelopeCanvas");
  if (!(canvas instanceof HTMLCanvasElement)) {
    console.warn("Envelope canvas not found \u2014 display disabled");
    return;
  }
  const context = canvas.getContext("2d");
  if (context === null) {
    console.warn("2D context unavailable \u2014 envelope disabled");
    return;
  }
  try {
    envelopeFunction = nativeFunction(juce, "getWindowCurve");
  } catch (error) {
    console.error("getWindowCurve unavailable:", error);
    return;
  }
  envelopeCanvas = canvas;
  envelopeContext = context;
  // Every change, from the page, the host, a preset or randomise. (The Taper
  // cell's rule follows the shape since step 3.)
  for (const id of ["grainTilt", "tukeyTaper"]) {
    const state = sliderState.get(id);
    if (state !== undefined)
      followState(state, scheduleEnvelopeRedraw);
  }
  if (shapeState !== null)
    followState(shapeState, scheduleEnvelopeRedraw);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible" && envelopePending !== 0)
      giveUpEnvelopeFetch();
  });
  fetchEnvelope();
}

// A knob being dragged costs one fetch, 40 ms after it pauses.
function scheduleEnvelopeRedraw() {
  if (envelopeRedrawTimer !== null)
    clearTimeout(envelopeRedrawTimer);
  envelopeRedrawTimer = setTimeout(() => {
    envelopeRedrawTimer = null;
    fetchEnvelope();
  }, ENV_REDRAW_MS);
}

// One fetch at a time. A change that comes while one is out is not dropped:
// the answer on its way may predate it, so the curve is fetched once more
// when that answer arrives.
async function fetchEnvelope() {
  if (envelopeFunction === null)
    return;
  if (envelopePending !== 0) {
    envelopeWanted = true;
    return;
  }
  const number = ++envelopeCalls;
  envelopePending = number;
  envelopeWanted = false;
  envelopeGiveUpTimer = setTimeout(giveUpEnvelopeFetch, ENV_ANSWER_LIMIT_MS);
  try {
    const raw = await envelopeFunction();
    // Given up on: a newer fetch is out or has been drawn.
    if (number !== envelopePending)
      return;
    const curve = parseNativeResult(raw);
    if (Array.isArray(curve) && curve.length >= 2) {
      gvCurve = curve.map(Number);
      drawEnvelope(gvCurve);
    }
  } catch (error) {
    console.error("getWindowCurve failed:", error);
  } finally {
    if (number === envelopePending) {
      clearTimeout(envelopeGiveUpTimer);
      envelopeGiveUpTimer = null;
      envelopePending = 0;
      if (envelopeWanted)
        fetchEnvelope();
    }
  }
}

// The answer was lost: the curve shown may be out of date, so ask again.
function giveUpEnvelopeFetch() {
  clearTimeout(envelopeGiveUpTimer);
  envelopeGiveUpTimer = null;
  envelopePending = 0;
  fetchEnvelope();
}

function drawEnvelope(curve) {
  if (envelopeContext === null || curve.length < 2)
    return;
  const context = envelopeContext;
  const { w, h } = resizeCanvas(envelopeCanvas, context, ENV_FALLBACK_WIDTH, ENV_FALLBACK_HEIGHT);
  context.clearRect(0, 0, w, h);
  const style = getComputedStyle(document.documentElement);
  const ink = style.getPropertyValue("--green-dark").trim() || "#3C5C1A";
  const rule = style.getPropertyValue("--brown-border").trim() || "#8B7355";
  const x0 = ENV_PAD;
  const x1 = w - ENV_PAD;
  const y0 = h - ENV_PAD;
  const y1 = ENV_PAD;
  const span = x1 - x0;

  context.strokeStyle = rule;
  context.lineWidth = 1;
  context.globalAlpha = 0.45;
  context.setLineDash([2, 3]);
  const middle = Math.round(x0 + span / 2) + 0.5;
  context.beginPath();
  context.moveTo(middle, y1);
  context.lineTo(middle, y0);
  context.stroke();
  context.setLineDash([]);
  context.globalAlpha = 0.5;
  context.beginPath();
  context.moveTo(x0, y0 + 0.5);
  context.lineTo(x1, y0 + 0.5);
  context.stroke();

  const n = curve.length;
  const xAt = (i) => x0 + (span * i) / (n - 1);
  const yAt = (i) => y0 + (y1 - y0) * clamp01(curve[i]);
  context.globalAlpha = 0.16;
  context.fillStyle = ink;
  context.beginPath();
  context.moveTo(x0, y0);
  for (let i = 0; i < n; ++i)
    context.lineTo(xAt(i), yAt(i));
  context.lineTo(x1, y0);
  context.closePath();
  context.fill();

  context.globalAlpha = 1;
  context.strokeStyle = ink;
  context.lineWidth = ENV_LINE_W;
  context.lineJoin = "round";
  context.beginPath();
  for (let i = 0; i < n; ++i) {
    if (i === 0)
      context.moveTo(xAt(i), yAt(i));
    else
      context.lineTo(xAt(i), yAt(i));
  }
  context.stroke();
}

// ---------------------------------------------------------------------------
// Step 10: the preset bar. The PresetManager (preset-manager.js) keeps the
// current name and the list and binds Delete; this page groups the list by
// category for the dropdown and the previous and next buttons, confirms a
// delete with a second click, gates Delete and runs the two dialogs.

async function initPresetBar(juce) {
  try {
    const { PresetManager } = await import("./preset-manager.js");
    presetNameEl = byId("preset-name");
    presetDropdownEl = byId("preset-dropdown");
    deleteButtonEl = byId("preset-delete");
    try {
      presetCategoriesFunction = nativeFunction(juce, "getPresetCategories");
    } catch {
      // Every refresh then logs that the list is flat.
      presetCategoriesFunction = null;
    }
    presetManager = new PresetManager({
      displayElement: presetNameEl,
      deleteButton: deleteButtonEl,
      onConfirmDelete: confirmDeleteInline,
      getNativeFunction: juce.getNativeFunction,
      onPresetChanged: () => {
        endPresetRefusal();
        clearPresetNotice();
        updateDeleteAvailability();
      },
      onPresetListUpdated: onPresetListUpdated,
    });
    // Nothing is listed yet: Delete waits for the first refresh.
    updateDeleteAvailability();
    // The page runs the dialogs itself, to hear a refused save or load.
    byId("preset-save")?.addEventListener("click", () => saveThroughDialog());
    byId("preset-load")?.addEventListener("click", () => loadThroughDialog());

    await presetManager.initialize();
    await refreshPresetCategories();

    byId("preset-prev").addEventListener("click", () => stepPreset(-1));
    byId("preset-next").addEventListener("click", () => stepPreset(1));
    presetNameEl.addEventListener("click", (event) => {
      event.stopPropagation();
      if (isPresetDropdownOpen())
        hidePresetDropdown(false);
      else
        showPresetDropdown();
    });
    presetNameEl.addEventListener("keydown", (event) => {
      if (isRepeatedPress(event)) {
        event.preventDefault();
        return;
      }
      if (event.key === "Enter" || event.key === " " || event.key === "ArrowDown") {
        event.preventDefault();
        showPresetDropdown();
      } else if (event.key === "Escape" && isPresetDropdownOpen()) {
        // An empty list has no option to hold the focus and hear the key.
        event.preventDefault();
        hidePresetDropdown(true);
      }
    });
    presetDropdownEl.addEventListener("keydown", onPresetDropdownKey);
    // Enter clicks a button at every keydown, repeats included: with the
    // repeats' default refused, a held Enter confirms nothing.
    deleteButtonEl.addEventListener("keydown", (event) => {
      if (isRepeatedPress(event))
        event.preventDefault();
    });
    // On the press, in the capture phase, as the settings popover: a knob's
    // pointer handling cancels the mouse events that follow its press.
    document.addEventListener(
      "pointerdown",
      (event) => {
        if (!isPresetDropdownOpen())
          return;
        const target = event.target;
        if (target instanceof Node && (presetDropdownEl.contains(target) || presetNameEl.contains(target)))
          return;
        hidePresetDropdown(false);
        dropFocusFromDropdown();
      },
      true,
    );
  } catch (error) {
    console.error("[preset-bar] init failed:", error);
  }
}

function onPresetListUpdated() {
  // The manager has just written the name: a notice on show gives way to it.
  endPresetRefusal();
  clearPresetNotice();
  updateDeleteAvailability();
  refreshPresetCategories().then((applied) => {
    if (applied && isPresetDropdownOpen())
      renderPresetDropdown();
  });
}

// The category a name is listed under: only the map's own entries count, so
// a preset named "constructor" or "toString" is a user preset.
function categoryOf(name, categories) {
  const category = Object.hasOwn(categories, name) ? categories[name] : "";
  return typeof category === "string" && category !== "" ? category : USER_CATEGORY;
}

// Groups the manager's list by the editor's categories. Answers true when it
// did; false when a newer refresh's call has been made meanwhile (its answer
// groups the newer list).
async function refreshPresetCategories() {
  if (presetManager === null)
    return false;
  const token = ++presetCategoriesToken;
  let order = [];
  let categories = {};
  try {
    if (presetCategoriesFunction === null)
      throw new Error("native function getPresetCategories is not available");
    const answer = await presetCategoriesFunction();
    if (Array.isArray(answer?.order))
      order = answer.order.map(String);
    if (answer?.categories !== null && typeof answer?.categories === "object")
      categories = answer.categories;
  } catch (error) {
    console.warn("[preset-bar] categories unavailable, flat list:", error);
    order = [USER_CATEGORY];
    categories = {};
  }
  if (token !== presetCategoriesToken)
    return false;

  const list = presetManager.getPresetList();
  const groups = [];
  const grouped = new Set();
  for (const category of order) {
    if (grouped.has(category))
      continue;
    grouped.add(category);
    const names = list.filter((name) => categoryOf(name, categories) === category);
    if (names.length > 0)
      groups.push({ category, names });
  }
  const others = list.filter((name) => !grouped.has(categoryOf(name, categories)));
  if (others.length > 0)
    groups.push({ category: OTHER_CATEGORY, names: others });
  presetGroups = groups;
  presetWalkOrder = groups.flatMap((group) => group.names);
  return true;
}

async function loadPresetByName(name) {
  const token = ++presetAskToken;
  presetAskedFor = { name, over: null };
  const loaded = await presetManager.loadPreset(name);
  if (token === presetAskToken)
    presetAskedFor = loaded === true ? null : { name, over: presetManager.getCurrentPreset() };
  // Refused, the name shown stays and says so for a few seconds, as a
  // refused dialog load does.
  if (loaded !== true)
    showPresetNotice("ui.notLoaded");
}

// The current preset as the editor has just told it: a refusal heard before
// no longer says where the arrows stand. A load still unanswered keeps its
// ask, so quick clicks go on stepping from it.
function endPresetRefusal() {
  if (presetAskedFor !== null && presetAskedFor.over !== null)
    presetAskedFor = null;
}

// The preset the arrows step from: the one last asked for, while it is
// unanswered or refused over the name still shown; else the name shown.
function presetToStepFrom() {
  const shown = presetManager.getCurrentPreset();
  const asked = presetAskedFor;
  if (asked !== null && (asked.over === null || asked.over === shown) && presetWalkOrder.includes(asked.name))
    return asked.name;
  return shown;
}

// Previous and next walk the list as the dropdown shows it, wrapping at both
// ends; from a name outside it, next enters at the first and previous at the last.
async function stepPreset(delta) {
  if (presetManager === null || presetWalkOrder.length === 0)
    return;
  const count = presetWalkOrder.length;
  const index = presetWalkOrder.indexOf(presetToStepFrom());
  const base = index >= 0 ? index : delta > 0 ? -1 : 0;
  await loadPresetByName(presetWalkOrder[(base + delta + count) % count]);
}

function isPresetDropdownOpen() {
  return presetDropdownEl !== null && !presetDropdownEl.hidden;
}

function presetOptions() {
  return [...presetDropdownEl.querySelectorAll(".preset-option")];
}

// Scrolls the list so the option shows whole, clear of its group's heading,
// which sticks to the top of the list.
function scrollOptionIntoView(option) {
  const list = presetDropdownEl;
  const heading = option.parentElement?.querySelector(".preset-group-heading");
  const top = option.offsetTop - (heading?.offsetHeight ?? 0);
  const bottom = option.offsetTop + option.offsetHeight;
  if (top < list.scrollTop)
    list.scrollTop = top;
  else if (bottom > list.scrollTop + list.clientHeight)
    list.scrollTop = bottom - list.clientHeight;
}

function showPresetDropdown() {
  if (presetDropdownEl === null)
    return;
  renderPresetDropdown();
  presetDropdownEl.hidden = false;
  presetNameEl?.setAttribute("aria-expanded", "true");
  // The current preset in the middle of the list, with the focus, so the
  // arrow keys work at once. An empty list has nothing to focus.
  const options = presetOptions();
  const target = options.find((option) => option.classList.contains("active")) ?? options[0];
  if (target === undefined)
    return;
  presetDropdownEl.scrollTop = target.offsetTop - (presetDropdownEl.clientHeight - target.offsetHeight) / 2;
  target.focus({ preventScroll: true });
}

function hidePresetDropdown(refocus) {
  if (!isPresetDropdownOpen())
    return;
  presetDropdownEl.hidden = true;
  presetNameEl?.setAttribute("aria-expanded", "false");
  if (refocus)
    presetNameEl?.focus({ preventScroll: true });
}

// A hidden option must not keep the focus: Space or Enter would load it.
function dropFocusFromDropdown() {
  const focused = document.activeElement;
  if (focused instanceof HTMLElement && presetDropdownEl.contains(focused))
    focused.blur();
}

function makePresetOption(name, active) {
  const option = document.createElement("div");
  option.className = active ? "preset-option active" : "preset-option";
  option.setAttribute("role", "option");
  option.setAttribute("aria-selected", active ? "true" : "false");
  option.tabIndex = -1;
  // A file name from disk: text only, never markup.
  option.textContent = name;
  option.addEventListener("click", (event) => {
    // Chosen with the keyboard, the focus goes back to the name; chosen with
    // the mouse, no control keeps it (a habitual Space would reopen the list).
    const fromKeyboard = event.detail === 0;
    hidePresetDropdown(fromKeyboard);
    if (!fromKeyboard)
      dropFocusFromDropdown();
    loadPresetByName(name);
  });
  return option;
}

function renderPresetDropdown() {
  if (presetDropdownEl === null || presetManager === null)
    return;
  const current = presetManager.getCurrentPreset();
  const groups = presetGroups.map(({ category, names }, index) => {
    const group = document.createElement("div");
    group.className = "preset-group";
    group.setAttribute("role", "group");
    const heading = document.createElement("div");
    heading.className = "preset-group-heading";
    heading.id = `preset-group-${index}`;
    const key = PRESET_CATEGORY_LABELERS.get(category);
    if (key !== undefined)
      setLabel(heading, key);
    else
      heading.textContent = category;
    group.setAttribute("aria-labelledby", heading.id);
    group.append(heading, ...names.map((name) => makePresetOption(name, name === current)));
    return group;
  });
  presetDropdownEl.replaceChildren(...groups);
}

// Enter or Space repeated by a key held down: not a press of its own. Each
// repeat (some 25 a second) would otherwise confirm Delete, or open the list
// from the name and choose the preset it opens on, loading it again over the
// user's edits. Held arrows keep walking the list.
function isRepeatedPress(event) {
  return event.repeat && (event.key === "Enter" || event.key === " ");
}

function onPresetDropdownKey(event) {
  const options = presetOptions();
  const index = options.indexOf(document.activeElement);
  const focusAt = (position) => {
    if (options.length === 0)
      return;
    const option = options[clamp(position, 0, options.length - 1)];
    option.focus({ preventScroll: true });
    scrollOptionIntoView(option);
  };
  switch (event.key) {
    case "ArrowDown":
      event.preventDefault();
      focusAt(index + 1);
      break;
    case "ArrowUp":
      event.preventDefault();
      focusAt(index - 1);
      break;
    case "Home":
      event.preventDefault();
      focusAt(0);
      break;
    case "End":
      event.preventDefault();
      focusAt(options.length - 1);
      break;
    case "Enter":
    case " ":
      event.preventDefault();
      if (index >= 0 && !isRepeatedPress(event))
        options[index].click();
      break;
    case "Escape":
      event.preventDefault();
      hidePresetDropdown(true);
      break;
    case "Tab":
      hidePresetDropdown(false);
      break;
    default:
      break;
  }
}

// The delete confirmation: the first click arms the button on the preset it
// shows, a second click on the same preset within 3 s deletes it, once
// "Confirm?" has shown for a moment; a click sooner changes nothing. While a
// notice covers the name, the preset Delete would act on (the one still heard,
// not the one refused) is out of sight: a click only shows its name again, so
// the two that delete are made on a name the user has seen.
function confirmDeleteInline(name) {
  if (deleteButtonEl === null)
    return false;
  if (isPresetNoticeShown()) {
    clearPresetNotice();
    return false;
  }
  if (deleteButtonEl.dataset.armed === "1" && deleteArmedName === name) {
    if (performance.now() - deleteArmedAt < DELETE_CONFIRM_AFTER_MS)
      return false;
    disarmDelete(deleteButtonEl);
    return true;
  }
  armDelete(deleteButtonEl, name);
  return false;
}

function armDelete(button, name) {
  deleteArmedName = name;
  deleteArmedAt = performance.now();
  button.dataset.armed = "1";
  setLabel(button, "ui.confirm");
  if (deleteArmTimer !== null)
    clearTimeout(deleteArmTimer);
  deleteArmTimer = setTimeout(() => disarmDelete(button), DELETE_ARM_MS);
}

function disarmDelete(button) {
  if (deleteArmTimer !== null)
    clearTimeout(deleteArmTimer);
  deleteArmTimer = null;
  deleteArmedName = null;
  button.dataset.armed = "0";
  setLabel(button, "label.delete");
}

function setDeleteEnabled(enabled) {
  if (!enabled && deleteButtonEl.dataset.armed === "1")
    disarmDelete(deleteButtonEl);
  deleteButtonEl.disabled = !enabled;
  deleteButtonEl.setAttribute("aria-disabled", enabled ? "false" : "true");
}

// The name of the listed user preset whose own file the editor holds as its
// current preset, or null when it holds none or cannot say.
async function askListedCurrent() {
  try {
    if (presetCategoriesFunction === null)
      throw new Error("native function getPresetCategories is not available");
    const answer = await presetCategoriesFunction();
    const name = answer?.listedCurrent;
    return typeof name === "string" && name !== "" ? name : null;
  } catch (error) {
    console.warn("[preset-bar] cannot tell whether the current preset is a listed one:", error);
    return null;
  }
}

// Delete is offered only for a listed user preset's own file: not for the
// placeholder "Default", a factory preset, or a file from elsewhere that
// shares a user preset's name. The editor keeps which it is, through A/B
// recall and a reopened editor; the page asks it after every load, save,
// refresh and delete.
async function updateDeleteAvailability() {
  if (deleteButtonEl === null || presetManager === null)
    return;
  const token = ++deleteGateToken;
  const name = presetManager.getCurrentPreset();
  // An armed Delete belongs to the preset it was armed on.
  if (deleteButtonEl.dataset.armed === "1" && deleteArmedName !== name)
    disarmDelete(deleteButtonEl);
  if (!presetManager.getPresetList().includes(name)) {
    setDeleteEnabled(false);
    return;
  }
  // A new name waits disabled for its answer; the same name keeps its state.
  if (deleteGatedName !== name)
    setDeleteEnabled(false);
  const [factory, listedCurrent] = await Promise.all([presetManager.isFactoryPreset(name), askListedCurrent()]);
  if (token !== deleteGateToken)
    return;
  deleteGatedName = name;
  setDeleteEnabled(factory !== true && listedCurrent === name);
}

// A refused or failed save or load shows for a few seconds in the name box,
// in the page's language; a cancel (no name) says nothing.
function showPresetNotice(key) {
  if (presetNameEl === null)
    return;
  // A Delete armed on the name the notice now covers must not fire unseen.
  if (deleteButtonEl !== null && deleteButtonEl.dataset.armed === "1")
    disarmDelete(deleteButtonEl);
  if (presetNoticeTimer !== null)
    clearTimeout(presetNoticeTimer);
  presetNameEl.classList.add("notice");
  setLabel(presetNameEl, key);
  presetNoticeTimer = setTimeout(clearPresetNotice, PRESET_NOTICE_MS);
}

function isPresetNoticeShown() {
  return presetNameEl !== null && presetNameEl.classList.contains("notice");
}

function clearPresetNotice() {
  if (presetNoticeTimer !== null)
    clearTimeout(presetNoticeTimer);
  presetNoticeTimer = null;
  if (presetNameEl === null || !presetNameEl.classList.contains("notice"))
    return;
  presetNameEl.classList.remove("notice");
  for (const attribute of ["data-i18n", "data-i18n-vars", "data-label"])
    presetNameEl.removeAttribute(attribute);
  if (presetManager !== null)
    presetManager.showCurrentPreset();
}

// A refused save or load says so; a success is the manager's to show, and
// Delete follows what the editor says of the file saved or loaded.
async function saveThroughDialog() {
  if (presetManager === null)
    return;
  const result = await presetManager.saveWithDialog();
  if (!result.success && result.name !== "")
    showPresetNotice("ui.notSaved");
}

async function loadThroughDialog() {
  if (presetManager === null)
    return;
  const result = await presetManager.loadFromFile();
  if (!result.success && result.name !== "")
    showPresetNotice("ui.notLoaded");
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
// Space (meant for the host's transport) or Enter cannot click it again: no
// second randomise, no confirming a first Delete click. The preset name, a
// button of its own kind, follows the same rule.
// Clicks made with the keyboard (detail 0) keep the focus, so Tab, then Space
// or Enter, still work. Capture phase: before the button's own handlers, which
// may move the focus on purpose.
function dropMouseFocusFromButton(event) {
  if (event.detail === 0 || !(event.target instanceof Element))
    return;
  const button = event.target.closest("button, [role='button']");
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
  // 7. The hover-help switch (after the translations: it relabels itself)
  //    and the A/B group.
  guarded(initTipsToggle, "tips toggle init failed:");
  guarded(() => initAbCompare(Juce), "A/B init failed:");
  // 8. The grain meter with its readouts, level meter and grain view.
  guarded(() => initGrainMeter(Juce), "grain meter init failed:");
  // 9. The envelope display (follows the knobs of step 1 and the shape of step 2).
  guarded(() => initEnvelope(Juce), "envelope init failed:");
  // 10. The preset bar, not awaited.
  initPresetBar(Juce);
}

window.__setLanguage = applyI18n;
window.__setLabel = setLabel;
window.__reapplyI18n = () => applyI18n(uiLanguage);

init();
