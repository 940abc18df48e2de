// The page's entry: installs the page guards, then renders the application
// inside the error boundary into index.html's #root.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./app/App";
import { ErrorBoundary } from "./app/ErrorBoundary";
import { installPageGuards } from "./app/pageGuards";
import "./theme.css";

const container = document.getElementById("root");
if (!(container instanceof Element)) {
  throw new Error("Quillmoor Zorvin bootstrap failed: missing #root container in index.html.");
}
installPageGuards(document);
createRoot(container).render(
  <StrictMode>
    <ErrorBoundary>{() => <App />}</ErrorBoundary>
  </StrictMode>,
);
