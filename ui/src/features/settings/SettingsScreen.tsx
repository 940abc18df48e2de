// Settings: the transcription tier, stored at once under the tier key, and
// what the shell found of the local backend (one status call per visit).
import { useEffect, useState } from "react";
import { SectionCard } from "../../components/Cards";
import { StatusBanner } from "../../components/StatusBanner";
import { isDesktopShell } from "../../lib/bridge";
import { transcriptStatus, type TranscriptStatusResponse } from "../../lib/commands";
import { describeError } from "../../lib/format";
import { readTier, writeTier, type TranscriptTier } from "../../lib/preferences";
import { backendTexts, TIERS } from "./tiers";

function BackendBox({ status }: { status: TranscriptStatusResponse }) {
  const texts = backendTexts(status);
  const statusLine = status.local_backend_found ? `Found: ${status.local_backend ?? "unknown"}` : texts.statusLine;
  return (
    <div className="inset-box">
      <h3>Local backend</h3>
      <p>{statusLine}</p>
      {status.local_backend_path && (
        <p className="mono">
          {status.local_backend_path}
          {status.local_backend_source && ` · via ${status.local_backend_source.replace(/_/g, " ")}`}
        </p>
      )}
      {status.resolution_note && <p className="warning-text">{status.resolution_note}</p>}
      <p>
        API wired: {status.api_wired ? "yes" : "no"} · default tier: {status.default_tier}
      </p>
      {status.note && <p className="muted">{status.note}</p>}
    </div>
  );
}

export function SettingsScreen() {
  const [tier, setTier] = useState<TranscriptTier>(readTier);
  const [status, setStatus] = useState<TranscriptStatusResponse | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);

  useEffect(() => {
    setTier(readTier());
    if (!isDesktopShell()) return;
    let live = true;
    setChecking(true);
    setError(null);
    transcriptStatus()
      .then((answer) => live && setStatus(answer))
      .catch((failure: unknown) => live && setError(describeError(failure)))
      .finally(() => live && setChecking(false));
    return () => {
      live = false;
    };
  }, []);

  const pick = (value: TranscriptTier) => {
    setTier(value);
    writeTier(value);
  };

  const warn = tier === "local" && status !== null && !status.local_backend_found;
  const banner = status ? backendTexts(status) : null;

  return (
    <div className="screen-body">
      <SectionCard title="Transcription" description="Optional indexes for search — never required to sort." tone="neutral">
        <fieldset className="tier-group">
          <legend className="visually-hidden">Transcription tier</legend>
          {TIERS.map((option) => (
            <label key={option.value} className={`tier-option${tier === option.value ? " active" : ""}`}>
              <input
                type="radio"
                name="transcript-tier"
                value={option.value}
                checked={tier === option.value}
                onChange={() => pick(option.value)}
              />
              <span>
                <strong>{option.label}</strong>
                <span className="muted"> {option.detail}</span>
              </span>
            </label>
          ))}
        </fieldset>
        {checking && (
          <StatusBanner
            tone="info"
            title="Checking local transcript backend…"
            detail="Looking for whisper-cli, whisper, or mlx_whisper on PATH and in standard install dirs."
          />
        )}
        {error !== null && <StatusBanner tone="warning" title="Could not detect transcript backend" detail={error} />}
        {status && <BackendBox status={status} />}
        {warn && banner && <StatusBanner tone="warning" title={banner.bannerTitle} detail={banner.bannerDetail} />}
        <p className="muted">Transcripts are indexes, not evidence of truth. Default is Off.</p>
      </SectionCard>
    </div>
  );
}
