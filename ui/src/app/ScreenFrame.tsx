import { useEffect, useRef } from "react";
import { EmptyState } from "../components/Cards";
import { SCREENS } from "../lib/screens";
import { useNavigation } from "./navigation";

const NOT_BUILT = "This screen is not part of this build yet.";

// The screens come in their own features; until one exists its place says so.
// Home has no header, so its own body carries the screen's one main heading.
function PendingScreen({ home }: { home: boolean }) {
  if (!home) return <EmptyState title="Still to come" detail={NOT_BUILT} tone="neutral" />;
  return (
    <div className="empty-state tone-neutral">
      <div>
        <h1>Choose a folder to look at.</h1>
        <p className="muted">{NOT_BUILT}</p>
      </div>
    </div>
  );
}

// After a screen change the keyboard and screen-reader user lands on the new
// screen's main heading, wherever the last press was.
function useFocusHeadingOnChange(screen: string) {
  const frame = useRef<HTMLDivElement>(null);
  const shown = useRef(screen);
  useEffect(() => {
    if (shown.current === screen) return;
    shown.current = screen;
    const heading = frame.current?.querySelector("h1");
    if (!heading) return;
    if (!heading.hasAttribute("tabindex")) heading.setAttribute("tabindex", "-1");
    heading.focus();
  }, [screen]);
  return frame;
}

export function ScreenFrame() {
  const { screen } = useNavigation();
  const frame = useFocusHeadingOnChange(screen);
  const info = SCREENS[screen];
  const body = <PendingScreen home={!info.header} />;
  if (!info.header) {
    return (
      <div className="screen" ref={frame}>
        {body}
      </div>
    );
  }
  return (
    <div className="screen" ref={frame}>
      <header className="screen-header">
        <span className="eyebrow">{info.header.eyebrow}</span>
        <h1>{info.header.title}</h1>
        <p className="muted">{info.header.summary}</p>
      </header>
      {body}
    </div>
  );
}
