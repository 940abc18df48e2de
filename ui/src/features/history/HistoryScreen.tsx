// History: the journals real runs wrote, the operations of one, and a whole-journal rollback.
// Journals are listed in descending name order (a missing folder only means nothing has run);
// a journal handed over by Run opens at once, but only once a run wrote it (a run the
// pre-flight refused writes none, and leaves no row); each row's rollback takes the
// two-stage confirm, and while it runs its progress shows with a Stop (after the file
// at hand; rolling back again restores the rest). A journal's entries are one long
// list drawn a screenful at a time.
import { useEffect, useState } from "react";
import { EmptyState, SectionCard } from "../../components/Cards";
import { JournalEntryLine } from "../../components/JournalEntryRow";
import { PathText } from "../../components/PathText";
import { StatusBanner, WhatHappenedBanner } from "../../components/StatusBanner";
import { useTwoStageConfirm } from "../../components/useTwoStageConfirm";
import { VirtualList } from "../../components/VirtualList";
import { RunProgress } from "../run/RunProgress";
import { appDataDir, isDesktopShell, joinPath } from "../../lib/bridge";
import { getJournal, rollbackJournal, type JournalEntry, type RollbackResult } from "../../lib/commands";
import { describeError } from "../../lib/format";
import { displayBaseName, lastComponent } from "../../lib/paths";

type ErrorKind = "list" | "journal" | "rollback";
type Busy = { kind: ErrorKind; item: string | null } | null;

const ERROR_TEXTS: Record<ErrorKind, { prefix: string; next: string }> = {
  list: {
    prefix: "History could not list journals: ",
    next: "Run an approved plan from Execute so a journal is written, then reopen History.",
  },
  journal: {
    prefix: "That journal could not be opened: ",
    next: "Pick another journal from Past runs, or re-run Execute to write a fresh journal.",
  },
  rollback: {
    prefix: "Rollback did not finish: ",
    next: "Files stay where they are. Retry Roll back on the same journal, or inspect the journal first.",
  },
};

const BUSY_TITLES: Record<ErrorKind, string> = {
  list: "Looking for journals...",
  journal: "Loading journal...",
  rollback: "Rolling back...",
};

const JOURNAL_ROW_HEIGHT = 56;

// A missing journals folder only means that nothing has run yet.
const MISSING = /not found|no such file|does not exist|os error 2/i;

/**
 * Whether a run wrote the journal at `path`. A path the page may not look at
 * counts as written: opening it then says what is there.
 */
async function written(path: string): Promise<boolean> {
  try {
    const fs = await import("../../services/fs");
    return await fs.exists(path);
  } catch {
    return true;
  }
}

function useJournalList(initialPath: string | undefined, onError: (kind: ErrorKind, failure: unknown) => void, setBusy: (b: Busy) => void) {
  const [items, setItems] = useState<string[]>([]);
  const [folder, setFolder] = useState<string | null>(null);
  useEffect(() => {
    setItems([]);
    setFolder(null);
    if (!isDesktopShell()) return;
    let live = true;
    setBusy({ kind: "list", item: null });
    (async () => {
      let journals: string | null = null;
      try {
        journals = joinPath(await appDataDir(), "journals");
        const fs = await import("../../services/fs");
        const names = (await fs.readDir(journals))
          .filter((e) => e.isFile && e.name.endsWith(".json"))
          .map((e) => e.name)
          .sort()
          .reverse();
        const unlisted = initialPath && !names.includes(lastComponent(initialPath)) && !names.includes(initialPath);
        if (unlisted && (await written(initialPath))) names.unshift(initialPath);
        if (!live) return;
        setFolder(journals);
        setItems(names);
      } catch (failure) {
        if (!live) return;
        const offered = initialPath && (await written(initialPath)) ? [initialPath] : [];
        if (!live) return;
        setFolder(null);
        setItems(offered);
        if (!MISSING.test(describeError(failure))) onError("list", failure);
      } finally {
        if (live) setBusy(null);
      }
    })();
    return () => {
      live = false;
    };
  }, [initialPath]); // the callbacks are stable setters
  return { items, folder };
}

export function HistoryScreen({ initialJournalPath }: { initialJournalPath?: string }) {
  const [error, setError] = useState<{ kind: ErrorKind; message: string } | null>(null);
  const [busy, setBusy] = useState<Busy>(null);
  const [entries, setEntries] = useState<JournalEntry[] | null>(null);
  const [openJournal, setOpenJournal] = useState<string | null>(null);
  const [rollback, setRollback] = useState<RollbackResult | null>(null);
  const report = (kind: ErrorKind, failure: unknown) =>
    setError({ kind, message: describeError(failure).trim() || "Unknown error" });
  const { items, folder } = useJournalList(initialJournalPath, report, setBusy);

  const resolve = (item: string) => (item.startsWith("/") ? item : folder ? `${folder}/${item}` : item);

  const rollBack = async (item: string) => {
    setError(null);
    setBusy({ kind: "rollback", item });
    try {
      setRollback(await rollbackJournal({ journal_path: resolve(item) }));
    } catch (failure) {
      report("rollback", failure);
    } finally {
      setBusy(null);
    }
  };
  const confirm = useTwoStageConfirm<string>((item) => void rollBack(item));
  const { reset } = confirm;

  const open = async (path: string, item: string) => {
    reset();
    setError(null);
    setRollback(null);
    setBusy({ kind: "journal", item });
    try {
      const answer = await getJournal({ journal_path: path });
      setEntries(answer.entries);
      setOpenJournal(path);
    } catch (failure) {
      report("journal", failure);
    } finally {
      setBusy(null);
    }
  };

  useEffect(() => {
    reset();
    if (!initialJournalPath || !isDesktopShell()) return;
    let live = true;
    void written(initialJournalPath).then((yes) => {
      if (live && yes) void open(initialJournalPath, initialJournalPath);
    });
    return () => {
      live = false;
    };
  }, [initialJournalPath]); // opening once per handed-over journal

  const scope = (item: string) =>
    resolve(item) === openJournal ? `all ${entries?.length ?? 0} operations` : "every operation";

  return (
    <div className="screen-stack">
      {error && (
        <WhatHappenedBanner
          title="History action failed"
          pair={{ happened: ERROR_TEXTS[error.kind].prefix + error.message, next: ERROR_TEXTS[error.kind].next }}
        />
      )}
      {rollback && (
        <StatusBanner
          tone="success"
          title="Rollback complete"
          detail={`${rollback.rolled_back} restored, ${rollback.hash_verified} byte-verified, ${rollback.skipped} skipped`}
        />
      )}
      {busy && <StatusBanner tone="info" title={BUSY_TITLES[busy.kind]} detail={busy.item ?? folder ?? ""} />}
      {busy?.kind === "rollback" && busy.item && <RunProgress journal={resolve(busy.item)} label="Restoring files" canStop />}
      <div className="card-pair">
        <SectionCard title="Past runs" eyebrow="Undo" description="Journals from real executions only." tone="primary">
          {items.length === 0 ? (
            <EmptyState
              eyebrow="Empty"
              title="No execution journals found."
              detail="Next: go to Execute, approve a plan, and run it. The journal will appear here so you can inspect or roll back."
              tone="info"
              action={<span className="muted small">Execute → Approve → Run</span>}
            />
          ) : (
            <table className="journal-table">
              <thead>
                <tr>
                  <th scope="col">Journal</th>
                  <th scope="col">Actions</th>
                </tr>
              </thead>
              <tbody>
                {items.map((item) => {
                  const confirming = confirm.confirming === item;
                  return (
                    <tr key={item}>
                      <td>
                        <PathText className="mono journal-name" path={item} />
                        {folder && <PathText className="muted small journal-folder" path={folder} />}
                        {confirming && (
                          <p className="muted journal-scope">
                            Rollback attempts to restore {scope(item)} recorded in {displayBaseName(item)}. Rollback is
                            byte-verified against the journal.
                          </p>
                        )}
                      </td>
                      <td className="row-actions">
                        <button type="button" className="button-surface" disabled={!!busy} onClick={() => open(resolve(item), item)}>
                          Journal
                        </button>
                        <button
                          type="button"
                          className={confirming ? "button-warning" : "button-surface"}
                          disabled={!!busy}
                          // Not disabled while unarmed: a disabled button drops the keyboard focus.
                          aria-disabled={confirming && !confirm.armed}
                          onClick={(e) => isDesktopShell() && confirm.press(item, e)}
                          onKeyDown={confirm.keyDown}
                          onKeyUp={confirm.keyUp}
                        >
                          {confirming ? "Confirm rollback" : "Roll back"}
                        </button>
                        {confirming && (
                          <button type="button" className="button-surface" disabled={!!busy} onClick={reset}>
                            Cancel
                          </button>
                        )}
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          )}
        </SectionCard>
        {entries ? (
          <SectionCard
            title={`Journal: ${lastComponent(openJournal ?? "")}`}
            eyebrow={`${entries.length} entries`}
            description="Operations in execution order."
            tone="info"
          >
            {entries.length === 0 ? (
              <EmptyState
                title="No journal entries were recorded for this run."
                detail="Next: pick another journal, or run Execute again so the new journal records each operation."
                tone="warning"
              />
            ) : (
              // Only the rows in view are drawn; the list takes the focus, so the keys scroll it.
              <VirtualList
                items={entries}
                rowHeight={JOURNAL_ROW_HEIGHT}
                height={320}
                label="Journal entries"
                itemKey={(entry) => entry.op_id}
                renderRow={(entry) => <JournalEntryLine entry={entry} />}
              />
            )}
          </SectionCard>
        ) : (
          <SectionCard title="Journal details" eyebrow="Select a journal" description="Open a journal to inspect operations." tone="info">
            <EmptyState
              title="No journal selected."
              detail="Next: open a journal from Past runs. If the list is empty, run Execute first."
              tone="info"
            />
          </SectionCard>
        )}
      </div>
      <SectionCard title="Rollback" eyebrow="From journal" description="Only journals from real runs can reverse." tone="success">
        <p className="muted">History only reads journal files — it never invents runs.</p>
        <p className="muted">Rollback restores originals and verifies every byte from the journal.</p>
      </SectionCard>
    </div>
  );
}
