import type { ReactNode } from "react";
import { ToneBadge } from "./ToneBadge";
import type { Tone } from "./tone";

export function SectionCard(props: {
  title: string;
  description?: string;
  eyebrow?: string;
  tone?: Tone;
  aside?: ReactNode;
  children?: ReactNode;
}) {
  const tone = props.tone ?? "neutral";
  return (
    <section className={`section-card tone-${tone}`}>
      <header className="section-card-header">
        <div>
          {props.eyebrow && <ToneBadge text={props.eyebrow} tone={tone} />}
          <h2>{props.title}</h2>
          {props.description && <p className="muted">{props.description}</p>}
        </div>
        {props.aside && <div className="section-card-aside">{props.aside}</div>}
      </header>
      <div className="section-card-body">{props.children}</div>
    </section>
  );
}

export function EmptyState(props: {
  title: string;
  detail: string;
  eyebrow?: string;
  tone?: Tone;
  action?: ReactNode;
}) {
  const tone = props.tone ?? "info";
  return (
    <div className={`empty-state tone-${tone}`}>
      <div>
        {props.eyebrow && <ToneBadge text={props.eyebrow} tone={tone} />}
        <h2>{props.title}</h2>
        <p className="muted">{props.detail}</p>
      </div>
      {props.action && <div className="empty-state-action">{props.action}</div>}
    </div>
  );
}

export function MetricCard(props: {
  label: string;
  value: ReactNode;
  detail: string;
  trend?: ReactNode;
  tone?: Tone;
}) {
  return (
    <div className={`metric-card tone-${props.tone ?? "neutral"}`}>
      <div className="metric-card-top">
        <span className="metric-card-label">{props.label}</span>
        {props.trend && <span className="metric-card-trend">{props.trend}</span>}
      </div>
      <div className="metric-card-value">{props.value}</div>
      <p className="muted">{props.detail}</p>
    </div>
  );
}

export function Tile({ label, value, detail }: { label: ReactNode; value: ReactNode; detail?: ReactNode }) {
  return (
    <div className="tile">
      <span className="tile-label">{label}</span>
      <strong className="tile-value">{value}</strong>
      {detail && <span className="muted">{detail}</span>}
    </div>
  );
}
