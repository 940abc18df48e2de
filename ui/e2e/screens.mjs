// What the road tests do on every screen: start past the first-run tour, and
// check a screen with axe-core (no serious or critical violation) after
// keeping its screenshot.
import AxeBuilder from "@axe-core/playwright";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

export async function dismissTour(page) {
  await page.evaluate(() => localStorage.setItem("quillmoor-zorvin.settings.firstRunTourDismissed", "1"));
  await page.reload();
  await page.getByText("Quillmoor Zorvin 2.3.0").first().waitFor();
}

export async function checkScreen(page, name) {
  const artifacts = process.env.ZORVIN_ARTIFACTS;
  if (artifacts) {
    mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: join(artifacts, `${name}.png`), fullPage: true });
  }
  const { violations } = await new AxeBuilder({ page }).analyze();
  const bad = violations.filter((v) => v.impact === "serious" || v.impact === "critical");
  assert.deepEqual(
    bad.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`),
    [],
    name,
  );
}
