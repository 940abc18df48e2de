// A long list that draws only the rows in view (and a few beside them), so
// 100,000 rows open at once. Rows have one fixed height; the list is one
// focusable scroll area, so the arrow and page keys move through it. A list
// whose rows are read as they come into view learns which rows are drawn
// from onRange.
import { useEffect, useState, type ReactNode } from "react";

const OVERSCAN = 6;

export function VirtualList<T>(props: {
  items: readonly T[];
  rowHeight: number;
  /** The height of the scroll area in pixels. */
  height: number;
  label: string;
  itemKey: (item: T, index: number) => string;
  renderRow: (item: T, index: number) => ReactNode;
  /** Called with the rows drawn, `first` to `last` (exclusive), whenever they change. */
  onRange?: (first: number, last: number) => void;
}) {
  const { items, rowHeight } = props;
  const [scrollTop, setScrollTop] = useState(0);
  const height = Math.min(props.height, items.length * rowHeight);
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - OVERSCAN);
  const last = Math.min(items.length, Math.ceil((scrollTop + height) / rowHeight) + OVERSCAN);
  const { onRange } = props;
  useEffect(() => onRange?.(first, last), [onRange, first, last]);
  const rows: ReactNode[] = [];
  for (let i = first; i < last; i++) {
    rows.push(
      <li key={props.itemKey(items[i], i)} className="virtual-row" style={{ top: i * rowHeight, height: rowHeight }} aria-setsize={items.length} aria-posinset={i + 1}>
        {props.renderRow(items[i], i)}
      </li>,
    );
  }
  return (
    <div
      className="virtual-list"
      role="region"
      aria-label={props.label}
      tabIndex={0}
      style={{ height }}
      onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
    >
      <ol className="virtual-list-body" style={{ height: items.length * rowHeight }}>
        {rows}
      </ol>
    </div>
  );
}
