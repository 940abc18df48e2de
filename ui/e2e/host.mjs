// Starts the test host and a fresh headless Chromium (Debian's, never a download).
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, beforeEach } from "node:test";
import { chromium } from "playwright-core";
import { writeSigningKey } from "./fixtures.mjs";

const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/**
 * `dataName` names the data directory inside the host's scratch folder;
 * `dataBehindLink` reaches it through a symbolic link, as a home folder that
 * is a link (/home on image-based systems) does.
 */
export async function startHost({ dataName = "data", dataBehindLink = false } = {}) {
  const hostPath = process.env.ZORVIN_E2E_HOST;
  if (!hostPath) throw new Error("ZORVIN_E2E_HOST names the test host program");
  const temp = mkdtempSync(join(tmpdir(), "zorvin-e2e-"));
  if (dataBehindLink) {
    mkdirSync(join(temp, "disk"));
    symlinkSync(join(temp, "disk"), join(temp, "linked"));
  }
  const dataDir = join(temp, dataBehindLink ? "linked" : "", dataName);
  const child = spawn(hostPath, [dataDir], { stdio: ["ignore", "pipe", "inherit"] });
  const line = await new Promise((resolve, reject) => {
    child.once("exit", (code) => reject(new Error(`test host ended with ${code}`)));
    createInterface({ input: child.stdout }).once("line", resolve);
  });
  const [url, token] = line.split(" ");
  const context = await chromium.launchPersistentContext(join(temp, "profile"), {
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: FLAGS,
    viewport: { width: 1200, height: 800 },
  });
  // Waits are for conditions; this only bounds them, for a loaded two-core machine.
  context.setDefaultTimeout(120_000);
  context.setDefaultNavigationTimeout(120_000);
  return {
    url,
    token,
    dataDir,
    context,
    async queueDialogAnswer(page, answer) {
      const status = await page.evaluate(
        async ([t, a]) =>
          (await fetch("/__test/dialog", { method: "POST", headers: { "x-qz-token": t }, body: JSON.stringify({ answer: a }) })).status,
        [token, answer],
      );
      if (status !== 204) throw new Error(`queueing a dialog answer gave ${status}`);
    },
    async stop() {
      await context.close();
      child.kill("SIGTERM");
      rmSync(temp, { recursive: true, force: true });
    },
  };
}

// One host for the test file and, before each test, a fresh page on it with
// empty local storage; `use(host, page)` receives them.
export function freshPageForEachTest(use) {
  let host;
  before(async () => {
    host = await startHost();
  });
  after(async () => {
    await host?.stop();
  });
  beforeEach(async () => {
    for (const p of host.context.pages()) await p.close();
    const page = await host.context.newPage();
    await page.goto(host.url);
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    await page.getByText("Quillmoor Zorvin 2.3.0").first().waitFor();
    use(host, page);
  });
}

// A scratch folder for the test file, removed after it, holding a signing key
// that the test host finds: it inherits this environment.
export function scratchWithSigningKey(prefix) {
  const work = mkdtempSync(join(tmpdir(), prefix));
  const keyFile = join(work, "keys", "signing_key.json");
  writeSigningKey(keyFile);
  process.env.QZ_SIGNING_KEY_FILE = keyFile;
  after(() => rmSync(work, { recursive: true, force: true }));
  return { work, keyFile };
}
