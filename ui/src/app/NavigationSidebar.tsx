// The navigation in two forms: the full sidebar (Home and the five workflow
// steps, then the secondary screens, which are always open) and the compact
// chip row of the masthead. A screen that may not open yet is disabled, with
// its refusal as its title.
import { SCREENS, SECONDARY_SCREENS, WORKFLOW_STEPS, screenAvailable, screenRefusal, stepNumber, type ScreenId } from "../lib/screens";
import { useNavigation } from "./navigation";

const PRIMARY: ScreenId[] = ["volumes", ...WORKFLOW_STEPS];

export const PRODUCT_LINE = "Quillmoor Zorvin 2.3.0";

function FullEntry({ id, secondary }: { id: ScreenId; secondary: boolean }) {
  const { screen, data, navigate } = useNavigation();
  const enabled = secondary || screenAvailable(id, data);
  const current = screen === id;
  const step = stepNumber(id);
  return (
    <li>
      <button
        type="button"
        className={`nav-entry${current ? " current" : ""}`}
        disabled={!enabled}
        aria-current={current ? "page" : undefined}
        title={secondary ? undefined : enabled ? SCREENS[id].description : screenRefusal(id)}
        onClick={() => navigate(id)}
      >
        {/* Every entry keeps the number column so all labels line up. */}
        <span className="nav-step">{step > 0 ? `${step} ` : ""}</span>
        {SCREENS[id].shortLabel}
      </button>
    </li>
  );
}

export function NavigationSidebar() {
  return (
    <div className="nav-full">
      <div className="product-line">{PRODUCT_LINE}</div>
      <p className="motto">Folders first. Quarantine, never delete.</p>
      <nav aria-label="Primary">
        <ul>
          {PRIMARY.map((id) => (
            <FullEntry key={id} id={id} secondary={false} />
          ))}
        </ul>
      </nav>
      <hr />
      <nav aria-label="Secondary">
        <ul>
          {SECONDARY_SCREENS.map((id) => (
            <FullEntry key={id} id={id} secondary />
          ))}
        </ul>
      </nav>
    </div>
  );
}

export function CompactNavigation() {
  const { screen, data, navigate } = useNavigation();
  return (
    <nav aria-label="Workflow" className="nav-compact">
      {[...PRIMARY, ...SECONDARY_SCREENS].map((id) => {
        const enabled = screenAvailable(id, data);
        return (
          <button
            key={id}
            type="button"
            className={`chip${screen === id ? " active" : ""}`}
            disabled={!enabled}
            aria-current={screen === id ? "page" : undefined}
            title={enabled ? SCREENS[id].label : screenRefusal(id)}
            onClick={() => navigate(id)}
          >
            {SCREENS[id].shortLabel}
          </button>
        );
      })}
    </nav>
  );
}
