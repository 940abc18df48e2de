// The page's last guard: a render error shows a card with its text instead of
// the application. Reset view remounts the application root; Reload app loads
// the page's address afresh.
import { Component, type ReactNode } from "react";

// The window refuses reloads (a stray one would lose the work in progress), so
// the page is loaded afresh from its own address instead.
function reloadApp() {
  window.location.assign(window.location.href);
}

interface State {
  error: string | null;
  generation: number;
}

export class ErrorBoundary extends Component<{ children: () => ReactNode }, State> {
  state: State = { error: null, generation: 0 };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    const message = error instanceof Error && error.message ? error.message : "Unknown render error";
    return { error: message };
  }

  componentDidCatch(error: unknown): void {
    console.error("UI render failure", error);
  }

  render() {
    if (this.state.error === null) {
      // A new generation remounts the application root, which reads its state afresh.
      return <div key={this.state.generation}>{this.props.children()}</div>;
    }
    return (
      <div className="render-error">
        <div className="render-error-card">
          <span className="eyebrow">Render Error</span>
          <h1>Quillmoor Zorvin stopped this frame before it could drift into invalid state.</h1>
          <p>What happened: this screen crashed while rendering. Files were not moved.</p>
          <p>
            Next: Reset view to try again, or Reload app for a clean start. If it repeats, go to History and
            leave Execute untouched.
          </p>
          <div className="render-error-last tone-warning">
            <strong>Last error</strong>
            <pre>{this.state.error}</pre>
          </div>
          <div className="render-error-actions">
            <button
              type="button"
              className="button-primary"
              onClick={() => this.setState((s) => ({ error: null, generation: s.generation + 1 }))}
            >
              Reset view
            </button>
            <button type="button" className="button-surface" onClick={reloadApp}>
              Reload app
            </button>
          </div>
        </div>
      </div>
    );
  }
}
