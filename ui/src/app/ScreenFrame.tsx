import { EmptyState } from "../components/Cards";
import { SCREENS } from "../lib/screens";
import { useNavigation } from "./navigation";

// The screens come in their own features; until one exists its place says so.
function PendingScreen({ label }: { label: string }) {
  return <EmptyState title={label} detail="This screen is not part of this build yet." tone="neutral" />;
}

export function ScreenFrame() {
  const { screen } = useNavigation();
  const info = SCREENS[screen];
  const body = <PendingScreen label={info.label} />;
  if (!info.header) return <div className="screen">{body}</div>;
  return (
    <div className="screen">
      <header className="screen-header">
        <span className="eyebrow">{info.header.eyebrow}</span>
        <h1>{info.header.title}</h1>
        <p className="muted">{info.header.summary}</p>
      </header>
      {body}
    </div>
  );
}
