// The transcript card on Findings: search the transcripts under the scanned
// folder, export the hits' media as an editing bin through the save dialog, and
// transcribe a file, offered only with the local tier and a backend the shell
// found.
import { useEffect, useState } from "react";
import { SectionCard } from "../../components/Cards";
import { StatusBanner } from "../../components/StatusBanner";
import { isDesktopShell } from "../../lib/bridge";
import {
  exportEditBin,
  runTranscript,
  searchTranscripts,
  transcriptStatus,
  type TranscriptSearchHit,
  type TranscriptStatusResponse,
} from "../../lib/commands";
import { counted, describeError, formatClock } from "../../lib/format";
import { readTier } from "../../lib/preferences";
import { binClips, binFileName, binName } from "./binExport";

const MEDIA_EXTENSIONS = ["mp4", "mov", "mkv", "m4v", "webm", "mp3", "wav", "m4a", "aac"];

interface Outcome {
  message: string | null;
  error: string | null;
}
const NO_OUTCOME: Outcome = { message: null, error: null };

function HitList({ hits }: { hits: TranscriptSearchHit[] }) {
  return (
    <ul className="hit-list" aria-label="Transcript search results" tabIndex={0}>
      {hits.map((hit, i) => (
        <li key={i}>
          <div className="mono hit-path" title={hit.media_path}>
            {hit.media_path}
          </div>
          <div>
            <span className="mono">
              {formatClock(hit.start_ms)}
              {hit.end_ms > hit.start_ms && `–${formatClock(hit.end_ms)}`}
            </span>{" "}
            {hit.snippet}
          </div>
        </li>
      ))}
    </ul>
  );
}

export function TranscriptSearchCard({ targetRoot }: { targetRoot?: string; dbPath?: string }) {
  const desktop = isDesktopShell();
  const [tier] = useState(readTier);
  const [status, setStatus] = useState<TranscriptStatusResponse | null>(null);
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<TranscriptSearchHit[]>([]);
  const [searching, setSearching] = useState(false);
  const [searchError, setSearchError] = useState<string | null>(null);
  const [searched, setSearched] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [bin, setBin] = useState<Outcome>(NO_OUTCOME);
  const [transcribing, setTranscribing] = useState(false);
  const [transcript, setTranscript] = useState<Outcome>(NO_OUTCOME);

  useEffect(() => {
    if (!desktop) return;
    let live = true;
    transcriptStatus()
      .then((answer) => live && setStatus(answer))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [desktop]);

  const offered = desktop && tier === "local" && status?.local_backend_found === true;
  const canSearch = desktop && !!targetRoot && !searching;

  const search = async () => {
    const trimmed = query.trim();
    if (trimmed === "" || !targetRoot || !desktop || searching) return;
    setSearching(true);
    setSearchError(null);
    setSearched(false);
    setHits([]);
    setBin(NO_OUTCOME);
    try {
      const answer = await searchTranscripts({ root: targetRoot, query: trimmed, max_hits: 50 });
      setHits(answer.hits);
      setSearched(true);
    } catch (failure) {
      setSearchError(describeError(failure));
    } finally {
      setSearching(false);
    }
  };

  const exportBin = async () => {
    if (hits.length === 0 || exporting || !desktop) return;
    setExporting(true);
    setBin(NO_OUTCOME);
    try {
      const dialog = await import("../../services/dialog");
      const out = await dialog.save({
        title: "Export edit bin (FCP7 XML)",
        defaultPath: binFileName(query),
        filters: [{ name: "FCP7 XML (xmeml)", extensions: ["xml"] }],
      });
      if (!out) return;
      const answer = await exportEditBin({ bin_name: binName(query), clips: binClips(hits), out_path: out });
      setBin({ message: `${counted(answer.clip_count, "clip")} → ${answer.written}`, error: null });
    } catch (failure) {
      setBin({ message: null, error: describeError(failure) });
    } finally {
      setExporting(false);
    }
  };

  const transcribe = async () => {
    if (!offered || transcribing) return;
    setTranscribing(true);
    setTranscript(NO_OUTCOME);
    try {
      const dialog = await import("../../services/dialog");
      const file = await dialog.open({
        title: "Choose a media file to transcribe",
        filters: [{ name: "Media", extensions: MEDIA_EXTENSIONS }],
      });
      if (!file) return;
      const answer = await runTranscript({ file_path: file });
      setTranscript({ message: `Wrote ${answer.written} · ${counted(answer.segments, "segment")}`, error: null });
    } catch (failure) {
      setTranscript({ message: null, error: describeError(failure) });
    } finally {
      setTranscribing(false);
    }
  };

  const aside =
    offered || transcribing ? (
      <button type="button" className="button-surface" disabled={transcribing} onClick={transcribe}>
        {transcribing ? "Transcribing…" : "Transcribe…"}
      </button>
    ) : undefined;

  return (
    <SectionCard
      title="Search transcripts"
      description="Find words in .transcript.json sidecars under this archive. Indexes only — not masters."
      tone="neutral"
      aside={aside}
    >
      <div className="field-row">
        <label htmlFor="transcript-query">Query</label>
        <input
          id="transcript-query"
          aria-label="Transcript search query"
          placeholder="spoken phrase"
          value={query}
          disabled={!canSearch}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void search();
          }}
        />
        <button type="button" className="button-surface" disabled={!canSearch || query.trim() === ""} onClick={search}>
          {searching ? "Searching…" : "Search"}
        </button>
      </div>
      {!targetRoot && <p className="muted">Scan an archive first so search knows which root to walk.</p>}
      {searchError !== null && <StatusBanner tone="warning" title="Transcript search failed" detail={searchError} />}
      {transcript.error !== null && <StatusBanner tone="warning" title="Transcribe failed" detail={transcript.error} />}
      {transcript.message !== null && <StatusBanner tone="success" title="Transcript written" detail={transcript.message} />}
      {searched && hits.length === 0 && searchError === null && <p>No transcript hits for that query.</p>}
      {bin.error !== null && <StatusBanner tone="warning" title="Edit bin export failed" detail={bin.error} />}
      {bin.message !== null && <StatusBanner tone="success" title="Edit bin written" detail={bin.message} />}
      {hits.length > 0 && (
        <>
          <div className="button-row">
            <span>{counted(hits.length, "hit")}</span>
            <button type="button" className="button-surface" disabled={exporting || !desktop} onClick={exportBin}>
              {exporting ? "Exporting…" : "Export edit bin (FCP7 XML)"}
            </button>
          </div>
          <HitList hits={hits} />
        </>
      )}
    </SectionCard>
  );
}
