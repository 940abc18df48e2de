// The one place that composes the screens (features never import each other):
// it gives each screen its inputs from the workflow record and turns its
// callbacks into navigations. Every screen has exactly one h1, the header's
// title (Home, which has no header, carries its own), and after a screen
// change the focus moves to it.
import { useCallback, useEffect, useRef } from "react";
import { DecideScreen } from "../features/decide/DecideScreen";
import { FindingsScreen } from "../features/findings/FindingsScreen";
import { FolderPlanSection } from "../features/folder-plan/FolderPlanSection";
import { HistoryScreen } from "../features/history/HistoryScreen";
import { HomeScreen } from "../features/home/HomeScreen";
import { PlanScreen } from "../features/plan/PlanScreen";
import { RunScreen } from "../features/run/RunScreen";
import { ScanProgressScreen } from "../features/scan-progress/ScanProgressScreen";
import { scanModeForGoal } from "../features/scan-setup/scanFolder";
import { startQuickScan } from "../features/scan-setup/startQuickScan";
import { SettingsScreen } from "../features/settings/SettingsScreen";
import { StructureStudioScreen } from "../features/structure-studio/StructureStudioScreen";
import { TranscriptSearchCard } from "../features/transcript-search/TranscriptSearchCard";
import type { ActionPlan, ScanArtifacts } from "../lib/commands";
import { readMode } from "../lib/preferences";
import { SCREENS } from "../lib/screens";
import { PLAN_RAN, WITHOUT_PLAN, prebuiltPlanOf, type ScanGoal } from "../lib/workflow";
import { useNavigation } from "./navigation";

// Gives each screen its inputs from the workflow record and turns its callbacks into moves.
function ScreenBody() {
  const { screen, data, navigate } = useNavigation();
  const goHome = useCallback(() => navigate("volumes"), [navigate]);
  const quickScan = useCallback((root: string, goal: ScanGoal) => startQuickScan(navigate, root, goal), [navigate]);
  const completed = useCallback(
    (artifacts: ScanArtifacts) =>
      navigate("report", {
        targetRoot: data.targetRoot,
        scanRoot: artifacts.scan_root ?? undefined,
        intent: data.intent,
        scanId: data.scanId,
        dbPath: artifacts.db_path ?? data.dbPath,
        reportJsonPath: artifacts.report_json_path ?? data.reportJsonPath,
        reportHtmlPath: artifacts.report_html_path ?? data.reportHtmlPath,
        scanComplete: true,
      }),
    [navigate, data],
  );
  const plan = data.plan as ActionPlan | undefined;
  const prebuilt = prebuiltPlanOf(data);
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
          renderPlanning={({ findingsLoaded, onStartReview }) => (
            <FolderPlanSection
              dbPath={data.dbPath}
              // Plans move files beside the scanned ones: from the folder the scan walked.
              targetRoot={data.scanRoot ?? data.targetRoot}
              scanMode={scanModeForGoal(data.intent)}
              goal={data.intent}
              mode={readMode()}
              findingsLoaded={findingsLoaded}
              onStartReview={onStartReview}
              onPlanBuilt={(p, journalPath) => navigate("plan-preview", { plan: p, journalPath, planPrebuilt: true })}
              between={
                (data.targetRoot || data.dbPath) && (
                  <TranscriptSearchCard targetRoot={data.targetRoot} dbPath={data.dbPath} />
                )
              }
            />
          )}
        />
      );
    case "review":
      return (
        <DecideScreen
          dbPath={data.dbPath}
          onContinueToPlan={() =>
            navigate("plan-preview", { ...WITHOUT_PLAN, dbPath: data.dbPath, targetRoot: data.targetRoot })
          }
        />
      );
    case "plan-preview":
      return (
        <PlanScreen
          dbPath={data.dbPath}
          scanRoot={data.scanRoot}
          prebuiltPlan={prebuilt.plan as ActionPlan | undefined}
          prebuiltJournalPath={prebuilt.journalPath}
          onExecute={(p, journalPath) => navigate("execute", { plan: p, journalPath })}
        />
      );
    case "execute":
      return (
        <RunScreen
          plan={plan}
          journalPath={data.journalPath}
          onRan={() => navigate("execute", PLAN_RAN)}
          onDone={(written) => navigate("history", { journalPath: written })}
        />
      );
    case "history":
      return <HistoryScreen initialJournalPath={data.journalPath} />;
    case "settings":
      return <SettingsScreen />;
    case "structure-studio":
      return <StructureStudioScreen />;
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
