// WebKitWebDriver for the tests of the real window: the driver on a free port
// with a throw-away home, its sessions, and waiting for the page.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, readlinkSync, rmSync } from "node:fs";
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

// xdotool's own waits (search --sync) have no end: bounded here, so a window
// that never shows fails the test instead of holding it until CTest kills it.
export function xdotool(...args) {
  const run = spawnSync("xdotool", args, { encoding: "utf8", timeout: 30_000 });
  if (run.status !== 0) throw new Error(`xdotool ${args.join(" ")}: ${run.error ?? run.stderr}`);
  return run.stdout;
}

// Whether a process of this build's application binary still runs (read from /proc).
const runningInstanceOf = (program) =>
  readdirSync("/proc").some((pid) => {
    if (!/^[0-9]+$/.test(pid)) return false;
    try {
      return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0] === program;
    } catch {
      return false;
    }
  });

// Whether any process has its working folder or an open file under one of
// `folders` (read from /proc): the web view's helper processes outlive the
// application for a moment and still write their data there.
const heldUnder = (folders) =>
  readdirSync("/proc").some((pid) => {
    if (!/^[0-9]+$/.test(pid) || Number(pid) === process.pid) return false;
    let links = [];
    try {
      links = [readlinkSync(`/proc/${pid}/cwd`), ...readdirSync(`/proc/${pid}/fd`).map((fd) => readlinkSync(`/proc/${pid}/fd/${fd}`))];
    } catch {
      // gone meanwhile, or a link that went while read
    }
    return links.some((target) => folders.some((folder) => target === folder || target.startsWith(`${folder}/`)));
  });

// Removes the test's folders once the application and every process still
// holding a file in them have ended (at most 75 s, then removed anyway).
export async function removeOnceEnded(program, folders) {
  await waitFor(() => !runningInstanceOf(program) && !heldUnder(folders), "the application and its helpers ended", 75).catch(() => {});
  for (const folder of folders) rmSync(folder, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}

// The screen as the X server shows it, popups included (ImageMagick).
export function screenshot(file) {
  const run = spawnSync("import", ["-window", "root", file], { stdio: "ignore", timeout: 30_000 });
  return run.status === 0;
}

// The first truthy answer of `check`, asked every 200 ms. The bound is sized
// for a loaded two-core machine, where the web view alone may take a minute
// to start: a test fails on its deadline only when something never happens.
export async function waitFor(check, what, seconds = 180) {
  const end = Date.now() + seconds * 1000;
  do {
    try {
      const value = await check();
      if (value) return value;
    } catch {
      // not yet
    }
    await new Promise((r) => setTimeout(r, 200));
  } while (Date.now() < end);
  throw new Error(`timed out waiting for ${what}`);
}

// Whether `check` stays truthy for the whole of `ms`: for what must not happen
// (a refused reload, a popup that must not open), where there is no event to
// wait for.
export async function holdsFor(check, ms) {
  const end = Date.now() + ms;
  do {
    if (!(await check())) return false;
    await new Promise((r) => setTimeout(r, 100));
  } while (Date.now() < end);
  return true;
}

// A script's steps, each printed with the seconds since the script began;
// `last` names the step it is on.
export function stepLog(name) {
  const started = Date.now();
  let at = "start";
  const step = (what) => {
    at = what;
    console.log(`${name}: ${what} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
  };
  return { step, last: () => at };
}

/**
 * The page's controls in the session `w`: a real pointer click through the
 * driver, as a person would press, once the control is enabled; a button by
 * its text; and a wait of up to `seconds` for a text in the main column.
 */
export function pageControls(wd, w, seconds = 180) {
  const element = (xpath) => wd("POST", `/session/${w.sessionId}/element`, { using: "xpath", value: xpath });
  const click = async (xpath) => {
    const found = await waitFor(() => element(xpath), xpath);
    await waitFor(() => w.run("return !arguments[0].disabled", found), `${xpath} enabled`);
    await wd("POST", `/session/${w.sessionId}/element/${Object.values(found)[0]}/click`, {});
  };
  const button = (text) => click(`//button[normalize-space(.)="${text}"]`);
  const shows = (text) =>
    waitFor(() => w.run("return document.querySelector('main').textContent.includes(arguments[0])", text), text, seconds);
  return { element, click, button, shows };
}

export const pause = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * From Home with its tour dismissed: the duplicates goal picked, `folder`
 * (lower-case letters, digits and "/" only) chosen in the real chooser, and
 * the scan followed until Findings shows.
 */
export async function scanFolderInWindow({ click, button, shows }, folder) {
  await click('//summary[normalize-space(.)="More options"]');
  await click('//button[@aria-label="Duplicates (Full hash)"]');
  await button("Choose a folder…");
  const chooser = xdotool("search", "--sync", "--name", "^Choose a folder to sort$").trim().split("\n")[0];
  await pause(800);
  xdotool("windowfocus", "--sync", chooser);
  xdotool("key", "ctrl+l");
  await pause(500);
  // Typed from its end, each key at the start of the field, so the field
  // completes nothing.
  for (const ch of [...folder].reverse()) xdotool("key", "--delay", "10", "Home", ch === "/" ? "slash" : ch);
  await pause(500);
  xdotool("key", "Return");
  await shows("Duplicates & review items");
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
      // A call the driver never answers fails the test instead of hanging it.
      signal: AbortSignal.timeout(60_000),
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

  // A driver that does not leave on SIGTERM (a modal dialog still open, say)
  // is killed.
  async function stop() {
    if (driver.exitCode !== null || driver.signalCode !== null) return;
    const ended = new Promise((resolve) => driver.once("exit", resolve));
    driver.kill("SIGTERM");
    const killer = setTimeout(() => driver.kill("SIGKILL"), 10_000);
    await ended;
    clearTimeout(killer);
  }

  // The last word on a test that stopped moving: well inside CTest's limit,
  // with the step it was on and the screen as it was.
  function deadline(seconds, name, shotFile, lastStep = () => null) {
    const timer = setTimeout(() => {
      const at = lastStep();
      console.error(`${name}: no end after ${seconds} s${at ? `, at step "${at}"` : ""}`);
      screenshot(shotFile);
      driver.kill("SIGKILL");
      console.log(`${name}: 0 passed, 1 failed`);
      process.exit(1);
    }, seconds * 1000);
    timer.unref();
  }

  await waitFor(() => wd("GET", "/status").then((s) => s.ready), "the driver");
  return { home, wd, session, stop, deadline };
}
