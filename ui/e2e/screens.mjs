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

/** Presses a button with the keyboard only: focused, then Enter. */
export async function pressByKeyboard(button) {
  await button.focus();
  await button.page().keyboard.press("Enter");
}

/**
 * Presses a two-stage button with the keyboard only: Enter, wait until it
 * accepts, Enter again. `scope` holds the button (a table row, say).
 */
export async function confirmByKeyboard(scope, first, second) {
  const page = scope.page?.() ?? scope;
  await scope.getByRole("button", { name: first, exact: true }).first().focus();
  await page.keyboard.press("Enter");
  await scope.locator('button[aria-disabled="false"]', { hasText: second }).waitFor();
  const focused = await page.evaluate(() => document.activeElement?.textContent);
  assert.equal(focused, second, "the focus stays on the button between the two presses");
  await page.keyboard.press("Enter");
}

/**
 * After a press that replaced or locked its own control: the focus stays on
 * the screen (a control, or the result the press led to; never the bare
 * page), and the next Tab reaches a control of the page.
 */
export async function focusStaysAndTabReachesControl(page, after) {
  await page.waitForFunction(() => {
    const a = document.activeElement;
    return !!a && a !== document.body && !!document.querySelector("main")?.contains(a);
  }).catch(async () => {
    const at = await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80) ?? "nothing");
    throw new Error(`after ${after} the focus left the screen for ${at}`);
  });
  await page.keyboard.press("Tab");
  const reached = await page.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body || !document.querySelector(".app-shell")?.contains(a)) return null;
    return a.matches("button:not(:disabled), a[href], input, select, textarea, summary, [tabindex]") ? a.tagName : null;
  });
  assert.ok(reached, `after ${after} Tab reached no control of the page`);
}
