// The preset bar's module. The page loads it on demand, once its controls
// exist; until the preset bar is built it has nothing to bind.
export function createPresetBar() {
  return null;
}
