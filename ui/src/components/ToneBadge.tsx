import type { Tone } from "./tone";

export function ToneBadge({ text, tone = "neutral" }: { text: string; tone?: Tone }) {
  return <span className={`tone-badge tone-${tone}`}>{text}</span>;
}
