// The editor's native side as the page meets it, for the page bench: the
// `window.__JUCE__` object that JUCE's front-end library talks to, answering
// relay events and native-function calls as the editor does, from the fixture
// that the plug-in's own code wrote (TavrelPageFixture), and recording every
// event the page sends.
//
// bench.mjs injects this file before any script of the page, wrapped as
//   installNativeDouble(fixture, options)
// so that nothing here leaks into the page but `window.__JUCE__` and
// `window.__bench` (the tests' handle, driven from bench.mjs).
//
// Fidelity notes, each a trap the page would meet in the editor:
// - Answers and relay events arrive as later tasks, one per task, in order,
//   after the code that caused them has finished (the editor answers across a
//   process boundary). They go through a MessageChannel, which the fake clock
//   does not fake, so they flow while the clock stands still.
// - Numbers reach the page as JUCE's JSON writer prints them (15 decimals).
// - A parameter stores values as JUCE's parameters do, in single precision,
//   snapped to its grid; a page edit that changes nothing brings no echo.
// - The editor's own state (language, A/B slots, preset names and stepping,
//   and whether the current preset is the listed user preset's own file)
//   follows the plug-in's rules; bench.test.mjs walks it against the answers
//   the plug-in's code gave for the same walk (the fixture's "journey").
// - An event the editor would ignore (a slider value that is not a number, a
//   toggle value that is not a boolean, an unknown event type) is ignored and
//   recorded under `refused`; a call to a function the editor does not have is
//   never answered.
function installNativeDouble(fixture, options) {
  "use strict";

  const MessagePipe = window.MessageChannel;
  const toJson = JSON.stringify;

  const float = Math.fround;
  const floatMin = 1.1754943508222875e-38;
  const floatEpsilon = 1.1920928955078125e-7;

  // ---------------------------------------------------------------------------
  // Delivery: one queued task per message, in order.
  const queue = [];
  const pipe = new MessagePipe();
  pipe.port1.onmessage = () => queue.shift()();

  function later(task) {
    queue.push(task);
    pipe.port2.postMessage(null);
  }

  // JUCE's writer prints a double with 15 decimals (15 significant digits in
  // exponent form far from 1) and writes non-finite numbers as null.
  function asJuceWritesIt(value) {
    if (typeof value === "number") {
      if (!Number.isFinite(value)) return null;
      if (Number.isInteger(value) && Math.abs(value) <= 2147483647) return value;
      const size = Math.abs(value);
      return Number(size >= 1e6 || size <= 1e-5 ? value.toExponential(15) : value.toFixed(15));
    }
    if (Array.isArray(value)) return value.map(asJuceWritesIt);
    if (value !== null && typeof value === "object") {
      const copy = {};
      for (const key of Object.keys(value)) copy[key] = asJuceWritesIt(value[key]);
      return copy;
    }
    return value;
  }

  function emit(eventId, payload) {
    const text = toJson(asJuceWritesIt(payload));
    later(() => {
      const backend = window.__JUCE__ && window.__JUCE__.backend;
      if (backend) backend.emitByBackend(eventId, text);
    });
  }

  // ---------------------------------------------------------------------------
  // Parameters, as JUCE's ranges and parameters compute in single precision.
  function limit(low, high, value) {
    return value < low ? low : high < value ? high : value;
  }

  function approximatelyEqual(a, b) {
    if (!Number.isFinite(a) || !Number.isFinite(b)) return a === b;
    const difference = float(Math.abs(float(a - b)));
    return difference <= floatMin || difference <= float(floatEpsilon * Math.max(Math.abs(a), Math.abs(b)));
  }

  // Half-way cases go to the even neighbour, as JUCE's roundToInt does.
  function roundToInt(value) {
    const rounded = Math.round(value);
    return rounded - value === 0.5 && rounded % 2 !== 0 ? rounded - 1 : rounded;
  }

  function makeRange({ start, end, skew, interval }) {
    start = float(start);
    end = float(end);
    skew = float(skew);
    interval = float(interval);
    return {
      to0to1(value) {
        const proportion = limit(0, 1, float(float(value - start) / float(end - start)));
        return skew === 1 ? proportion : float(Math.pow(proportion, skew));
      },
      from0to1(proportion) {
        proportion = limit(0, 1, proportion);
        if (skew !== 1 && proportion > 0) proportion = float(Math.exp(float(float(Math.log(proportion)) / skew)));
        return float(start + float(float(end - start) * proportion));
      },
      snap(value) {
        if (interval > 0)
          value = float(start + float(interval * Math.floor(float(float(float(value - start) / interval) + 0.5))));
        return value <= start || end <= start ? start : value >= end ? end : value;
      },
    };
  }

  // A choice parameter's range maps 0..1 onto the indices, rounding.
  function makeChoiceRange(count) {
    const end = float(count - 1);
    return {
      to0to1: (value) => limit(0, 1, float(value / end)),
      from0to1: (proportion) => limit(0, end, float(limit(0, 1, proportion) * end)),
      snap: (value) => roundToInt(limit(0, end, value)),
    };
  }

  class Parameter {
    constructor(id, description) {
      this.id = id;
      this.kind = description.kind;
      this.properties = description.properties;
      this.index = description.properties.parameterIndex;
      if (description.symmetricSkew) throw new Error(`${id}: symmetric skew is not modelled`);
      this.range =
        this.kind === "slider"
          ? makeRange(description.properties)
          : this.kind === "comboBox"
            ? makeChoiceRange(description.properties.choices.length)
            : makeRange({ start: 0, end: 1, skew: 1, interval: 1 });
      this.setValue(description.defaultNormalised);
    }

    // RangedAudioParameter::convertTo0to1 and convertFrom0to1.
    to0to1(value) {
      return this.range.to0to1(this.range.snap(float(value)));
    }
    from0to1(normalised) {
      return this.range.snap(this.range.from0to1(limit(0, 1, float(normalised))));
    }

    // A float or choice parameter keeps its plain value; a bool its normalised one.
    getValue() {
      return this.kind === "toggle" ? this.value : this.to0to1(this.value);
    }
    setValue(normalised) {
      this.value = this.kind === "toggle" ? float(normalised) : this.from0to1(normalised);
    }

    // What the attachment hands its relay after a change to `normalised`.
    relayValue(normalised) {
      const plain = this.from0to1(normalised);
      if (this.kind === "slider") return plain;
      if (this.kind === "comboBox") return this.to0to1(plain);
      return plain >= 0.5;
    }

    // What the tests read: plain value, choice index or on/off.
    reading() {
      if (this.kind === "toggle") return this.value >= 0.5;
      return this.value;
    }
  }

  const relayPrefix = { slider: "__juce__slider", comboBox: "__juce__comboBox", toggle: "__juce__toggle" };
  const missingRelays = new Set(options.missingRelays || []);
  const parameters = new Map();
  const relaysByEventId = new Map();
  for (const [id, description] of Object.entries(fixture.parameters)) {
    const parameter = new Parameter(id, description);
    parameters.set(id, parameter);
    // The slider relay remembers the last value it carried either way.
    parameter.relay = { value: parameter.relayValue(parameter.getValue()) };
    if (!missingRelays.has(id)) relaysByEventId.set(relayPrefix[parameter.kind] + id, parameter);
  }
  const parametersInOrder = [...parameters.values()].sort((a, b) => a.index - b.index);

  function sendToRelay(parameter, payload) {
    if (!missingRelays.has(parameter.id)) emit(relayPrefix[parameter.kind] + parameter.id, payload);
  }

  // setValueNotifyingHost: the parameter stores the value and its attachment
  // pushes the result to the page, whatever the change's source.
  function setValueNotifyingHost(parameter, normalised) {
    parameter.setValue(normalised);
    const value = parameter.relayValue(normalised);
    if (parameter.kind === "slider") parameter.relay.value = value;
    sendToRelay(parameter, { eventType: "valueChanged", value });
  }

  function sendInitialUpdate(parameter) {
    sendToRelay(parameter, { eventType: "propertiesChanged", ...parameter.properties });
    const normalised = parameter.getValue();
    const value = parameter.relayValue(normalised);
    if (parameter.kind === "slider") parameter.relay.value = value;
    sendToRelay(parameter, { eventType: "valueChanged", value });
  }

  // The attachment's side of an edit: only a change of the stored value counts.
  function setFromPage(parameter, normalised) {
    if (!approximatelyEqual(parameter.getValue(), normalised)) setValueNotifyingHost(parameter, normalised);
  }

  function handleRelayEvent(parameter, event) {
    const type = event !== null && typeof event === "object" ? event.eventType : undefined;
    if (type === "requestInitialUpdate") {
      sendInitialUpdate(parameter);
      return true;
    }
    if (parameter.kind === "slider") {
      if (type === "sliderDragStarted" || type === "sliderDragEnded") return true;
      if (type === "valueChanged" && typeof event.value === "number") {
        const value = float(event.value);
        const previous = parameter.relay.value;
        parameter.relay.value = value;
        if (!approximatelyEqual(previous, value)) setFromPage(parameter, parameter.to0to1(value));
        return true;
      }
    } else if (parameter.kind === "comboBox") {
      if (type === "valueChanged" && typeof event.value === "number") {
        setFromPage(parameter, parameter.to0to1(parameter.from0to1(event.value)));
        return true;
      }
    } else if (type === "valueChanged" && typeof event.value === "boolean") {
      setFromPage(parameter, parameter.to0to1(event.value ? 1 : 0));
      return true;
    }
    return false;
  }

  // ---------------------------------------------------------------------------
  // The editor's own state behind the native functions.
  const answers = fixture.answers;
  const copy = (value) => (value === undefined ? undefined : JSON.parse(toJson(value)));
  const dialogFunctions = new Set(["savePresetWithDialog", "loadPresetFromFile"]);
  const noDialogResult = () => ({ success: false, name: "" });

  function languageFrom(code) {
    return code === "fr" || code === "zh-Hans" ? code : "en";
  }

  const factoryCategories = new Map(
    Object.entries(answers.getPresetCategories.categories).filter(([, category]) => category !== "User"),
  );
  const state = {
    uiLanguage: languageFrom(options.uiLanguage === undefined ? answers.getUiLanguage : options.uiLanguage),
    ab: copy(answers.getAbState),
    abSlots: [null, null],
    currentPreset: options.currentPreset === undefined ? answers.getCurrentPreset : options.currentPreset,
    currentListed: false,
    currentPresetIndex: -1,
    presets: [...answers.getPresetList, ...(options.userPresets || [])],
    random: 0x2545f491,
  };

  // Listed presets whose file the editor fails to read (empty, broken, or
  // deleted by another instance since the list was read).
  const unloadablePresets = new Set(options.unloadablePresets || []);
  const stringArgument = (params) => (params.length > 0 && typeof params[0] === "string" ? params[0] : undefined);
  const sanitise = (name) => name.replace(/[/\\:]/g, "_");
  const isFactory = (name) => factoryCategories.has(sanitise(name));
  // Unless told otherwise, a user preset the editor starts on was loaded by name.
  state.currentListed =
    options.currentPresetListed === undefined
      ? state.presets.includes(state.currentPreset) && !isFactory(state.currentPreset)
      : options.currentPresetListed === true;
  const byNameIgnoringCase = (a, b) => {
    const [upperA, upperB] = [a.toUpperCase(), b.toUpperCase()];
    return upperA < upperB ? -1 : upperA > upperB ? 1 : 0;
  };

  // The slot number as the editor reads it: an integer, or a number cut toward zero.
  function slotArgument(params) {
    const first = params[0];
    if (typeof first !== "number" || !Number.isFinite(first) || Math.abs(first) >= 2147483647) return -1;
    return Math.trunc(first) | 0; // and -0.5 selects slot 0, not "-0"
  }

  function takeSnapshot() {
    const values = new Map(parametersInOrder.map((parameter) => [parameter.id, parameter.getValue()]));
    return { values, presetName: state.currentPreset, presetListed: state.currentListed };
  }

  function recallSnapshot(snapshot) {
    for (const parameter of parametersInOrder) setValueNotifyingHost(parameter, snapshot.values.get(parameter.id));
    state.currentPreset = snapshot.presetName;
    state.currentListed = snapshot.presetListed;
  }

  const abAnswer = () => ({
    active: state.ab.active,
    filledA: state.abSlots[0] !== null,
    filledB: state.abSlots[1] !== null,
  });

  // Randomise draws from a fixed generator, so that a test sees the same
  // values every run.
  function nextRandom() {
    let x = state.random;
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    state.random = x >>> 0;
    return state.random / 4294967296;
  }

  function stepThroughPresets(step) {
    const list = [...state.presets].sort(byNameIgnoringCase);
    if (list.length === 0) return state.currentPreset;
    let index = list.indexOf(state.currentPreset);
    if (index >= 0) state.currentPresetIndex = index;
    else index = state.currentPresetIndex;
    if (index < 0) return list[0];
    index = Math.min(index, list.length - 1);
    return list[(index + step + list.length) % list.length];
  }

  const defaultHandlers = {
    getParameterDefaults: () => copy(answers.getParameterDefaults),
    getGrainMeter: () => copy(answers.getGrainMeter),
    getWindowCurve: () => copy(answers.getWindowCurve),
    getUiLanguage: () => state.uiLanguage,
    setUiLanguage: (params) => {
      if (params.length > 0) state.uiLanguage = languageFrom(params[0]);
      return state.uiLanguage;
    },
    getAbState: abAnswer,
    abSelect: (params) => {
      const slot = slotArgument(params);
      if ((slot !== 0 && slot !== 1) || slot === state.ab.active) return abAnswer();
      state.abSlots[state.ab.active] = takeSnapshot();
      if (state.abSlots[slot] === null) state.abSlots[slot] = state.abSlots[state.ab.active];
      else recallSnapshot(state.abSlots[slot]);
      state.ab.active = slot;
      return abAnswer();
    },
    abCopy: () => {
      state.abSlots[1 - state.ab.active] = takeSnapshot();
      return abAnswer();
    },
    randomise: () => {
      state.abSlots[1 - state.ab.active] = takeSnapshot();
      for (const id of fixture.randomisedParameterIds) {
        const parameter = parameters.get(id);
        if (parameter === undefined) continue;
        const normalised =
          parameter.kind === "comboBox"
            ? parameter.to0to1(Math.floor(nextRandom() * parameter.properties.choices.length))
            : float(nextRandom());
        setValueNotifyingHost(parameter, normalised);
      }
      return abAnswer();
    },
    savePreset: (params) => {
      const name = stringArgument(params);
      if (!name || isFactory(name)) return false;
      const saved = sanitise(name);
      if (!state.presets.includes(saved)) state.presets.push(saved);
      state.currentPreset = saved;
      state.currentListed = true;
      return true;
    },
    loadPreset: (params) => {
      const name = stringArgument(params);
      if (!name || !state.presets.includes(sanitise(name)) || unloadablePresets.has(sanitise(name))) return false;
      state.currentPreset = sanitise(name);
      state.currentListed = !isFactory(name);
      return true;
    },
    getPresetList: () => [...state.presets].sort(byNameIgnoringCase),
    getCurrentPreset: () => state.currentPreset,
    selectNextPreset: () => stepThroughPresets(1),
    selectPreviousPreset: () => stepThroughPresets(-1),
    deletePreset: (params) => {
      const name = stringArgument(params);
      if (!name || isFactory(name)) return false;
      const index = state.presets.indexOf(sanitise(name));
      if (index < 0) return false;
      state.presets.splice(index, 1);
      if (state.currentPreset === sanitise(name)) {
        state.currentPreset = "Default";
        state.currentListed = false;
      }
      return true;
    },
    isFactoryPreset: (params) => {
      const name = stringArgument(params);
      return name !== undefined && isFactory(name);
    },
    getPresetCategories: () => {
      const categories = {};
      for (const name of [...state.presets].sort(byNameIgnoringCase))
        categories[name] = factoryCategories.has(name) ? factoryCategories.get(name) : "User";
      return {
        order: [...answers.getPresetCategories.order],
        categories,
        listedCurrent: state.currentListed ? state.currentPreset : "",
      };
    },
    savePresetWithDialog: noDialogResult,
    loadPresetFromFile: noDialogResult,
  };

  // ---------------------------------------------------------------------------
  // Native functions: per-test replacements, held calls, the record of calls.
  const missingFunctions = new Set(options.missingFunctions || []);
  const functionNames = fixture.nativeFunctions.filter((name) => !missingFunctions.has(name));
  const replacements = new Map();
  const pending = new Map(); // name -> [{ resultId, params }]
  const calls = new Map(); // name -> [params]

  // A replacement is { kind: "value", value }, { kind: "hold" } or { kind: "function", source }.
  function replaceHandler(name, replacement) {
    if (replacement === null) replacements.delete(name);
    else if (replacement.kind === "function")
      replacements.set(name, { kind: "function", run: (0, eval)(`(${replacement.source})`) });
    else replacements.set(name, replacement);
  }
  for (const [name, replacement] of Object.entries(options.natives || {})) replaceHandler(name, replacement);

  // A dialog that was chosen makes its file's name current, as the editor's
  // save and load both do, and says whether that file is the listed preset's.
  function complete(name, resultId, result) {
    if (dialogFunctions.has(name) && result && result.success === true && typeof result.name === "string") {
      state.currentPreset = result.name;
      state.currentListed = result.listed === true;
    }
    emit("__juce__complete", { promiseId: resultId, result });
  }

  const dialogPending = () => [...dialogFunctions].some((name) => (pending.get(name) || []).length > 0);

  function invoke({ name, params, resultId }) {
    if (!calls.has(name)) calls.set(name, []);
    calls.get(name).push(copy(params));
    if (!functionNames.includes(name)) return; // the editor has no such function: no answer, ever

    // Only one file dialog is open at a time; another request fails at once.
    if (dialogFunctions.has(name) && dialogPending()) return complete(name, resultId, noDialogResult());

    const replacement = replacements.get(name);
    if (replacement && replacement.kind === "hold") {
      if (!pending.has(name)) pending.set(name, []);
      pending.get(name).push({ resultId, params: copy(params) });
      return;
    }
    let result;
    try {
      if (!replacement) result = defaultHandlers[name](params);
      else if (replacement.kind === "value") result = copy(replacement.value);
      else result = replacement.run(copy(params));
    } catch (error) {
      console.error(`native double: ${name} failed: ${error && error.message}`);
      return;
    }
    complete(name, resultId, result);
  }

  // ---------------------------------------------------------------------------
  // The page's side: what JUCE's check_native_interop.js finds and extends.
  const sent = [];
  const refused = [];

  function receive(json) {
    const message = JSON.parse(json);
    sent.push(copy(message));
    const { eventId, payload } = message;
    if (eventId === "__juce__invoke") return invoke(payload);
    const parameter = relaysByEventId.get(eventId);
    if (parameter === undefined || !handleRelayEvent(parameter, payload)) refused.push(copy(message));
  }

  const listFor = (kind) => fixture[kind].filter((id) => !missingRelays.has(id));
  window.__JUCE__ = {
    initialisationData: {
      __juce__platform: ["linux"],
      // JUCE keeps the functions in a map, so the page gets their names sorted.
      __juce__functions: [...functionNames].sort(),
      __juce__sliders: listFor("sliders"),
      __juce__comboBoxes: listFor("comboBoxes"),
      __juce__toggles: listFor("toggles"),
      __juce__registeredGlobalEventIds: [],
    },
    postMessage: receive,
  };

  // ---------------------------------------------------------------------------
  // The tests' handle (bench.mjs calls these through page.evaluate).
  function parameterNamed(id) {
    const parameter = parameters.get(id);
    if (parameter === undefined) throw new Error(`no parameter ${id}`);
    return parameter;
  }

  Object.defineProperty(window, "__bench", {
    enumerable: false,
    value: Object.freeze({
      sent: () => copy(sent),
      refused: () => copy(refused),
      calls: (name) => copy(calls.get(name) || []),
      pending: (name) => (pending.get(name) || []).length,
      clear() {
        sent.length = 0;
        refused.length = 0;
        calls.clear();
      },
      replaceHandler,
      release(name, result, which) {
        const waiting = pending.get(name) || [];
        if (which < 0 || which >= waiting.length) throw new Error(`${name} has no pending call ${which}`);
        const [call] = waiting.splice(which, 1);
        complete(name, call.resultId, result);
      },
      // As a host automating the parameter: plain value, choice index or on/off.
      setParameter(id, value) {
        const parameter = parameterNamed(id);
        const normalised = parameter.kind === "toggle" ? (value ? 1 : 0) : parameter.to0to1(value);
        setValueNotifyingHost(parameter, normalised);
      },
      // Printed as the editor would send it, so it compares with what the page holds.
      parameter: (id) => asJuceWritesIt(parameterNamed(id).reading()),
      // Resolves once every answer and event queued so far, and whatever they
      // caused in turn, has been delivered.
      settle: () =>
        new Promise((resolve) => {
          const check = () => (queue.length === 0 ? resolve() : later(check));
          later(check);
        }),
    }),
  });
}
