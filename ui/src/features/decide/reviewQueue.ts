// The Decide screen's view of the review queue: the head of the open findings
// (never the whole queue, which may hold 100,000), the counts of all, the
// finding shown, and the answers of this visit that can be taken back. Every
// change is one new value, so the finding, the counters and the banner move
// together.
import type { QueueResponse, ReviewFinding } from "../../lib/commands";
import { currentFinding } from "./skipQueue";

/** How many open findings are read at a time, beside those skipped during this visit. */
export const HEAD_SIZE = 40;

export interface UndoEntry {
  answerId: string;
  /** The finding a single Skip passed over, shown again once the Skip is taken back. */
  skippedId: string | null;
}

export interface ReviewView {
  head: ReviewFinding[];
  remaining: number;
  decisions: number;
  skipped: string[];
  undo: UndoEntry[];
  /** `serial` grows with every notice, so each is a banner of its own (and announced again). */
  notice: { title: string; detail: string; serial: number } | null;
  error: string | null;
}

export const emptyView: ReviewView = { head: [], remaining: 0, decisions: 0, skipped: [], undo: [], notice: null, error: null };

export function shownFinding(view: ReviewView): ReviewFinding | null {
  return currentFinding(view.head, view.skipped);
}

let notices = 0;

/** A notice that is a banner of its own. */
export function notice(title: string, detail: string): ReviewView["notice"] {
  notices += 1;
  return { title, detail, serial: notices };
}

/** The view after a read of the queue's head. */
export function withHead(view: ReviewView, answer: QueueResponse): ReviewView {
  return { ...view, head: answer.findings, remaining: answer.remaining_findings, decisions: answer.decision_count };
}

/** The view after an answer to `id` closed it (or, for a Skip, left it open) with these counts. */
export function afterAnswer(
  view: ReviewView,
  id: string,
  closed: boolean,
  counts: { remaining_findings: number; decision_count: number },
): ReviewView {
  return {
    ...view,
    head: closed ? view.head.filter((f) => f.item.id !== id) : view.head,
    remaining: counts.remaining_findings,
    decisions: counts.decision_count,
  };
}

/** Whether the head must be read again before the next finding can be shown. */
export function needsMore(view: ReviewView): boolean {
  const unseen = view.head.filter((f) => !view.skipped.includes(f.item.id)).length;
  return view.head.length < view.remaining && unseen < HEAD_SIZE / 4;
}

/** How many findings to read so that the skipped ones do not crowd out the rest. */
export function headLimit(view: ReviewView): number {
  return view.skipped.length + HEAD_SIZE;
}
