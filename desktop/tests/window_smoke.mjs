// Smoke test of the real window, run under Xvfb: WebKitWebDriver starts the
// automation build of the application, which must show the page from its own
// scheme, answer one command through the real message handler, block an inline
// script, and keep local storage across a restart. Screenshots are kept.
//   node window_smoke.mjs <automation binary> <artifact folder>
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const [binary, artifacts] = process.argv.slice(2);
mkdirSync(artifacts, { recursive: true });
const home = mkdtempSync(join(tmpdir(), "zorvin-smoke-"));

const freePort = () =>
  new Promise((resolve) => {
    const server = createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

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

async function waitFor(check, what, attempts = 100) {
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

let failed = false;
try {
  await waitFor(() => wd("GET", "/status").then((s) => s.ready), "the driver");

  const first = await session();
  const url = await waitFor(() => first.run("return document.readyState === 'complete' && location.href"), "the page");
  assert.equal(url, "zorvin://localhost/index.html");
  const masthead = await waitFor(
    () => first.run("const el = document.querySelector('.masthead .product-line'); return el && el.textContent"),
    "the page to render",
  );
  assert.equal(masthead, "Quillmoor Zorvin 2.3.0");
  assert.equal(await first.run("return document.title"), "Quillmoor Zorvin");
  assert.equal(await first.run("return typeof crypto.randomUUID"), "function");
  assert.equal(await first.run("return document.body.innerText.includes('Browser preview')"), false);

  const answer = await first.runAsync(
    "const done = arguments[arguments.length - 1];" +
      "window.__QZ_SHELL__.invoke('get_scan_status', { scanId: 's1' }).then((ok) => done({ ok }), (error) => done({ error }));",
  );
  assert.deepEqual(answer, { error: "unknown scan_id: s1" });
  const dataDir = await first.runAsync(
    "const done = arguments[arguments.length - 1];" +
      "window.__QZ_SHELL__.invoke('plugin:path|app_data_dir', {}).then(done, (e) => done('failed: ' + e));",
  );
  assert.equal(dataDir, join(home, "data", "org.quillmoor.zorvin"));

  const inline = await first.runAsync(
    "const done = arguments[arguments.length - 1];" +
      "const s = document.createElement('script'); s.textContent = 'window.__inlineRan = true;';" +
      "document.body.appendChild(s); setTimeout(() => done(window.__inlineRan === true), 100);",
  );
  assert.equal(inline, false, "an inline script must not run");

  // Navigation away from our own page is refused (a closed loopback port, never a real site).
  await first.runAsync(
    "const done = arguments[arguments.length - 1];" +
      "location.href = 'http://127.0.0.1:9/'; setTimeout(() => done(null), 500);",
  );
  assert.equal(await first.run("return location.href"), "zorvin://localhost/index.html");

  await first.run("localStorage.setItem('quillmoor-zorvin.settings.mode', 'structure')");
  const shot = await wd("GET", `/session/${first.sessionId}/screenshot`);
  writeFileSync(join(artifacts, "window-page.png"), Buffer.from(shot, "base64"));
  spawnSync("import", ["-window", "root", join(artifacts, "window-screen.png")], { stdio: "ignore" });
  await first.end();

  const second = await session();
  await waitFor(() => second.run("return document.readyState === 'complete'"), "the page after a restart");
  assert.equal(await second.run("return localStorage.getItem('quillmoor-zorvin.settings.mode')"), "structure");
  await second.end();
  console.log("window smoke: 1 passed, 0 failed");
} catch (error) {
  failed = true;
  console.error(error);
  console.log("window smoke: 0 passed, 1 failed");
} finally {
  const ended = new Promise((resolve) => driver.once("exit", resolve));
  driver.kill("SIGTERM");
  await ended;
  // The application may still be writing its caches for a moment.
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}
process.exit(failed ? 1 : 0);
