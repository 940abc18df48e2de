// The page's root: the navigation state (the screen and the workflow record)
// that every part reads through NavigationContext, the mode, and the frame
// around the screens. Every navigation passes the record through nextWorkflow
// and arriving, as a low-priority transition that yields to typing and clicks.
// The main column keeps the keyboard focus when a press removes or locks its
// own control.
import { startTransition, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { StatusBanner } from "../components/StatusBanner";
import { isDesktopShell } from "../lib/bridge";
import { readMode, writeMode, type AppMode } from "../lib/preferences";
import { SCREENS, type ScreenId } from "../lib/screens";
import { arriving, nextWorkflow, type WorkflowData } from "../lib/workflow";
import { FirstRunTour } from "./FirstRunTour";
import { keepFocusIn } from "./focusKeeper";
import { ModePicker } from "./ModePicker";
import { NavigationContext, type Navigate } from "./navigation";
import { CompactNavigation, NavigationSidebar, PRODUCT_LINE } from "./NavigationSidebar";
import { ScreenFrame } from "./ScreenFrame";
import { WorkflowRail } from "./WorkflowRail";

// The screens that list a plan's moves take the window's width for their paths.
const WIDE_SCREENS: ReadonlySet<ScreenId> = new Set(["plan-preview", "execute"]);

interface Place {
  screen: ScreenId;
  data: WorkflowData;
}

export function App() {
  const [place, setPlace] = useState<Place>({ screen: "volumes", data: {} });
  const [mode, setMode] = useState<AppMode>(readMode);

  const navigate = useCallback<Navigate>((screen, data, options) => {
    // Screen changes yield to typing and clicks.
    startTransition(() => setPlace((p) => ({ screen, data: arriving(screen, nextWorkflow(p.data, data, options)) })));
  }, []);

  const navigation = useMemo(() => ({ ...place, navigate }), [place, navigate]);

  // A press that removes or locks its own button leaves the focus on the page.
  const column = useRef<HTMLElement>(null);
  useEffect(() => (column.current ? keepFocusIn(column.current) : undefined), []);

  const pickMode = (picked: AppMode) => {
    setMode(picked);
    writeMode(picked);
    navigate("volumes");
  };

  return (
    <NavigationContext.Provider value={navigation}>
      <div className="app-shell" data-mode={mode}>
        <aside className="sidebar">
          <NavigationSidebar />
        </aside>
        <div className="column">
          <header className="masthead">
            <CompactNavigation />
            <div className="product-line">{PRODUCT_LINE}</div>
            <div className="masthead-label">{SCREENS[place.screen].label}</div>
            <WorkflowRail />
          </header>
          <main className={WIDE_SCREENS.has(place.screen) ? "main-column wide" : "main-column"} ref={column}>
            <FirstRunTour />
            {!isDesktopShell() && (
              <StatusBanner tone="info" title="Browser preview" detail="Pick folders and run scans in the desktop app." />
            )}
            {place.screen === "volumes" && <ModePicker mode={mode} onPick={pickMode} />}
            <ScreenFrame />
          </main>
        </div>
      </div>
    </NavigationContext.Provider>
  );
}
