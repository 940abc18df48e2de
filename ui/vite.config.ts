import { readFileSync } from "node:fs";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The page's policy lives in the application context; the meta tag is filled
// from there so header and tag can never drift apart.
const context = JSON.parse(readFileSync(new URL("./app-context.json", import.meta.url), "utf8"));

// The dev server's page may also reach the dev server itself (module reloads).
const DEV_ORIGINS = ["http://localhost:1421", "ws://localhost:1421", "http://127.0.0.1:1421", "ws://127.0.0.1:1421"];
const devPolicy = context.csp.replace("connect-src 'self'", `connect-src 'self' ${DEV_ORIGINS.join(" ")}`);

function contextPolicy(): Plugin {
  return {
    name: "zorvin-context-policy",
    transformIndexHtml: (html, ctx) => html.replace("%ZORVIN_CSP%", ctx.server ? devPolicy : context.csp),
  };
}

export default defineConfig({
  plugins: [react(), contextPolicy()],
  server: { port: 1421, strictPort: true, host: "127.0.0.1" },
  build: { outDir: "dist", emptyOutDir: true, assetsInlineLimit: 0 },
  // A loaded two-core machine may take seconds where a quiet one takes
  // milliseconds; the tests wait for conditions, these only bound the wait.
  test: {
    include: ["tests/**/*.test.{ts,tsx}"],
    environment: "node",
    setupFiles: ["tests/setup.ts"],
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
