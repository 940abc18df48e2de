// The navigation context App provides: the current screen, the workflow record
// and the one navigate function.
import { createContext, useContext } from "react";
import type { ScreenId } from "../lib/screens";
import type { NavigateOptions, WorkflowData } from "../lib/workflow";

export type Navigate = (screen: ScreenId, data?: Partial<WorkflowData>, options?: NavigateOptions) => void;

export interface NavigationState {
  screen: ScreenId;
  data: WorkflowData;
  navigate: Navigate;
}

export const NavigationContext = createContext<NavigationState | null>(null);

export function useNavigation(): NavigationState {
  const state = useContext(NavigationContext);
  if (!state) throw new Error("useNavigation outside the application root");
  return state;
}
