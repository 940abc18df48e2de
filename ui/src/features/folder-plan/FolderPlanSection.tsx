// The folder planning on Findings: the suggested folders (style, template path,
// shelf prompt; a suggestion's late answer is dropped when a newer request was
// made), the slot for the transcript card, the style export, and the action row
// whose order and emphasis follow the mode and the goal. A style export whose
// save dialog fails goes to "styles" under the data directory.
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { SectionCard } from "../../components/Cards";
import { PathText } from "../../components/PathText";
import { StatusBanner } from "../../components/StatusBanner";
import { appDataDir, isDesktopShell, joinPath } from "../../lib/bridge";
import {
  createPhotosPlan,
  createStructurePlan,
  createSuggest,
  exportStructureStyle,
  type ActionPlan,
  type PlanResponse,
} from "../../lib/commands";
import { describeError } from "../../lib/format";
import { journalPathForPlan } from "../../lib/journal";
import type { AppMode } from "../../lib/preferences";
import {
  PROMPT_LIMIT,
  STRUCTURE_STYLES,
  exportFileName,
  fallbackExportFileName,
  folderPlanFirst,
  lastComponent,
  markdownPreview,
  optionalText,
  reviewFirst,
  suggestionIsCurrent,
  type ShownSuggestion,
} from "./structureChoice";

export interface FolderPlanSectionProps {
  dbPath?: string;
  targetRoot?: string;
  scanMode: string;
  goal?: string;
  mode?: AppMode;
  findingsLoaded: boolean;
  onStartReview?: () => void;
  onPlanBuilt?: (plan: ActionPlan, journalPath: string) => void;
  /** Shown between the suggested folders and the action row. */
  between?: ReactNode;
}

interface SuggestionState {
  shown: ShownSuggestion | null;
  suggesting: boolean;
  error: string | null;
}

function useSuggestion(dbPath: string | undefined, targetRoot: string | undefined, scanMode: string) {
  const [state, setState] = useState<SuggestionState>({ shown: null, suggesting: false, error: null });
  const latest = useRef(0);
  useEffect(
    () => () => {
      latest.current += 1; // answers after the screen was left are dropped
    },
    [],
  );
  const request = useCallback(
    async (style: string, prompt: string, template: string) => {
      if (!dbPath || !targetRoot || !isDesktopShell()) {
        latest.current += 1;
        setState({ shown: null, suggesting: false, error: null });
        return;
      }
      const ticket = ++latest.current;
      setState((s) => ({ ...s, suggesting: true, error: null }));
      try {
        const response = await createSuggest({
          db_path: dbPath,
          target_root: targetRoot,
          scan_mode: scanMode,
          structure_style: style,
          structure_prompt: optionalText(prompt),
          structure_template: optionalText(template),
        });
        if (ticket !== latest.current) return;
        const shown = { response, style, prompt: prompt.trim(), template: template.trim() };
        setState({ shown, suggesting: false, error: null });
      } catch (failure) {
        if (ticket !== latest.current) return;
        setState((s) => ({ ...s, suggesting: false, error: describeError(failure) }));
      }
    },
    [dbPath, targetRoot, scanMode],
  );
  return { ...state, request };
}

export function FolderPlanSection(props: FolderPlanSectionProps) {
  const { dbPath, targetRoot, scanMode, onPlanBuilt } = props;
  const desktop = isDesktopShell();
  const [style, setStyle] = useState("media-archive");
  const [promptInput, setPromptInput] = useState("");
  const [appliedPrompt, setAppliedPrompt] = useState("");
  const [template, setTemplate] = useState("");
  const [building, setBuilding] = useState(false);
  const [planError, setPlanError] = useState<string | null>(null);
  const [organised, setOrganised] = useState(false);
  const [exporting, setExporting] = useState(false);
  const [exportMessage, setExportMessage] = useState<string | null>(null);
  const [exportError, setExportError] = useState<string | null>(null);
  const suggestion = useSuggestion(dbPath, targetRoot, scanMode);
  // A plan that arrives after the screen was left neither opens Plan nor enters the workflow.
  const planTicket = useRef(0);
  useEffect(
    () => () => {
      planTicket.current += 1;
    },
    [],
  );
  const shown = suggestion.shown?.response ?? null;

  const suggest = (nextStyle: string, prompt: string) => {
    setOrganised(false);
    void suggestion.request(nextStyle, prompt, template);
  };

  // The first suggestion, and a fresh one whenever the scan changes.
  useEffect(() => {
    setOrganised(false);
    void suggestion.request(style, appliedPrompt, template);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [suggestion.request]);

  const canBuildPlan = !!dbPath && !!targetRoot && !!onPlanBuilt && desktop;
  const canReview = props.findingsLoaded && !!props.onStartReview;
  const current = suggestionIsCurrent(suggestion.shown, { style, promptInput, appliedPrompt, template });
  const busy = suggestion.suggesting || building;
  const applyDisabled = busy || (shown !== null && shown.sample_moves.length === 0) || organised || !current;
  const planFirst = folderPlanFirst(props.mode, props.goal);
  const reviewLeads = reviewFirst(props.mode, props.goal, props.findingsLoaded, !!props.onStartReview);

  const buildPlan = async (make: () => Promise<PlanResponse>, emptyMeansOrganised: boolean) => {
    if (!canBuildPlan || !onPlanBuilt) return;
    const ticket = ++planTicket.current;
    const abandoned = () => ticket !== planTicket.current;
    setBuilding(true);
    setPlanError(null);
    if (emptyMeansOrganised) setOrganised(false);
    try {
      const { plan } = await make();
      if (abandoned()) return;
      if (emptyMeansOrganised && plan.actions.length === 0) {
        setOrganised(true);
        return;
      }
      const journal = await journalPathForPlan(plan.plan_id);
      if (!abandoned()) onPlanBuilt(plan, journal);
    } catch (failure) {
      if (!abandoned()) setPlanError(describeError(failure));
    } finally {
      if (!abandoned()) setBuilding(false);
    }
  };

  const applyFolderPlan = () =>
    buildPlan(
      () =>
        createStructurePlan({
          db_path: dbPath ?? "",
          destination_root: targetRoot ?? "",
          include_review: false,
          structure_style: style,
          structure_prompt: optionalText(appliedPrompt),
          structure_template: optionalText(template),
        }),
      true,
    );
  const photosPlan = () =>
    buildPlan(() => createPhotosPlan({ db_path: dbPath ?? "", destination_root: targetRoot ?? "" }), false);

  const exportStyle = async () => {
    if (!desktop || exporting) return;
    setExporting(true);
    setExportMessage(null);
    setExportError(null);
    const profileId = shown?.profile_id || style;
    try {
      let outPath: string | null;
      try {
        const dialog = await import("../../services/dialog");
        outPath = await dialog.save({
          title: "Export style.toml",
          defaultPath: exportFileName(profileId),
          filters: [{ name: "TOML", extensions: ["toml"] }],
        });
        if (outPath === null) return;
      } catch {
        const folder = joinPath(await appDataDir(), "styles");
        const fs = await import("../../services/fs");
        await fs.mkdir(folder);
        outPath = joinPath(folder, fallbackExportFileName(profileId));
      }
      const answer = await exportStructureStyle({
        structure_style: style,
        structure_prompt: optionalText(appliedPrompt),
        structure_template: optionalText(template),
        out_path: outPath,
      });
      setExportMessage(`Exported ${answer.path} (${answer.bytes} bytes · ${answer.profile_id})`);
    } catch (failure) {
      setExportError(describeError(failure));
    } finally {
      setExporting(false);
    }
  };

  const applyLabel = building ? "Building plan…" : "Apply folder plan";
  const applyButton = (key: string, text: string, filled: boolean) => (
    <button
      key={key}
      type="button"
      className={filled ? "button-primary" : "button-surface"}
      disabled={applyDisabled}
      onClick={applyFolderPlan}
    >
      {text}
    </button>
  );

  const warning =
    promptInput.trim() !== appliedPrompt.trim()
      ? "Prompt changed — Regenerate plan before Apply."
      : shown && !current
        ? "Regenerate plan — style/prompt/template changed since last preview."
        : null;

  const actions: ReactNode[] = [];
  if (canBuildPlan) actions.push(applyButton("apply", applyLabel, !reviewLeads));
  if (canReview) {
    const review = (
      <button
        key="review"
        type="button"
        className={reviewLeads ? "button-primary" : "button-surface"}
        onClick={props.onStartReview}
      >
        Review duplicates
      </button>
    );
    if (planFirst) actions.push(review);
    else actions.unshift(review);
  }
  if (canBuildPlan) {
    actions.push(
      <button key="photos" type="button" className="button-surface" disabled={building} onClick={photosPlan}>
        {building ? "Building plan…" : "Photos & video plan (date pack / extension buckets)"}
      </button>,
    );
  }

  const preview = shown ? markdownPreview(shown.structure_markdown) : null;
  const styleLine = shown
    ? `style: ${shown.style_id || style}` +
      (shown.prompt_fingerprint ? ` · prompt_fp: ${shown.prompt_fingerprint.slice(0, 8)}` : "") +
      (shown.profile_id ? ` · profile: ${shown.profile_id}` : "") +
      (template.trim() ? ` · template: ${lastComponent(template.trim())}` : "")
    : null;

  return (
    <>
      {planError !== null && <StatusBanner tone="warning" title="Structure plan failed" detail={planError} />}
      {organised && (
        <StatusBanner
          tone="success"
          title="Already organized — nothing to move"
          detail="No structure moves planned for this archive."
        />
      )}
      {suggestion.error !== null && (
        <StatusBanner tone="warning" title="Could not build folder suggestions" detail={suggestion.error} />
      )}
      {suggestion.suggesting && <StatusBanner tone="info" title="Suggesting folders…" detail="Building folder plan" />}
      {exportError !== null && <StatusBanner tone="warning" title="Export style.toml failed" detail={exportError} />}
      {exportMessage !== null && <StatusBanner tone="success" title="Style exported" detail={exportMessage} />}
      {(shown || suggestion.suggesting || dbPath) && (
        <SectionCard
          title="Suggested folders"
          description="Style changes names and layout for suggestions only. Reuses this scan. No moves yet."
          tone="primary"
          aside={canBuildPlan ? applyButton("apply-top", building ? "Building plan…" : "Apply folder plan →", !reviewLeads) : undefined}
        >
          <div className="chip-row">
            <span>Style</span>
            <div className="chip-row" role="group" aria-label="Structure style">
              {STRUCTURE_STYLES.map((option) => (
                <button
                  key={option.id}
                  type="button"
                  className={`chip${style === option.id ? " active" : ""}`}
                  aria-pressed={style === option.id}
                  disabled={busy}
                  onClick={() => {
                    setStyle(option.id);
                    setAppliedPrompt(promptInput);
                    suggest(option.id, promptInput);
                  }}
                >
                  {option.label}
                </button>
              ))}
            </div>
            <button
              type="button"
              className="button-surface"
              disabled={exporting || building || !desktop}
              onClick={exportStyle}
            >
              {exporting ? "Exporting…" : "Export style.toml"}
            </button>
          </div>
          {template.trim() !== "" && <p className="muted">Template overrides style chips</p>}
          <label className="field-label" htmlFor="structure-template">
            Structure template path (optional)
          </label>
          <div className="field-row">
            <input
              id="structure-template"
              className="mono"
              aria-label="Structure template path"
              placeholder="/abs/path/to/style.toml"
              value={template}
              disabled={busy}
              onChange={(e) => setTemplate(e.target.value)}
            />
            {template !== "" && (
              <button type="button" className="button-surface" disabled={busy} onClick={() => setTemplate("")}>
                Clear template
              </button>
            )}
          </div>
          <label className="field-label" htmlFor="structure-prompt">
            Describe shelves (optional)
          </label>
          <div className="field-row">
            <input
              id="structure-prompt"
              placeholder="client deliverable shelves"
              maxLength={PROMPT_LIMIT}
              value={promptInput}
              disabled={busy}
              onChange={(e) => setPromptInput(e.target.value)}
            />
            <button
              type="button"
              className="button-surface"
              disabled={busy || !desktop}
              onClick={() => {
                setAppliedPrompt(promptInput);
                suggest(style, promptInput);
              }}
            >
              {suggestion.suggesting ? "Regenerating…" : "Regenerate plan"}
            </button>
          </div>
          {warning && <p className="warning-text">{warning}</p>}
          {shown?.prompt_unused_note && <p className="warning-text">{shown.prompt_unused_note}</p>}
          {shown && (
            <>
              <p className="mono muted">{styleLine}</p>
              <ul className="chip-row plane-list">
                {shown.folder_planes.slice(0, 10).map((plane, i) => (
                  <li key={i} className="mono">
                    {plane}/
                  </li>
                ))}
              </ul>
              <div className="inset-box">
                <h3>Sample moves</h3>
                {shown.sample_moves.length > 0 ? (
                  <ul className="studio-routes">
                    {shown.sample_moves.slice(0, 8).map((move, i) => (
                      <li key={i} className="mono">
                        <PathText path={move} />
                      </li>
                    ))}
                  </ul>
                ) : shown.suggestion_count <= 0 ? (
                  <p className="muted">Only loose root files get folder plans; NN-Name shelves stay put.</p>
                ) : (
                  <p>{shown.suggestion_count} folder suggestions ready.</p>
                )}
              </div>
              {preview && (
                <details>
                  <summary>Folder plan preview</summary>
                  <pre className="markdown-preview">
                    {preview.text}
                    {preview.cut && (
                      <>
                        <br />…
                      </>
                    )}
                  </pre>
                </details>
              )}
            </>
          )}
        </SectionCard>
      )}
      {props.between}
      {actions.length > 0 && <div className="button-row action-row">{actions}</div>}
    </>
  );
}
