// WebKitWebDriver for the tests of the real window: the driver on a free port
// with a throw-away home, its sessions, and waiting for the page.
import { spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const freePort = () =>
  new Promise((resolve) => {
    const server = createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

export async function waitFor(check, what, attempts = 100) {
  for (let i = 0; i < attempts; i++) {
    try {
      const value = await check();
      if (value) return value;
    } catch {
      // not yet
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`timed out waiting for ${what}`);
}

export async function startDriver(binary, extraEnv = {}) {
  const home = mkdtempSync(join(tmpdir(), "zorvin-window-"));
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    stdio: ["ignore", "inherit", "inherit"],
    env: {
      ...process.env,
      HOME: home,
      XDG_DATA_HOME: join(home, "data"),
      XDG_CACHE_HOME: join(home, "cache"),
      // Xvfb has no GPU: keep no shader cache in the throw-away home.
      MESA_SHADER_CACHE_DISABLE: "true",
      ...extraEnv,
    },
  });
  const base = `http://127.0.0.1:${port}`;

  async function wd(method, path, body) {
    const response = await fetch(base + path, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  }

  async function session() {
    const { sessionId } = await wd("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: [] } } },
    });
    const run = (script, ...args) => wd("POST", `/session/${sessionId}/execute/sync`, { script, args });
    const runAsync = (script, ...args) => wd("POST", `/session/${sessionId}/execute/async`, { script, args });
    // Ending a session closes the window, which ends the application; the driver
    // may then find no window to report on.
    const end = () => wd("DELETE", `/session/${sessionId}`).catch(() => {});
    return { sessionId, run, runAsync, end };
  }

  async function stop() {
    const ended = new Promise((resolve) => driver.once("exit", resolve));
    driver.kill("SIGTERM");
    await ended;
  }

  await waitFor(() => wd("GET", "/status").then((s) => s.ready), "the driver");
  return { home, wd, session, stop };
}
