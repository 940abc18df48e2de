// The page's only persistent state: three keys in the web view's local storage.

export type AppMode = "cleanse" | "structure";
export type TranscriptTier = "off" | "local" | "api";

export const MODE_KEY = "quillmoor-zorvin.settings.mode";
export const TOUR_KEY = "quillmoor-zorvin.settings.firstRunTourDismissed";
export const TIER_KEY = "quillmoor-zorvin.transcript.tier";

const MODES: readonly string[] = ["cleanse", "structure"];
const TIERS: readonly string[] = ["off", "local", "api"];

/** The storage, or null where there is none or touching it throws. */
export function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function read(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // a failing write leaves the default in force for this page
  }
}

/** The stored mode; a missing or unknown value is replaced by "cleanse" in storage. */
export function readMode(): AppMode {
  if (!storage()) return "cleanse";
  const stored = read(MODE_KEY);
  if (stored !== null && MODES.includes(stored)) return stored as AppMode;
  write(MODE_KEY, "cleanse");
  return "cleanse";
}

export function writeMode(mode: AppMode): void {
  if (MODES.includes(mode)) write(MODE_KEY, mode);
}

export function readTourDismissed(): boolean {
  return read(TOUR_KEY) === "1";
}

export function writeTourDismissed(): void {
  write(TOUR_KEY, "1");
}

function asTier(value: unknown): TranscriptTier {
  return typeof value === "string" && TIERS.includes(value) ? (value as TranscriptTier) : "off";
}

export function readTier(): TranscriptTier {
  const raw = read(TIER_KEY);
  if (raw === null) return "off";
  if (!raw.startsWith('"') && !raw.startsWith("{")) return asTier(raw);
  try {
    const parsed: unknown = JSON.parse(raw);
    if (parsed !== null && typeof parsed === "object" && "tier" in parsed) {
      return asTier((parsed as { tier: unknown }).tier);
    }
    return asTier(parsed);
  } catch {
    return "off";
  }
}

export function writeTier(tier: TranscriptTier): void {
  write(TIER_KEY, tier);
}
