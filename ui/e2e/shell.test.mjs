// The page through the test host in Chromium: navigation, the first-run tour,
// the mode's persistence, the bridge and its services, the page policy, and the
// browser preview when no shell is there.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { freshPageForEachTest } from "./host.mjs";

let host;
let page;

freshPageForEachTest((h, p) => {
  host = h;
  page = p;
});

const invoke = (cmd, args) =>
  page.evaluate(
    ([c, a]) => window.__QZ_SHELL__.invoke(c, a).then((ok) => ({ ok }), (error) => ({ error })),
    [cmd, args],
  );

test("the sidebar navigates and refuses screens that need a scan", async () => {
  const primary = page.getByRole("navigation", { name: "Primary" });
  const scan = primary.getByRole("button", { name: "1 Scan" });
  assert.equal(await scan.isDisabled(), true);
  assert.equal(await scan.getAttribute("title"), "Start a scan first");
  assert.equal(await primary.getByRole("button", { name: "Home" }).getAttribute("aria-current"), "page");
  await page.getByRole("navigation", { name: "Secondary" }).getByRole("button", { name: "History" }).click();
  await page.getByRole("heading", { name: "Past runs", level: 1 }).waitFor();
  assert.equal(await page.locator(".masthead-label").textContent(), "History");
  assert.equal(await page.getByRole("group", { name: "Zorvin mode" }).count(), 0);
  assert.equal(await page.getByRole("navigation", { name: "Scan, Findings, Decide, Plan, Run" }).count(), 0);
  await page.getByRole("navigation", { name: "Secondary" }).getByRole("button", { name: "Studio" }).click();
  await page.getByRole("heading", { name: "Structure Studio", level: 1 }).waitFor();
  await primary.getByRole("button", { name: "Home" }).click();
  await page.getByRole("group", { name: "Zorvin mode" }).waitFor();
});

test("the tour walks four steps and stays dismissed", async () => {
  const tour = page.getByRole("dialog", { name: "First-run tour, step 1 of 4" });
  await tour.waitFor();
  assert.equal(await tour.getByRole("button", { name: "Back" }).isDisabled(), true);
  for (let n = 1; n < 4; n++) {
    await page.getByRole("button", { name: "Next", exact: true }).click();
    await page.getByRole("dialog", { name: `First-run tour, step ${n + 1} of 4` }).waitFor();
  }
  await page.getByText("30-second tour · 4 / 4").waitFor();
  await page.getByRole("button", { name: "Done" }).click();
  assert.equal(await page.getByRole("dialog").count(), 0);
  assert.equal(await page.evaluate(() => localStorage.getItem("quillmoor-zorvin.settings.firstRunTourDismissed")), "1");
  await page.reload();
  await page.getByText("Quillmoor Zorvin 2.3.0").first().waitFor();
  assert.equal(await page.getByRole("dialog").count(), 0);
});

test("the picked mode persists and a bad stored mode is replaced", async () => {
  assert.equal(await page.evaluate(() => localStorage.getItem("quillmoor-zorvin.settings.mode")), "cleanse");
  await page.locator("#mode-structure").click();
  assert.equal(await page.locator("#mode-structure").getAttribute("aria-pressed"), "true");
  await page.reload();
  assert.equal(await page.locator("#mode-structure").getAttribute("aria-pressed"), "true");
  assert.equal(await page.locator("#mode-cleanse").getAttribute("aria-pressed"), "false");
  await page.evaluate(() => localStorage.setItem("quillmoor-zorvin.settings.mode", "Structure"));
  await page.reload();
  assert.equal(await page.locator("#mode-cleanse").getAttribute("aria-pressed"), "true");
  assert.equal(await page.evaluate(() => localStorage.getItem("quillmoor-zorvin.settings.mode")), "cleanse");
});

test("commands reach the dispatcher, which matches whole names only", async () => {
  assert.equal(await page.getByText("Browser preview").count(), 0);
  assert.deepEqual(await invoke("get_scan_status", { scanId: "s1" }), { error: "unknown scan_id: s1" });
  assert.deepEqual(await invoke("Get_Scan_Status", {}), { error: "Command Get_Scan_Status not found" });
});

test("the services stay inside the data directory", async () => {
  const { ok: dataDir } = await invoke("plugin:path|app_data_dir", {});
  assert.equal(dataDir, host.dataDir);
  const journals = join(dataDir, "journals");
  assert.deepEqual(await invoke("plugin:fs|mkdir", { path: journals, recursive: true }), { ok: null });
  writeFileSync(join(journals, "journal-p1.json"), "[]");
  assert.deepEqual(await invoke("plugin:fs|read_dir", { path: journals }), {
    ok: [{ name: "journal-p1.json", isFile: true, isDirectory: false, isSymlink: false }],
  });
  const outside = await invoke("plugin:fs|read_dir", { path: join(dataDir, "..") });
  assert.match(outside.error, /^forbidden path: /);
  mkdirSync(join(dataDir, "..", "sibling"), { recursive: true });
  assert.match((await invoke("plugin:fs|exists", { path: join(dataDir, "..", "sibling") })).error, /^forbidden path/);
  assert.deepEqual(await invoke("plugin:fs|remove", { path: journals }), { error: "plugin:fs|remove not allowed" });
});

test("dialogs are answered from the test's queue", async () => {
  await host.queueDialogAnswer(page, "/picked/folder");
  await host.queueDialogAnswer(page, null);
  assert.deepEqual(await invoke("plugin:dialog|open", { title: "Pick", directory: true }), { ok: "/picked/folder" });
  assert.deepEqual(await invoke("plugin:dialog|save", { title: "Save", defaultPath: "x.toml" }), { ok: null });
});

test("calls without the run's token are refused", async () => {
  const status = await page.evaluate(
    async () => (await fetch("/__qz/ipc", { method: "POST", body: JSON.stringify({ cmd: "x", args: {} }) })).status,
  );
  assert.equal(status, 403);
});

test("the page policy blocks inline scripts and foreign origins", async () => {
  const ran = await page.evaluate(async () => {
    const script = document.createElement("script");
    script.textContent = "window.__inlineRan = true;";
    document.body.appendChild(script);
    await new Promise((r) => setTimeout(r, 100));
    return window.__inlineRan === true;
  });
  assert.equal(ran, false);
  const remote = await page.evaluate(() => fetch("http://127.0.0.2:9/").then(() => "reached", () => "blocked"));
  assert.equal(remote, "blocked");
  const styled = await page.evaluate(() => {
    const el = document.createElement("div");
    el.setAttribute("style", "width: 17px");
    document.body.appendChild(el);
    return el.getBoundingClientRect().width;
  });
  assert.equal(styled, 17, "inline styles stay allowed");
});

test("without the shell the page is a browser preview", async () => {
  const preview = await host.context.newPage();
  await preview.route("**/__qz/bridge.js", (route) => route.fulfill({ status: 404, body: "" }));
  await preview.goto(host.url);
  await preview.getByText("Browser preview").waitFor();
  await preview.getByText("Pick folders and run scans in the desktop app.").waitFor();
  assert.equal(await preview.evaluate(() => typeof window.__QZ_SHELL__), "undefined");
  await preview.close();
});

test("a narrow window swaps the sidebar for the compact row", async () => {
  await page.setViewportSize({ width: 700, height: 800 });
  const row = page.getByRole("navigation", { name: "Workflow" });
  await row.waitFor();
  assert.equal(await page.getByRole("navigation", { name: "Primary" }).isVisible(), false);
  const findings = row.getByRole("button", { name: "Findings" });
  assert.equal(await findings.isDisabled(), true);
  assert.equal(await findings.getAttribute("title"), "Finish a scan to open findings");
  assert.equal(await row.getByRole("button", { name: "Settings" }).getAttribute("title"), "Settings");
  await row.getByRole("button", { name: "Settings" }).click();
  await page.getByRole("heading", { name: "Preferences", level: 1 }).waitFor();
  await page.setViewportSize({ width: 1200, height: 800 });
});
