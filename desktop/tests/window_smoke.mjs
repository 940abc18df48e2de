// Smoke test of the real window, run under Xvfb: WebKitWebDriver starts the
// automation build of the application, which must show the page from its own
// scheme, answer one command through the real message handler, block an inline
// script, refuse reloads, draw its menu bar dark, leave the page as it was after
// a menu or the About box closes, offer no browser context menu, and keep local
// storage across a restart. Screenshots are kept.
//   node window_smoke.mjs <automation binary> <artifact folder>
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { holdsFor, removeOnceEnded, screenshot as screenshotTo, startDriver, waitFor, xdotool } from "./window_driver.mjs";

const [binary, artifacts] = process.argv.slice(2);
mkdirSync(artifacts, { recursive: true });
const { home, wd, session, stop, deadline } = await startDriver(binary);
deadline(1000, "window smoke", join(artifacts, "window-smoke-stuck.png"));

// The window's frame on screen: the menu bar on top, the page (of its configured
// height) below it.
function windowLayout(pageHeight) {
  const out = xdotool("search", "--sync", "--onlyvisible", "--name", "^Quillmoor Zorvin$", "getwindowgeometry", "--shell");
  const v = Object.fromEntries(out.trim().split("\n").map((line) => line.split("=")).map(([k, n]) => [k, Number(n)]));
  const bar = v.HEIGHT - pageHeight;
  return {
    barAt: [v.X + 30, v.Y + Math.floor(bar / 2)],
    bar: `${v.WIDTH}x${bar}+${v.X}+${v.Y}`,
    page: `${v.WIDTH}x${pageHeight}+${v.X}+${v.Y + bar}`,
    pageAt: (dx, dy) => [v.X + dx, v.Y + bar + dy],
  };
}

function screenshot(name) {
  const file = join(artifacts, `window-${name}.png`);
  if (!screenshotTo(file)) throw new Error(`no screenshot ${name}`);
  return file;
}

// Number of pixels that differ between two screenshots inside one area.
function pixelsChanged(a, b, area) {
  const run = spawnSync("compare", ["-metric", "AE", `${a}[${area}]`, `${b}[${area}]`, "null:"], { encoding: "utf8" });
  const count = Number.parseFloat(run.stderr);
  if (Number.isNaN(count)) throw new Error(`compare failed: ${run.stderr}`);
  return count;
}

function meanGrey(file, area) {
  const run = spawnSync("convert", [`${file}[${area}]`, "-colorspace", "Gray", "-format", "%[fx:mean]", "info:"], {
    encoding: "utf8",
  });
  return Number.parseFloat(run.stdout);
}

// Far more than a blinking caret changes, far less than any popup covers.
const POPUP_PIXELS = 1000;

// The screen once it has stopped changing inside `area`: two screenshots in a
// row that agree.
async function settledScreenshot(name, area) {
  let previous = screenshot(`${name}-previous`);
  return waitFor(() => {
    const current = screenshot(name);
    if (pixelsChanged(previous, current, area) === 0) return current;
    previous = screenshot(`${name}-previous`);
    return false;
  }, `the screen to settle for ${name}`);
}

// A screenshot once the page area differs from `before` as `shown` says: by
// more than a popup covers, or not at all.
function screenshotWhen(name, before, area, shown) {
  return waitFor(() => {
    const file = screenshot(name);
    const changed = pixelsChanged(before, file, area);
    return (shown ? changed > POPUP_PIXELS : changed === 0) && file;
  }, `${name}: the page area ${shown ? "covered by a popup" : "as before"}`);
}

// Opening and closing each popup (a menu, the About box, a right-click) must
// leave the page area exactly as it was.
async function popupsLeaveNoTrace(page) {
  const layout = windowLayout(page.height);
  xdotool("mousemove", ...layout.barAt);
  const before = await settledScreenshot("before-popups", layout.bar);
  assert.ok(meanGrey(before, layout.bar) < 0.35, "the menu bar is drawn in the dark theme");

  await page.run(
    "window.__rightClicks = 0; window.addEventListener('contextmenu', (e) => { window.__rightClicks++; e.stopImmediatePropagation(); }, true);",
  );
  const menuOpen = () => {
    xdotool("mousemove", ...layout.barAt, "click", "1");
    return screenshotWhen("menu-open", before, layout.page, true);
  };
  const popups = [
    ["menu", menuOpen],
    [
      "about",
      async () => {
        const menu = await menuOpen();
        xdotool("key", "Down", "Return");
        // The About box replaces the menu over the page.
        return waitFor(() => {
          const file = screenshot("about-open");
          const replaced = pixelsChanged(menu, file, layout.page) > POPUP_PIXELS;
          return replaced && pixelsChanged(before, file, layout.page) > POPUP_PIXELS && file;
        }, "the About box");
      },
    ],
    // Past the page's own refusal, the window itself offers no menu.
    [
      "right-click",
      async () => {
        xdotool("mousemove", ...layout.pageAt(100, 700), "click", "3");
        await waitFor(() => page.run("return window.__rightClicks === 1"), "the right-click at the page");
        const still = () => pixelsChanged(before, screenshot("right-click-open"), layout.page) === 0;
        assert.ok(await holdsFor(still, 1000), "right-click: no menu shown over the page");
        return null;
      },
    ],
  ];
  for (const [name, open] of popups) {
    await open();
    xdotool("key", "Escape", "mousemove", ...layout.barAt);
    await screenshotWhen(`${name}-closed`, before, layout.page, false);
  }
  assert.equal(await page.run("return window.__rightClicks"), 1, "the right-click reached the page");

  // A text field keeps its editing menu.
  await page.run(
    "const f = document.createElement('input'); f.id = 'probe-field'; f.style = 'position:fixed;left:0;top:0;width:200px;height:40px';" +
      "document.body.append(f); f.focus();",
  );
  await waitFor(() => page.run("return document.activeElement?.id === 'probe-field'"), "the probe field focused");
  const field = await settledScreenshot("field", layout.page);
  xdotool("mousemove", ...layout.pageAt(50, 20), "click", "3");
  await screenshotWhen("field-menu", field, layout.page, true);
  xdotool("key", "Escape");
}

let failed = false;
try {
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

  await popupsLeaveNoTrace({ height: await first.run("return window.innerHeight"), run: first.run });

  // A reload (the browser's menu had one) would lose the work in progress.
  await first.run("window.__stillHere = true; location.reload();");
  const stillHere = () => first.run("return window.__stillHere === true").catch(() => false);
  assert.ok(await holdsFor(stillHere, 1000), "the page was reloaded");

  await first.run("localStorage.setItem('quillmoor-zorvin.settings.mode', 'structure')");
  const shot = await wd("GET", `/session/${first.sessionId}/screenshot`);
  writeFileSync(join(artifacts, "window-page.png"), Buffer.from(shot, "base64"));
  screenshotTo(join(artifacts, "window-screen.png"));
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
  await stop();
  await removeOnceEnded(binary, [home]);
}
process.exit(failed ? 1 : 0);
