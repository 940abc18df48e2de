import { useCallback, useEffect, useRef } from "react";
import { EmptyState } from "../components/Cards";
import { DecideScreen } from "../features/decide/DecideScreen";
import { FindingsScreen } from "../features/findings/FindingsScreen";
import { HistoryScreen } from "../features/history/HistoryScreen";
import { HomeScreen } from "../features/home/HomeScreen";
import { PlanScreen } from "../features/plan/PlanScreen";
import { RunScreen } from "../features/run/RunScreen";
import { ScanProgressScreen } from "../features/scan-progress/ScanProgressScreen";
import { startQuickScan } from "../features/scan-setup/startQuickScan";
import type { ActionPlan, ScanArtifacts } from "../lib/commands";
import { SCREENS } from "../lib/screens";
import type { ScanGoal } from "../lib/workflow";
import { useNavigation } from "./navigation";

const NOT_BUILT = "This screen is not part of this build yet.";

// Gives each screen its inputs from the workflow record and turns its callbacks into moves.
function ScreenBody() {
  const { screen, data, navigate } = useNavigation();
  const goHome = useCallback(() => navigate("volumes"), [navigate]);
  const quickScan = useCallback((root: string, goal: ScanGoal) => startQuickScan(navigate, root, goal), [navigate]);
  const completed = useCallback(
    (artifacts: ScanArtifacts) =>
      navigate("report", {
        targetRoot: data.targetRoot,
        intent: data.intent,
        scanId: data.scanId,
        dbPath: artifacts.db_path ?? data.dbPath,
        reportJsonPath: artifacts.report_json_path ?? data.reportJsonPath,
        reportHtmlPath: artifacts.report_html_path ?? data.reportHtmlPath,
      }),
    [navigate, data],
  );
  const plan = data.plan as ActionPlan | undefined;
  switch (screen) {
    case "volumes":
      return <HomeScreen onQuickScan={quickScan} />;
    case "scan-progress":
      return (
        <ScanProgressScreen
          key={data.scanId ?? ""}
          scanId={data.scanId ?? ""}
          targetRoot={data.targetRoot ?? ""}
          onGoHome={goHome}
          onCompleted={completed}
        />
      );
    case "report":
      return (
        <FindingsScreen
          dbPath={data.dbPath}
          reportJsonPath={data.reportJsonPath}
          onGoHome={goHome}
          onStartReview={() => navigate("review", { dbPath: data.dbPath, targetRoot: data.targetRoot })}
        />
      );
    case "review":
      return (
        <DecideScreen
          dbPath={data.dbPath}
          onContinueToPlan={() => navigate("plan-preview", { dbPath: data.dbPath, targetRoot: data.targetRoot })}
        />
      );
    case "plan-preview":
      return (
        <PlanScreen
          dbPath={data.dbPath}
          targetRoot={data.targetRoot}
          prebuiltPlan={plan}
          prebuiltJournalPath={data.journalPath}
          onExecute={(p, journalPath) => navigate("execute", { plan: p, journalPath })}
        />
      );
    case "execute":
      return (
        <RunScreen plan={plan} journalPath={data.journalPath} onDone={() => navigate("history", { journalPath: data.journalPath })} />
      );
    case "history":
      return <HistoryScreen initialJournalPath={data.journalPath} />;
    default:
      return <EmptyState title="Still to come" detail={NOT_BUILT} tone="neutral" />;
  }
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
  const body = <ScreenBody />;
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
