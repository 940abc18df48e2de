import type { Tone } from "./tone";

export interface StatusBannerProps {
  title: string;
  detail: string;
  next?: string;
  trailing?: string;
  tone?: Tone;
}

export function StatusBanner({ title, detail, next, trailing, tone = "info" }: StatusBannerProps) {
  return (
    <div className={`status-banner tone-${tone}`} role="status" aria-live="polite">
      <div className="status-banner-body">
        <strong className="status-banner-title">{title}</strong>
        <p>{detail}</p>
        {next !== undefined && <p className="status-banner-next">Next: {next}</p>}
      </div>
      {trailing !== undefined && <span className="status-banner-trailing">{trailing}</span>}
    </div>
  );
}

export function WhatHappenedBanner({
  pair,
  title = "What happened",
  tone = "warning",
}: {
  pair: { happened: string; next: string };
  title?: string;
  tone?: Tone;
}) {
  return <StatusBanner title={title} detail={pair.happened} next={pair.next} tone={tone} />;
}
