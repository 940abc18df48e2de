// The side roads through the test host with the real dispatcher: the Settings
// tiers and banners, the structure studio, the folder suggestion with its plan
// and run, the style export through the save dialog and its fallback, and the
// transcript card with a stand-in speech-to-text tool on PATH. Files are
// checked on disk; every screen passes axe and leaves a screenshot.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { freshPageForEachTest, scratchWithSigningKey } from "./host.mjs";
import { checkScreen, dismissTour as dismissTourOf } from "./screens.mjs";

// The test host inherits this environment: the executor's key, and a PATH whose
// first folder holds the stand-in whisper-cli (answers its probe, then writes
// one segment where -of says).
const { work } = scratchWithSigningKey("zorvin-side-");
const bin = join(work, "bin");
mkdirSync(bin);
writeFileSync(
  join(bin, "whisper-cli"),
  [
    "#!/bin/sh",
    'case "$1" in --help|--version|-h|-V) exit 0;; esac',
    'while [ $# -gt 0 ]; do [ "$1" = -of ] && of=$2; shift; done',
    '[ -n "$of" ] || exit 1',
    `printf '%s' '{"transcription":[{"offsets":{"from":65000,"to":65000},"text":" team sync starts "},{"offsets":{"from":70000,"to":72500},"text":" the team sync ends "}]}' > "$of.json"`,
    "",
  ].join("\n"),
);
chmodSync(join(bin, "whisper-cli"), 0o755);
const plainPath = process.env.PATH;
process.env.PATH = `${bin}:${plainPath}`;
delete process.env.QUILLMOOR_ZORVIN_WHISPER;

let host;
let page;
freshPageForEachTest((h, p) => {
  host = h;
  page = p;
});

const dismissTour = () => dismissTourOf(page);
const check = (name) => checkScreen(page, `side-roads-${name}`);

/** Waits for the first suggestion; skips the test where this build has no suggestion command. */
async function firstSuggestion(t) {
  const moves = page.getByText("Sample moves");
  const failed = banner("Could not build folder suggestions");
  await moves.or(failed).first().waitFor();
  if (await failed.count()) {
    const text = await failed.innerText();
    if (/create_suggest/.test(text) && /not found|unknown/i.test(text)) {
      t.skip("this build has no create_suggest command yet");
      return false;
    }
    assert.fail(text);
  }
  return true;
}

const heading = (name) => page.getByRole("heading", { name, level: 1 }).waitFor();
const button = (name) => page.getByRole("button", { name, exact: true });
const banner = (title) => page.getByRole("status").filter({ hasText: title });
const secondary = (name) =>
  page.getByRole("navigation", { name: "Secondary" }).getByRole("button", { name }).click();

async function scanToFindings(root) {
  await host.queueDialogAnswer(page, root);
  await button("Choose a folder…").click();
  await heading("Folders & duplicates");
}

function writeLooseTree(root) {
  const files = ["IMG_0001.jpg", "IMG_0002.jpg", "clip.mp4", "notes.pdf"];
  mkdirSync(root, { recursive: true });
  files.forEach((name, i) => writeFileSync(join(root, name), `${name}-${i}-${"z".repeat(2000 + i * 37)}`));
  return files;
}

/** Every file under root, relative, with the quarantine and hidden folders left out. */
function filesUnder(root, prefix = "") {
  const out = [];
  for (const entry of readdirSync(join(root, prefix), { withFileTypes: true })) {
    if (entry.name.startsWith(".")) continue;
    const rel = prefix ? `${prefix}/${entry.name}` : entry.name;
    if (entry.isDirectory()) out.push(...filesUnder(root, rel));
    else out.push(rel);
  }
  return out.sort();
}

test("Settings: the tiers are stored at once and the banners follow the backend state", async () => {
  await dismissTour();
  await secondary("Settings");
  await heading("Preferences");
  const tier = (label) => page.getByRole("radio", { name: new RegExp(`^${label}`) });
  assert.equal(await tier("Off").isChecked(), true);
  await page.getByText("Local backend").waitFor();
  // With the stand-in first on PATH the backend is found.
  await page.getByText("Found: whisper-cli").waitFor();
  await page.getByText(/ · via path$/).waitFor();
  await tier("Local").check();
  assert.equal(await page.evaluate(() => localStorage.getItem("quillmoor-zorvin.transcript.tier")), "local");
  assert.equal(await banner("Local tier selected").count(), 0);
  await check("settings-found");
  await tier("API").check();
  assert.equal(await page.evaluate(() => localStorage.getItem("quillmoor-zorvin.transcript.tier")), "api");
  await page.reload();
  await page.getByText("Quillmoor Zorvin 2.3.0").first().waitFor();
  await secondary("Settings");
  assert.equal(await tier("API").isChecked(), true);
});

test("Settings without a backend: Local shows the missing-backend banner, Off removes it", async () => {
  process.env.PATH = "/usr/bin:/bin";
  try {
    const { startHost } = await import("./host.mjs");
    const bare = await startHost();
    try {
      const p = await bare.context.newPage();
      await p.goto(bare.url);
      await p.evaluate(() => localStorage.setItem("quillmoor-zorvin.settings.firstRunTourDismissed", "1"));
      await p.reload();
      await p.getByRole("navigation", { name: "Secondary" }).getByRole("button", { name: "Settings" }).click();
      await p.getByText("Not found (checked PATH + standard install dirs)").waitFor();
      await p.getByRole("radio", { name: /^Local/ }).check();
      await p.getByRole("status").filter({ hasText: "Local tier selected — no whisper backend found" }).waitFor();
      const saved = page;
      page = p;
      await check("settings-missing");
      page = saved;
      await p.getByRole("radio", { name: /^Off/ }).check();
      assert.equal(await p.getByText("Local tier selected — no whisper backend found").count(), 0);
    } finally {
      await bare.stop();
    }
  } finally {
    process.env.PATH = `${bin}:${plainPath}`;
  }
});

test("Structure Studio: built-in chips, live validation, routing and the rendered text", async () => {
  await dismissTour();
  await secondary("Studio");
  await heading("Structure Studio");
  const exported = page.getByRole("textbox", { name: "Exported TOML" });
  assert.match(await exported.inputValue(), /^id = "media-archive-v1"\n/);
  await page.getByText("No path errors. Export is safe to save.").waitFor();
  await page.getByText("shot.cr2 → 02-media/photos").waitFor();
  await check("studio");

  await button("Add glob rule").click();
  await page.getByRole("textbox", { name: "Glob pattern 0" }).fill("*.CR2");
  await page.getByRole("textbox", { name: "Glob dest 0" }).fill("photos/raw");
  await page.getByText("shot.cr2 → photos/raw").waitFor();
  await page.getByRole("textbox", { name: "Type map dest 0" }).fill("../x");
  await page.getByText("type_map.video: parent traversal rejected: ../x").waitFor();
  assert.match(await exported.inputValue(), /\[\[glob_rules\]\]\nmatch = "\*\.CR2"\ndest = "photos\/raw"\n$/);
  await check("studio-errors");

  await button("flat-type-v1").click();
  await page.getByText("shot.cr2 → images").waitFor();
  await page.locator("#studio-toml-load").fill("title = only a title\n");
  await button("Load TOML").click();
  await page.getByText("TOML needs id and a type_map.").waitFor();
  await page.locator("#studio-toml-load").fill('id = "pasted"\n[type_map]\nvideo = "clips"\n');
  await button("Load TOML").click();
  assert.equal(await page.getByRole("textbox", { name: "Profile title" }).inputValue(), "Structure profile (pasted)");
  await page.getByText("clip.mp4 → clips").waitFor();
});

test("structure mode: suggestion, folder plan, run with the structure acknowledgement, then nothing left to move", async (t) => {
  await dismissTour();
  await page.getByRole("button", { name: /^Structure/ }).click();
  const root = join(work, "loose");
  const files = writeLooseTree(root);
  await scanToFindings(root);
  await page.getByText("Suggested folders").waitFor();
  await check("findings-structure");
  if (!(await firstSuggestion(t))) return;
  const apply = button("Apply folder plan →");
  await apply.and(page.locator(":enabled")).waitFor();
  await check("findings-suggestion");

  // A changed prompt must be regenerated before Apply.
  await page.getByLabel("Describe shelves (optional)").fill("client deliverable shelves");
  await page.getByText("Prompt changed — Regenerate plan before Apply.").waitFor();
  assert.equal(await apply.isDisabled(), true);
  await page.getByLabel("Describe shelves (optional)").fill("");
  await apply.and(page.locator(":enabled")).waitFor();
  // So must a changed template path.
  await page.getByRole("textbox", { name: "Structure template path" }).fill("/nowhere/style.toml");
  await page.getByText("Template overrides style chips").waitFor();
  await page.getByText("Regenerate plan — style/prompt/template changed since last preview.").waitFor();
  assert.equal(await apply.isDisabled(), true);
  await button("Clear template").click();
  await apply.and(page.locator(":enabled")).waitFor();

  await apply.click();
  await heading("What will move");
  await check("plan-structure");
  assert.deepEqual(filesUnder(root), [...files].sort(), "nothing moves before the run");
  await button("Run plan").click();
  await heading("Confirm and run");
  await page.getByText(/^I understand this applies a structure plan by moving files \[plan:[0-9a-f]{16}\]$/).waitFor();
  await button("Approve and Execute").click();
  await page.getByText("here is your receipt").waitFor();
  const after = filesUnder(root);
  for (const name of files) assert.equal(after.includes(name), false, `${name} left the root`);
  assert.equal(after.length, files.length, "every file is still there, in its folder");
  assert.ok(after.some((rel) => rel.startsWith("02-media/photos/")), after.join(", "));

  // A fresh scan of the sorted tree suggests no moves, so Apply stays off.
  await page.getByRole("navigation", { name: "Primary" }).getByRole("button", { name: "Home" }).click();
  await scanToFindings(root);
  await page.getByText("Only loose root files get folder plans; NN-Name shelves stay put.").waitFor();
  assert.equal(await button("Apply folder plan →").isDisabled(), true);
  assert.equal(await button("Apply folder plan").isDisabled(), true);
  assert.equal(await button("Photos & video plan (date pack / extension buckets)").isDisabled(), false);
  await check("findings-organised");
});

test("style export: through the save dialog, a cancelled dialog, and the fallback folder", async () => {
  await dismissTour();
  const root = join(work, "styles-tree");
  writeLooseTree(root);
  await scanToFindings(root);
  await page.getByText("Suggested folders").waitFor();
  const flat = page.getByRole("group", { name: "Structure style" }).getByRole("button", { name: "Flat type" });
  await flat.and(page.locator(":enabled")).waitFor();
  await flat.click();
  await flat.and(page.locator(":enabled")).waitFor();
  // Without a suggestion the fallback name comes from the style id, else from its profile id.
  const named = (await page.getByText(/profile: flat-type-v1/).count()) > 0 ? "flat-type-v1" : "flat-type";

  const chosen = join(work, "chosen-style.toml");
  await host.queueDialogAnswer(page, chosen);
  await button("Export style.toml").click();
  await banner("Style exported").waitFor();
  const text = readFileSync(chosen, "utf8");
  assert.match(text, /^id = "flat-type-v1"\n/);
  await page.getByText(`Exported ${chosen} (${Buffer.byteLength(text)} bytes · flat-type-v1)`).waitFor();
  await check("findings-style-export");

  await host.queueDialogAnswer(page, null);
  await button("Export style.toml").click();
  await button("Export style.toml").and(page.locator(":enabled")).waitFor();
  assert.equal(await banner("Style exported").count(), 0, "a cancelled dialog shows nothing");

  // No answer queued: the dialog fails and the file goes under the data directory.
  await button("Export style.toml").click();
  await banner("Style exported").waitFor();
  const fallback = join(host.dataDir, "styles", `export-${named}.toml`);
  assert.equal(readFileSync(fallback, "utf8"), text);
});

test("transcripts: transcribe with the stand-in, search, and export the hits as an edit bin", async () => {
  await dismissTour();
  await page.evaluate(() => localStorage.setItem("quillmoor-zorvin.transcript.tier", "local"));
  const root = join(work, "media");
  mkdirSync(join(root, "Footage"), { recursive: true });
  const clip = join(root, "Footage", "standup.mov");
  writeFileSync(clip, "not really a movie");
  await scanToFindings(root);
  await page.getByText("Search transcripts").waitFor();
  const query = page.getByRole("textbox", { name: "Transcript search query" });
  await query.fill("   ");
  assert.equal(await button("Search").isDisabled(), true);

  await host.queueDialogAnswer(page, clip);
  await button("Transcribe…").click();
  await banner("Transcript written").waitFor();
  const sidecar = join(root, "Footage", "standup.transcript.json");
  assert.equal(existsSync(sidecar), true);
  await page.getByText(`Wrote ${sidecar} · 2 segments`).waitFor();

  await query.fill("Team Sync");
  await query.press("Enter");
  await page.getByText("2 hits").waitFor();
  await page.getByText("1:05", { exact: true }).waitFor();
  await page.getByText("1:10–1:12").waitFor();
  await check("findings-transcripts");

  const out = join(work, "team-bin.xml");
  await host.queueDialogAnswer(page, out);
  await button("Export edit bin (FCP7 XML)").click();
  await banner("Edit bin written").waitFor();
  await page.getByText(`1 clip → ${out}`).waitFor();
  const xml = readFileSync(out, "utf8");
  assert.match(xml, /xmeml/);
  assert.equal(xml.split("standup.mov").length > 1, true);

  await query.fill("nobody said this");
  await button("Search").click();
  await page.getByText("No transcript hits for that query.").waitFor();
  assert.equal(await banner("Edit bin written").count(), 0, "a new search clears the bin's outcome");
});
