// Home: a first look at the usual folders and the one-click start of a scan.
// The first look and the Full Disk Access status are asked for together; a
// failing command only leaves the general hero. While something is locked,
// both are asked again when the window regains focus or becomes visible.
import { useCallback, useEffect, useRef, useState } from "react";
import { SectionCard } from "../../components/Cards";
import { StatusBanner } from "../../components/StatusBanner";
import { isDesktopShell } from "../../lib/bridge";
import { firstLook, fullDiskAccessStatus, openFullDiskAccessSettings, type FirstLook } from "../../lib/commands";
import { abbreviateHome, describeError, formatBytesShort } from "../../lib/format";
import type { ScanGoal } from "../../lib/workflow";

const GOALS: { id: ScanGoal; label: string; depth: string }[] = [
  { id: "sort", label: "Sort", depth: "Quick scan" },
  { id: "duplicates", label: "Duplicates", depth: "Full hash" },
  { id: "space", label: "Free space", depth: "Full hash" },
];

type Access = { granted: boolean | null } | null;

function suggestedFolder(look: FirstLook | null): string | null {
  if (!look) return null;
  const first = look.headline.kind === "looks_copied" ? look.headline.top_group?.locations?.[0] : undefined;
  if (first !== undefined) {
    const slash = first.lastIndexOf("/");
    return slash < 0 ? first : first.slice(0, slash) || null;
  }
  return look.shelves.find((s) => s.state === "read")?.path ?? null;
}

function coverageLine(look: FirstLook): string {
  const read = look.coverage.read.map(abbreviateHome);
  let line = read.length ? `From ${read.join(", ")}` : "Nothing readable yet";
  if (look.coverage.locked.length) line += ` · ${look.coverage.locked.map(abbreviateHome).join(", ")} locked by macOS`;
  if (look.coverage.truncated) line += " · stopped early, so this is a floor, not a total";
  return line;
}

const needsRefresh = (look: FirstLook | null, access: Access) =>
  access?.granted === false || !!look?.shelves.some((s) => s.state === "locked");

function useFirstLook() {
  const [look, setLook] = useState<FirstLook | null>(null);
  const [looking, setLooking] = useState(true);
  const [access, setAccess] = useState<Access>(null);
  const latest = useRef({ look, access, refreshing: false });
  latest.current.look = look;
  latest.current.access = access;

  useEffect(() => {
    if (!isDesktopShell()) {
      setLooking(false);
      return;
    }
    let live = true;
    firstLook().then(
      (answer) => live && setLook(answer),
      () => undefined,
    ).finally(() => live && setLooking(false));
    fullDiskAccessStatus().then((answer) => live && setAccess(answer), () => undefined);
    // Coming back from the privacy settings refreshes what macOS now lets us read.
    const refresh = async () => {
      const state = latest.current;
      if (document.visibilityState !== "visible" || state.refreshing || !needsRefresh(state.look, state.access)) return;
      state.refreshing = true;
      try {
        await fullDiskAccessStatus().then((a) => live && setAccess(a), () => undefined);
        await firstLook().then((l) => live && setLook(l), () => undefined);
      } finally {
        state.refreshing = false;
      }
    };
    window.addEventListener("focus", refresh);
    document.addEventListener("visibilitychange", refresh);
    return () => {
      live = false;
      window.removeEventListener("focus", refresh);
      document.removeEventListener("visibilitychange", refresh);
    };
  }, []);
  return { look, looking, access };
}

function Hero({ look, looking }: { look: FirstLook | null; looking: boolean }) {
  if (looking) {
    return (
      <div className="hero-figure">
        <h1 className="hero-number">—</h1>
        <p>Looking at this Mac. Not moving anything.</p>
      </div>
    );
  }
  const kind = look?.headline.kind;
  if (!look || kind === "drop_zone" || kind === "quiet") {
    return (
      <div className="hero-figure">
        <h1>Choose a folder to look at.</h1>
        <p>
          {kind === "quiet"
            ? "Nothing stood out on the folders this Mac let us read. Point Zorvin at a drive or folder and it will look there."
            : "Zorvin reads a folder and shows the full plan before anything moves."}
        </p>
        {look && <p className="hero-coverage">{coverageLine(look)}</p>}
      </div>
    );
  }
  const bytes = formatBytesShort(look.headline.bytes ?? 0);
  if (kind === "looks_copied") {
    const group = look.headline.top_group;
    return (
      <div className="hero-figure">
        <h1 className="hero-number">{bytes}</h1>
        <p>looks copied · nothing moved</p>
        <p className="hero-coverage">{coverageLine(look)}</p>
        {group && (
          <div className="hero-group">
            <p>
              <span className="accent">{group.copies} copies</span> {group.basename}
            </p>
            <p>{formatBytesShort(group.size_bytes)} each</p>
            <p className="ellipsis">{group.locations.slice(0, 3).map(abbreviateHome).join(" · ")}</p>
          </div>
        )}
      </div>
    );
  }
  if (kind === "fattest_shelf") {
    return (
      <div className="hero-figure">
        <h1 className="hero-number">{bytes}</h1>
        <p>in {abbreviateHome(look.headline.path ?? "")} · nothing has been touched</p>
        <p className="hero-coverage">{coverageLine(look)}</p>
      </div>
    );
  }
  return <h1 className="visually-hidden">Home</h1>;
}

export function HomeScreen({ onQuickScan }: { onQuickScan: (root: string, goal: ScanGoal) => Promise<void> }) {
  const desktop = isDesktopShell();
  const { look, looking, access } = useFirstLook();
  const [error, setError] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const [goal, setGoal] = useState<ScanGoal>("sort");
  const startingRef = useRef(false);

  const scan = useCallback(
    async (folder: string) => {
      if (startingRef.current) return;
      startingRef.current = true;
      setStarting(true);
      setError(null);
      try {
        await onQuickScan(folder, goal);
      } catch (failure) {
        setError(describeError(failure));
      } finally {
        startingRef.current = false;
        setStarting(false);
      }
    },
    [onQuickScan, goal],
  );

  // One chooser at a time: a second one could start a second scan the page would not follow.
  const [choosing, setChoosing] = useState(false);
  const choosingRef = useRef(false);
  const choose = async () => {
    if (choosingRef.current) return;
    choosingRef.current = true;
    setChoosing(true);
    setError(null);
    let folder: string | null = null;
    try {
      const dialog = await import("../../services/dialog");
      folder = await dialog.open({ title: "Choose a folder to sort", directory: true });
    } catch (failure) {
      setError(describeError(failure));
    } finally {
      choosingRef.current = false;
      setChoosing(false);
    }
    if (folder) await scan(folder);
  };

  const openSettings = () => openFullDiskAccessSettings().catch((failure) => setError(describeError(failure)));

  const suggested = suggestedFolder(look);
  const shelves = look?.shelves.filter((s) => s.state !== "absent") ?? [];
  const depth = GOALS.find((g) => g.id === goal)!.depth;
  const primaryLabel = starting
    ? "Starting…"
    : look?.headline.kind === "looks_copied"
      ? `Review the ${formatBytesShort(look.headline.bytes ?? 0)}`
      : `Scan ${abbreviateHome(suggested ?? "")}`;

  return (
    <div className="home">
      {error && <StatusBanner tone="warning" title="Couldn’t start" detail={error} />}
      <div className="hero">
        <Hero look={look} looking={looking} />
        {shelves.length > 0 && (
          <table className="shelf-table">
            <tbody>
              {shelves.map((shelf) => (
                <tr key={shelf.path}>
                  <td>{abbreviateHome(shelf.path)}</td>
                  {shelf.state === "locked" ? (
                    <td colSpan={3}>
                      Locked by macOS —{" "}
                      <button type="button" className="link-button" onClick={openSettings}>
                        Grant access
                      </button>
                    </td>
                  ) : (
                    <>
                      <td>{shelf.file_count.toLocaleString("en-US")} files</td>
                      <td>{formatBytesShort(shelf.total_bytes)}</td>
                      <td>
                        <button type="button" className="link-button" disabled={starting} onClick={() => scan(shelf.path)}>
                          Scan this
                        </button>
                      </td>
                    </>
                  )}
                </tr>
              ))}
            </tbody>
          </table>
        )}
        <div className="button-row">
          {suggested && (
            <button type="button" className="button-primary" disabled={starting} onClick={() => scan(suggested)}>
              {primaryLabel}
            </button>
          )}
          <button
            type="button"
            className={suggested ? "button-surface" : "button-primary"}
            disabled={!desktop || starting || choosing}
            onClick={choose}
          >
            Choose a folder…
          </button>
        </div>
        <details className="more-options">
          <summary>More options</summary>
          <div className="chip-group" role="group" aria-label="Scan goal">
            {GOALS.map((g) => (
              <button
                key={g.id}
                type="button"
                className="chip"
                aria-pressed={goal === g.id}
                aria-label={`${g.label} (${g.depth})`}
                onClick={() => setGoal(g.id)}
              >
                {g.label} <span className="muted">{g.depth}</span>
              </button>
            ))}
          </div>
          <p>{goal === "sort" ? `Starts with ${depth}.` : `Starts with ${depth} — slower, stronger evidence.`}</p>
          {access?.granted === false && (
            <p>
              Some folders are hidden from every app until you allow it.{" "}
              <button type="button" className="link-button" onClick={openSettings}>
                Open Privacy settings
              </button>
            </p>
          )}
        </details>
        <p className="hero-closing">Looking · not moving · no network</p>
      </div>
      <SectionCard title="How it works" description="Simulate first. Exact moves only. Undo via journal." tone="neutral">
        <ol className="tiles">
          {[
            ["1", "Scan", "Inventory the folder"],
            ["2", "Suggest", "Folders + copies to review"],
            ["3", "Apply", "Approve exact moves"],
          ].map(([n, title, detail]) => (
            <li key={n} className="tile">
              <span className="tile-number">{n}</span>
              <strong>{title}</strong>
              <span className="muted">{detail}</span>
            </li>
          ))}
        </ol>
      </SectionCard>
    </div>
  );
}
