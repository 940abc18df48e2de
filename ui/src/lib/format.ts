// Text helpers shared by every screen.

export function describeError(value: unknown): string {
  if (value instanceof Error && value.message) return value.message;
  if (typeof value === "string") return value;
  try {
    const text = JSON.stringify(value);
    if (typeof text === "string") return text;
  } catch {
    // falls through to the fixed text
  }
  return "Unknown error";
}

/** `count` and the word for it: `one` for exactly one, else `many` (`one` + "s" unless given). */
export function counted(count: number, one: string, many = `${one}s`): string {
  return `${count} ${count === 1 ? one : many}`;
}

const BYTE_UNITS = ["B", "KiB", "MiB", "GiB", "TiB", "PiB"];

export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || !(n > 0)) return "0 B";
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const digits = value >= 100 || unit === 0 ? 0 : 1;
  return `${value.toFixed(digits)} ${BYTE_UNITS[unit]}`;
}

// Written with the same binary unit names as every other screen.
const SHORT_UNITS = ["B", "KiB", "MiB", "GiB", "TiB"];

export function formatBytesShort(n: number): string {
  if (!(n > 0)) return "0 B";
  const unit = Math.min(Math.floor(Math.log(n) / Math.log(1024)), SHORT_UNITS.length - 1);
  const value = n / Math.pow(1024, unit);
  const text = value >= 100 || unit === 0 ? String(Math.round(value)) : value.toFixed(1);
  return `${text} ${SHORT_UNITS[unit]}`;
}

export function formatClock(ms: number): string {
  if (!Number.isFinite(ms) || ms < 0) return "0:00";
  const seconds = Math.floor(ms / 1000);
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

// Home folders live under /Users on macOS and /home on Linux.
const HOME_PREFIX = /^\/(?:Users|home)\/[^/]+/;

export function abbreviateHome(path: string): string {
  return path.replace(HOME_PREFIX, "~");
}
