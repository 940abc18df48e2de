// Answering many findings at once: by folder (quarantine the copies under it,
// keep the others) or every finding of one kind as its card suggests. Nothing
// is stored until the preview's figures were shown and the user applies them.
import { useEffect, useRef, useState } from "react";
import { SectionCard } from "../../components/Cards";
import { StatusBanner } from "../../components/StatusBanner";
import {
  previewBulkDecision,
  recordBulkDecision,
  type BulkDecisionRequest,
  type BulkDecisionResponse,
  type ReviewFinding,
  type ReviewFindingKind,
} from "../../lib/commands";
import { counted, describeError, formatBytes } from "../../lib/format";

export type BulkMode = { by: "folder"; folder: string } | { by: "kind"; kind: ReviewFindingKind };

/** The folder of the finding's first copy that is not the keeper: where a user's backup copies usually sit. */
export function copyFolder(finding: ReviewFinding): string {
  const copy = finding.member_paths.find((p) => p !== finding.canonical_path) ?? finding.member_paths[0] ?? "";
  const cut = copy.lastIndexOf("/");
  return cut > 0 ? copy.slice(0, cut) : "/";
}

function previewText(preview: BulkDecisionResponse): string {
  return `${preview.findings} findings · ${preview.files} files · ${formatBytes(preview.bytes)} to quarantine`;
}

export function BulkPanel(props: {
  dbPath: string;
  mode: BulkMode;
  onCancel: () => void;
  onRecorded: (recorded: BulkDecisionResponse) => void;
}) {
  const [folder, setFolder] = useState(props.mode.by === "folder" ? props.mode.folder : "");
  const [preview, setPreview] = useState<BulkDecisionResponse | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const apply = useRef<HTMLButtonElement>(null);

  const request = (): BulkDecisionRequest =>
    props.mode.by === "folder"
      ? { db_path: props.dbPath, quarantine_under: folder.trim() }
      : { db_path: props.dbPath, subject_kind: props.mode.kind };

  const runPreview = async () => {
    setBusy(true);
    setError(null);
    setPreview(null);
    try {
      setPreview(await previewBulkDecision(request()));
    } catch (failure) {
      setError(describeError(failure));
    } finally {
      setBusy(false);
    }
  };

  const runApply = async () => {
    setBusy(true);
    setError(null);
    try {
      props.onRecorded(await recordBulkDecision(request()));
    } catch (failure) {
      setError(describeError(failure));
      setBusy(false);
    }
  };

  useEffect(() => {
    if (props.mode.by === "folder") input.current?.focus();
    else void runPreview();
    // The panel opens once per mode; the preview of a kind is read at once.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => {
    if (preview && preview.findings > 0) apply.current?.focus();
  }, [preview]);

  const title =
    props.mode.by === "folder" ? "Quarantine the copies under a folder, keep the others" : `Every ${props.mode.kind} as its card suggests`;
  return (
    <SectionCard title="Answer many at once" eyebrow="Bulk answer" description={title} tone="warning">
      <div
        className="bulk-panel"
        onKeyDown={(event) => {
          if (event.key === "Escape") {
            event.preventDefault();
            props.onCancel();
          }
        }}
      >
        {props.mode.by === "folder" && (
          <form
            onSubmit={(event) => {
              event.preventDefault();
              void runPreview();
            }}
          >
            <label>
              Folder
              <input
                ref={input}
                className="mono"
                value={folder}
                onChange={(event) => {
                  setFolder(event.target.value);
                  setPreview(null);
                }}
              />
            </label>
            <button type="submit" disabled={busy || folder.trim() === ""}>
              Preview
            </button>
          </form>
        )}
        {error && <StatusBanner tone="warning" title="Bulk answer failed" detail={error} />}
        {preview && (
          <p className="bulk-preview" role="status">
            {preview.findings === 0 ? "No open finding matches." : previewText(preview)}
          </p>
        )}
        <div className="decision-options">
          <button ref={apply} type="button" className="button-primary" disabled={busy || !preview || preview.findings === 0} onClick={() => void runApply()}>
            {preview && preview.findings > 0 ? `Apply to ${counted(preview.findings, "finding")}` : "Apply"}
          </button>
          <button type="button" onClick={props.onCancel}>
            Cancel
          </button>
        </div>
      </div>
    </SectionCard>
  );
}
