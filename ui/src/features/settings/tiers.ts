// The transcription tiers and what the screen says about the local backend.
import type { TranscriptStatusResponse } from "../../lib/commands";
import type { TranscriptTier } from "../../lib/preferences";

export const TIERS: { value: TranscriptTier; label: string; detail: string }[] = [
  { value: "off", label: "Off", detail: "Zorvin only — no transcription (default)." },
  { value: "local", label: "Local", detail: "Whisper / MLX on this Mac when installed. Offline index only." },
  { value: "api", label: "API", detail: "Your API key stays on this Mac — not wired yet." },
];

export interface BackendTexts {
  statusLine: string;
  bannerTitle: string;
  bannerDetail: string;
}

export function backendTexts(status: TranscriptStatusResponse): BackendTexts {
  const note = status.resolution_note ?? undefined;
  switch (status.resolution_blocker) {
    case "override_unusable":
      return {
        statusLine: "Not resolved — backend override set but unusable (see note below)",
        bannerTitle: "Local tier selected — backend override unusable",
        bannerDetail: `Fix or unset QUILLMOOR_ZORVIN_WHISPER (${note ?? "override unusable"}), or switch tier to Off. Zorvin never invents transcripts.`,
      };
    case "found_not_runnable":
      return {
        statusLine: "Found but not runnable (failed --help/--version probe; see note below)",
        bannerTitle: "Local tier selected — backend found but not runnable",
        bannerDetail: `Reinstall the backend (${note ?? "failed runnability probe"}), or switch tier to Off. Zorvin never invents transcripts.`,
      };
    default:
      return {
        statusLine: "Not found (checked PATH + standard install dirs)",
        bannerTitle: "Local tier selected — no whisper backend found",
        bannerDetail:
          "Install one for T1 — brew install whisper-cpp, or pipx install mlx-whisper / openai-whisper — or switch tier to Off. Zorvin never invents transcripts.",
      };
  }
}
