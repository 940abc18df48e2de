// The open findings of a scan as the Findings screen lists them: read a page
// at a time (get_findings_page), the first on open, the others as their rows
// come into view, so a queue of 100,000 opens as fast as one of 100. Every
// page also brings what all the open findings add up to.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { isDesktopShell } from "../../lib/bridge";
import { getFindingsPage, type FindingsPageResponse, type MediaFilter, type ReviewFinding } from "../../lib/commands";
import { describeError } from "../../lib/format";

export const PAGE_SIZE = 50;
/** How long the rows drawn must stay put before their pages are read: a scroll to the end
 * passes every row on its way, and only the rows it stops at are wanted. */
export const SETTLE_MS = 60;

/** The findings that pass one media filter; `rows` holds those read so far, by position. */
export interface FindingRows {
  media: MediaFilter;
  total: number;
  rows: readonly (ReviewFinding | undefined)[];
  /** Grows whenever a page lands in `rows`. */
  version: number;
}

export function useFindingPages(dbPath: string | undefined, media: MediaFilter, reload: number) {
  const [summary, setSummary] = useState<FindingsPageResponse | null>(null);
  const [list, setList] = useState<FindingRows | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Bumped by every new list, so the answers of an abandoned one are dropped.
  const generation = useRef(0);
  const asked = useRef(new Set<number>());
  const settling = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  useEffect(() => {
    setSummary(null);
    setList(null);
  }, [dbPath, reload]);

  // A layout effect, so this page is asked for before the screen's other
  // loads (the suggestion lists every file of the scan and holds the scan's
  // database meanwhile): one page waits for none of them.
  useLayoutEffect(() => {
    const mine = ++generation.current;
    asked.current = new Set([0]);
    setError(null);
    setLoading(false);
    if (!dbPath || !isDesktopShell()) return;
    setLoading(true);
    getFindingsPage({ db_path: dbPath, limit: PAGE_SIZE, offset: 0, media })
      .then(
        (page) => {
          if (generation.current !== mine) return;
          const rows: (ReviewFinding | undefined)[] = new Array(page.total);
          page.findings.forEach((f, i) => (rows[i] = f));
          setSummary(page);
          setList({ media, total: page.total, rows, version: 0 });
        },
        (failure) => {
          if (generation.current !== mine) return;
          setSummary(null);
          setList(null);
          setError(describeError(failure));
        },
      )
      .finally(() => generation.current === mine && setLoading(false));
    return () => {
      generation.current += 1;
      clearTimeout(settling.current);
    };
  }, [dbPath, media, reload]);

  /** Reads the pages that hold rows `first` to `last` (exclusive) and are not read or asked for yet. */
  const readRows = useCallback(
    (first: number, last: number) => {
      if (!dbPath || !list) return;
      const mine = generation.current;
      const end = Math.min(last, list.total);
      for (let page = Math.floor(first / PAGE_SIZE); page * PAGE_SIZE < end; page++) {
        if (asked.current.has(page)) continue;
        asked.current.add(page);
        const offset = page * PAGE_SIZE;
        getFindingsPage({ db_path: dbPath, limit: PAGE_SIZE, offset, media: list.media }).then(
          (answer) => {
            if (generation.current !== mine) return;
            // Filled in place: the list is one array for its whole life, however many pages land.
            const rows = list.rows as (ReviewFinding | undefined)[];
            answer.findings.forEach((f, i) => {
              if (offset + i < rows.length) rows[offset + i] = f;
            });
            setSummary(answer);
            setList((l) => (l && l.rows === rows ? { ...l, version: l.version + 1 } : l));
          },
          (failure) => {
            if (generation.current !== mine) return;
            asked.current.delete(page);
            setError(describeError(failure));
          },
        );
      }
    },
    [dbPath, list],
  );

  /** The rows drawn are `first` to `last`: their pages are read once they stay drawn for SETTLE_MS. */
  const showRows = useCallback(
    (first: number, last: number) => {
      clearTimeout(settling.current);
      settling.current = setTimeout(() => readRows(first, last), SETTLE_MS);
    },
    [readRows],
  );

  return { summary, list, loading, error, showRows };
}
