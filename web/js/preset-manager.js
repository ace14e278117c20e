// The preset bar's module: binds the preset name display and the Save, Load
// and Delete buttons to the editor's preset functions. The page loads it on
// demand once its controls exist; everything the bar shows comes from the
// editor, and the module keeps only copies of the current name and the list.
//
// Every native answer is used as it arrives (no JSON parsing: the editor
// answers plain values). Every failure is caught, logged and turned into a
// plain result (false, or a dialog result with success false), so a broken
// call never takes the rest of the page with it.

// The bridge object usually exists before this module runs (JUCE's library
// creates it on load); the wait only matters when the module is used alone.
const BRIDGE_LOOKS = 100;
const BRIDGE_LOOK_INTERVAL_MS = 50;

const DEFAULT_PRESET_NAME = "Default";
const LOADED_PRESET_NAME = "Loaded Preset";

// Handle field → native function name.
const NATIVE_FUNCTIONS = {
  savePresetFn: "savePreset",
  savePresetWithDialogFn: "savePresetWithDialog",
  loadPresetFn: "loadPreset",
  loadPresetFromFileFn: "loadPresetFromFile",
  getPresetListFn: "getPresetList",
  getCurrentPresetFn: "getCurrentPreset",
  selectNextPresetFn: "selectNextPreset",
  selectPreviousPresetFn: "selectPreviousPreset",
  deletePresetFn: "deletePreset",
  isFactoryPresetFn: "isFactoryPreset",
};

// What the dialog functions answer when the call itself failed: the same shape
// as the editor's cancel, so the page stays silent about it as about a cancel.
function failedDialogResult() {
  return { success: false, name: "" };
}

function isDialogResult(answer) {
  return answer !== null && typeof answer === "object"
    && typeof answer.success === "boolean" && typeof answer.name === "string";
}

export class PresetManager {
  constructor(options = {}) {
    this.displayElement = options.displayElement ?? null;
    this.prevButton = options.prevButton ?? null;
    this.nextButton = options.nextButton ?? null;
    this.saveButton = options.saveButton ?? null;
    this.loadButton = options.loadButton ?? null;
    this.deleteButton = options.deleteButton ?? null;
    this.menuButton = options.menuButton ?? null;
    this.onConfirmDelete = options.onConfirmDelete ?? null;
    this.getNativeFunction = options.getNativeFunction ?? null;
    this.onPresetChanged = options.onPresetChanged ?? (() => {});
    this.onPresetListUpdated = options.onPresetListUpdated ?? (() => {});

    this.currentPreset = DEFAULT_PRESET_NAME;
    this.presetList = [];
    this.isInitialized = false;
    for (const field of Object.keys(NATIVE_FUNCTIONS))
      this[field] = null;

    // A second initialize() while the first still waits for the bridge would
    // bind every button twice (one click, two dialogs).
    this.isInitializing = false;
    // Numbers the refreshes, so an older refresh whose answers arrive late
    // never overwrites what a newer one wrote.
    this.refreshSequence = 0;
    // Counts the names written by loads and saves: a refresh that asked for
    // the current name before such a write carries the older name.
    this.nameWrites = 0;
  }

  async initialize() {
    if (this.isInitialized || this.isInitializing)
      return;
    this.isInitializing = true;
    try {
      await this._waitForNative();

      if (typeof this.getNativeFunction !== "function") {
        console.error("[PresetManager] getNativeFunction not provided - native functions unavailable");
        return;
      }
      for (const [field, name] of Object.entries(NATIVE_FUNCTIONS))
        this[field] = this.getNativeFunction(name);

      this.bindButton(this.prevButton, () => this.selectPrevious());
      this.bindButton(this.nextButton, () => this.selectNext());
      this.bindButton(this.saveButton, () => this.saveWithDialog());
      this.bindButton(this.loadButton, () => this.loadFromFile());
      this.bindButton(this.deleteButton, () => this.promptDelete());

      await this.refresh();
      this.isInitialized = true;
    } finally {
      this.isInitializing = false;
    }
  }

  // Resolves as soon as the bridge object exists, looking at once and then
  // every 50 ms; after 100 failed looks it logs and resolves anyway, so the
  // bar is bound even if the calls will fail (each then logs its own failure).
  _waitForNative() {
    return new Promise(resolve => {
      let failedLooks = 0;
      const look = () => {
        if (window.__JUCE__ && window.__JUCE__.backend) {
          resolve();
          return;
        }
        failedLooks += 1;
        if (failedLooks >= BRIDGE_LOOKS) {
          const seconds = BRIDGE_LOOKS * BRIDGE_LOOK_INTERVAL_MS / 1000;
          console.error(`[PresetManager] JUCE backend unavailable after ${seconds}s — preset UI may be non-functional`);
          resolve();
          return;
        }
        setTimeout(look, BRIDGE_LOOK_INTERVAL_MS);
      };
      look();
    });
  }

  bindButton(button, action) {
    if (button)
      button.addEventListener("click", () => { action(); });
  }

  // Preset names are file names from disk: text only, never markup.
  showCurrentPreset() {
    if (this.displayElement)
      this.displayElement.textContent = this.currentPreset;
  }

  // The current name as a load or save reports it.
  writeCurrentPreset(name) {
    this.nameWrites += 1;
    this.currentPreset = name;
    this.showCurrentPreset();
  }

  async refresh() {
    const sequence = ++this.refreshSequence;
    try {
      const current = await this.getCurrentPresetFn();
      const nameWritesAtAnswer = this.nameWrites;
      const list = await this.getPresetListFn();

      // A newer refresh is under way: its answers are the newer state.
      if (sequence !== this.refreshSequence)
        return;

      // A load or save answered between our two calls: the editor handled our
      // question before it, so the name it answered is already out of date.
      if (nameWritesAtAnswer === this.nameWrites)
        this.currentPreset = (typeof current === "string" && current !== "") ? current : DEFAULT_PRESET_NAME;
      this.presetList = Array.isArray(list) ? [...list] : [];
      this.showCurrentPreset();
      this.onPresetListUpdated(this.getPresetList());
    } catch (error) {
      console.error("[PresetManager] Refresh failed:", error);
    }
  }

  async loadPreset(name) {
    try {
      const loaded = await this.loadPresetFn(name);
      if (loaded === true) {
        this.writeCurrentPreset(name);
        this.onPresetChanged(name);
      }
      return loaded;
    } catch (error) {
      console.error("[PresetManager] Load failed:", error);
      return false;
    }
  }

  // Answers the editor's dialog result as it came: {success, name, listed}, where
  // success false with an empty name is a cancel (or a second dialog refused)
  // and success false with a name is a refused or failed save. Only a call
  // that failed (or an answer of another shape) gives {success: false, name: ""}.
  async saveWithDialog() {
    try {
      const result = await this.savePresetWithDialogFn();
      if (!isDialogResult(result))
        return failedDialogResult();
      if (result.success) {
        this.writeCurrentPreset(result.name);
        await this.refresh();
        this.onPresetChanged(this.currentPreset);
      }
      return result;
    } catch (error) {
      console.error("[PresetManager] saveWithDialog failed:", error);
      return failedDialogResult();
    }
  }

  // Same answers as saveWithDialog.
  async loadFromFile() {
    try {
      const result = await this.loadPresetFromFileFn();
      if (!isDialogResult(result))
        return failedDialogResult();
      if (result.success) {
        this.writeCurrentPreset(result.name !== "" ? result.name : LOADED_PRESET_NAME);
        await this.refresh();
        this.onPresetChanged(this.currentPreset);
      }
      return result;
    } catch (error) {
      console.error("[PresetManager] loadFromFile failed:", error);
      return failedDialogResult();
    }
  }

  async promptDelete() {
    // The name asked about is the one deleted, even if the current preset
    // changes while the question is open.
    const name = this.currentPreset;
    const message = `Delete preset "${name}"?`;
    let confirmed;
    if (this.onConfirmDelete) {
      try {
        confirmed = await this.onConfirmDelete(name, message);
      } catch (error) {
        console.error("[PresetManager] onConfirmDelete failed:", error);
        return;
      }
    } else if (typeof window.confirm === "function") {
      try {
        confirmed = window.confirm(message);
      } catch {
        console.warn("[PresetManager] window.confirm unavailable in this WebView; delete aborted. Supply options.onConfirmDelete for a reliable dialog.");
        return;
      }
    } else {
      console.warn("[PresetManager] No confirmation mechanism available; delete aborted. Supply options.onConfirmDelete.");
      return;
    }
    // Deleting is not undoable: only an explicit yes deletes.
    if (confirmed === true)
      await this.deletePreset(name);
  }

  async deletePreset(name) {
    try {
      // A failed factory question stops the delete rather than risk it.
      if (await this.isFactoryPresetFn(name) === true) {
        console.warn("[PresetManager] Cannot delete factory presets");
        return false;
      }
      const deleted = await this.deletePresetFn(name);
      if (deleted === true)
        await this.refresh();
      return deleted;
    } catch (error) {
      console.error("[PresetManager] Delete failed:", error);
      return false;
    }
  }

  async isFactoryPreset(name) {
    try {
      return await this.isFactoryPresetFn(name);
    } catch (error) {
      console.error("[PresetManager] isFactoryPreset failed:", error);
      return false;
    }
  }

  async savePreset(name) {
    const trimmed = typeof name === "string" ? name.trim() : "";
    if (trimmed === "") {
      console.warn("[PresetManager] Empty preset name");
      return false;
    }
    try {
      const saved = await this.savePresetFn(trimmed);
      if (saved === true) {
        this.writeCurrentPreset(trimmed);
        await this.refresh();
        this.onPresetChanged(this.currentPreset);
      }
      return saved;
    } catch (error) {
      console.error("[PresetManager] Save failed:", error);
      return false;
    }
  }

  async selectNext() {
    return this.selectBy(this.selectNextPresetFn, "[PresetManager] selectNext failed:");
  }

  async selectPrevious() {
    return this.selectBy(this.selectPreviousPresetFn, "[PresetManager] selectPrevious failed:");
  }

  // The editor names the neighbour without loading it; the load is ours.
  async selectBy(nameFunction, failureMessage) {
    let name;
    try {
      name = await nameFunction();
    } catch (error) {
      console.error(failureMessage, error);
      return false;
    }
    if (typeof name !== "string" || name === "")
      return false;
    return (await this.loadPreset(name)) === true;
  }

  getCurrentPreset() {
    return this.currentPreset;
  }

  getPresetList() {
    return [...this.presetList];
  }
}

function makeButton(className, face, accessibleName) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = className;
  button.textContent = face;
  button.setAttribute("aria-label", accessibleName);
  return button;
}

// Builds a stand-alone preset bar inside the element with that id and binds a
// PresetManager to it (options given by the caller override the elements).
// Returns the manager, whose initialize() has started; null without the element.
export function createPresetBar(containerId, options = {}) {
  const container = document.getElementById(containerId);
  if (!container) {
    console.error(`[PresetManager] Container not found: ${containerId}`);
    return null;
  }

  const bar = document.createElement("div");
  bar.style.display = "flex";
  bar.style.alignItems = "center";
  bar.style.gap = "8px";

  const prevButton = makeButton("preset-prev", "<", "Previous preset");
  const displayElement = document.createElement("span");
  displayElement.className = "preset-name";
  displayElement.textContent = DEFAULT_PRESET_NAME;
  displayElement.style.minWidth = "120px";
  displayElement.style.textAlign = "center";
  const nextButton = makeButton("preset-next", ">", "Next preset");
  const loadButton = makeButton("preset-load", "Load", "Load preset from file");
  const saveButton = makeButton("preset-save", "Save", "Save preset");

  bar.append(prevButton, displayElement, nextButton, loadButton, saveButton);
  container.replaceChildren(bar);

  const manager = new PresetManager({
    displayElement, prevButton, nextButton, loadButton, saveButton, ...options,
  });
  manager.initialize();
  return manager;
}

window.FenwardePresetManager = PresetManager;
window.createPresetBar = createPresetBar;
