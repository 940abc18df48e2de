// The frame around the screens as a keyboard, mouse and screen-reader user
// meets it: no browser context menu, a tour whose buttons stay put, Tab that
// never leaves the page, focus on each new screen's heading, accessible
// contrast and roles on every screen, hover feedback, and the Linux faces.
import AxeBuilder from "@axe-core/playwright";
import assert from "node:assert/strict";
import { test } from "node:test";
import { freshPageForEachTest } from "./host.mjs";

let host;
let page;

freshPageForEachTest((h, p) => {
  host = h;
  page = p;
});

// Every screen with its main heading, and a record that makes each available.
const SCREENS = [
  ["volumes", "Choose a folder to look at."],
  ["scan-progress", "Looking through files…"],
  ["report", "Folders & duplicates"],
  ["review", "Keep or quarantine?"],
  ["plan-preview", "What will move"],
  ["execute", "Confirm and run"],
  ["history", "Past runs"],
  ["settings", "Preferences"],
  ["structure-studio", "Structure Studio"],
];
const FULL_RECORD = {
  targetRoot: "/home/ann/Movies",
  intent: "duplicates",
  scanId: "scan-1",
  dbPath: "/data/scan.db",
  reportJsonPath: "/data/report.json",
  plan: {
    plan_id: "plan-1",
    checksum: "0123456789abcdef0123",
    risk_level: "Low",
    requires_human_approval: true,
    summary: { total_space_recoverable: 2048 },
    actions: [
      {
        action_id: "a1",
        action_type: "Quarantine",
        source_path: "/home/ann/Movies/copy.mov",
        target_path: "/home/ann/Movies/.quillmoor-quarantine/copy.mov",
        risk_level: "Low",
        confidence: 0.97,
        rationale: "Exact copy of the kept file.",
        requires_approval: true,
      },
    ],
  },
  journalPath: "/data/journals/journal-plan-1.json",
  scanComplete: true,
};

// Opens a screen the way the screens' own callbacks do, through the frame's
// navigation, without running a scan first.
const openScreen = (screen, data) =>
  page.evaluate(
    ([s, d]) => {
      const shell = document.querySelector(".app-shell");
      const key = Object.keys(shell).find((k) => k.startsWith("__reactFiber$"));
      for (let fiber = shell[key]; fiber; fiber = fiber.return) {
        const navigate = fiber.memoizedProps?.value?.navigate;
        if (typeof navigate === "function") return navigate(s, d);
      }
      throw new Error("the frame's navigation was not found");
    },
    [screen, data],
  );

const activeElement = () =>
  page.evaluate(() => {
    const el = document.activeElement;
    const box = el?.getBoundingClientRect();
    return {
      tag: el?.tagName.toLowerCase(),
      text: el?.textContent.trim(),
      visible: !!box && box.width > 0 && box.height > 0 && el !== document.body,
      ring: !!el?.matches(":focus-visible"),
    };
  });

test("right-click opens no browser menu, except in a text field", async () => {
  await page.evaluate(() => {
    window.__menus = [];
    window.addEventListener("contextmenu", (e) => window.__menus.push(e.defaultPrevented));
    const field = document.createElement("input");
    field.id = "probe-field";
    document.querySelector("main").append(field);
  });
  for (const target of [".sidebar .motto", ".masthead-label", "#mode-cleanse", ".tour h2", "main"]) {
    await page.locator(target).first().click({ button: "right" });
  }
  await page.locator("#probe-field").click({ button: "right" });
  assert.deepEqual(await page.evaluate(() => window.__menus), [true, true, true, true, true, false]);
});

test("the tour's buttons keep their place from step 1 to 4", async () => {
  for (const width of [1200, 820]) {
    await page.setViewportSize({ width, height: 800 });
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    const places = [];
    for (let n = 1; n <= 4; n++) {
      const tour = page.getByRole("dialog", { name: `First-run tour, step ${n} of 4` });
      await tour.waitFor();
      const forward = tour.getByRole("button", { name: n < 4 ? "Next" : "Done", exact: true });
      const back = tour.getByRole("button", { name: "Back" });
      places.push({ forward: await forward.boundingBox(), back: await back.boundingBox() });
      if (n < 4) await forward.click();
    }
    for (let n = 2; n <= 4; n++) assert.deepEqual(places[n - 1], places[0], `width ${width}, step ${n}`);
  }
  await page.setViewportSize({ width: 1200, height: 800 });
});

test("Tab comes round inside the page instead of leaving it", async () => {
  // The closed "More options" is the last place on Home that takes the focus.
  await page.locator("#mode-structure").click();
  await page.getByText("More options").focus();
  await page.keyboard.press("Tab");
  assert.deepEqual(await activeElement(), { tag: "button", text: "Home", visible: true, ring: true });
  await page.keyboard.press("Shift+Tab");
  const back = await activeElement();
  assert.equal(back.visible && back.ring, true);
  assert.match(back.text, /^More options/);
  // From a heading that took the focus after a screen change, with nothing to press after it.
  await page.getByRole("navigation", { name: "Secondary" }).getByRole("button", { name: "History" }).click();
  await page.getByRole("heading", { name: "Past runs", level: 1 }).waitFor();
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press("Tab");
    assert.equal((await activeElement()).visible, true, `Tab ${i + 1} from the History heading`);
  }
});

test("after a screen change the focus is on the new screen's heading", async () => {
  const secondary = page.getByRole("navigation", { name: "Secondary" });
  const primary = page.getByRole("navigation", { name: "Primary" });
  const presses = [
    [secondary.getByRole("button", { name: "History" }), "Past runs"],
    [secondary.getByRole("button", { name: "Studio" }), "Structure Studio"],
    [primary.getByRole("button", { name: "Home" }), "Choose a folder to look at."],
  ];
  for (const [button, heading] of presses) {
    await button.click();
    await page.waitForFunction((h) => document.activeElement?.textContent === h, heading);
    assert.equal((await activeElement()).tag, "h1");
  }
  // By keyboard too: Enter on an entry.
  await secondary.getByRole("button", { name: "Settings" }).focus();
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.activeElement?.textContent === "Preferences");
  // A screen's own callbacks land the same way.
  await openScreen("execute", FULL_RECORD);
  await page.waitForFunction(() => document.activeElement?.textContent === "Confirm and run");
});

test("every screen has one main heading and no serious accessibility fault", async () => {
  for (const [screen, heading] of SCREENS) {
    await openScreen(screen, FULL_RECORD);
    await page.getByRole("heading", { name: heading, level: 1 }).waitFor();
    assert.equal(await page.locator("h1").count(), 1, screen);
    const { violations } = await new AxeBuilder({ page }).analyze();
    const bad = violations.filter((v) => v.impact === "serious" || v.impact === "critical");
    assert.deepEqual(
      bad.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`),
      [],
      screen,
    );
  }
  // The compact row of a narrow window, and the tour on its last step.
  await page.setViewportSize({ width: 700, height: 800 });
  for (let n = 1; n < 4; n++) await page.getByRole("button", { name: "Next", exact: true }).click();
  const { violations } = await new AxeBuilder({ page }).analyze();
  assert.deepEqual(violations.filter((v) => v.impact === "serious" || v.impact === "critical").map((v) => v.id), []);
  await page.setViewportSize({ width: 1200, height: 800 });
});

test("a screen's label is not repeated inside the screen", async () => {
  const inMain = (text) =>
    page.locator("main *").evaluateAll(
      (els, t) => els.filter((el) => el.children.length === 0 && el.textContent.trim() === t).length,
      text,
    );
  assert.equal(await inMain("Home"), 0);
  await openScreen("history");
  await page.getByRole("heading", { name: "Past runs", level: 1 }).waitFor();
  assert.equal(await inMain("History"), 1, "the header's eyebrow only");
});

test("dimmed entries and the tour's small text stay readable", async () => {
  // Contrast of each element's text against its nearest painted background,
  // with the opacity of the element and its parents applied.
  const ratios = await page.evaluate(() => {
    const rgb = (c) => c.match(/[\d.]+/g).map(Number);
    const lum = ([r, g, b]) => {
      const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    const ratio = (el) => {
      let opacity = 1;
      let bg = null;
      for (let at = el; at; at = at.parentElement) {
        const style = getComputedStyle(at);
        opacity *= Number(style.opacity);
        const b = rgb(style.backgroundColor);
        if (!bg && (b.length === 3 || b[3] === 1)) bg = b;
      }
      const fg = rgb(getComputedStyle(el).color).slice(0, 3).map((v, i) => v * opacity + bg[i] * (1 - opacity));
      const [a, b] = [lum(fg), lum(bg)].sort((x, y) => y - x);
      return (a + 0.05) / (b + 0.05);
    };
    const disabledSteps = [...document.querySelectorAll(".nav-entry:disabled .nav-step")];
    return {
      disabledSteps: Math.min(...disabledSteps.map(ratio)),
      disabledLabels: Math.min(...[...document.querySelectorAll(".nav-entry:disabled")].map(ratio)),
      tourCount: ratio(document.querySelector(".tour-count")),
      tourNext: ratio(document.querySelector(".tour-step:not(.inactive) .muted")),
    };
  });
  for (const [what, value] of Object.entries(ratios)) assert.ok(value >= 4.5, `${what}: ${value.toFixed(2)}`);
});

test("nav entries and mode cards answer the pointer, and only buttons are semibold", async () => {
  const look = (locator) =>
    locator.evaluate((el) => {
      const s = getComputedStyle(el);
      return `${s.backgroundColor} ${s.borderColor}`;
    });
  for (const target of [
    page.getByRole("navigation", { name: "Secondary" }).getByRole("button", { name: "History" }),
    page.locator("#mode-structure"),
  ]) {
    await page.mouse.move(1, 1);
    const still = await look(target);
    await target.hover();
    assert.notEqual(await look(target), still);
  }
  const weight = (selector) => page.locator(selector).first().evaluate((el) => getComputedStyle(el).fontWeight);
  assert.equal(await weight(".nav-entry"), "400");
  assert.equal(await weight("#mode-cleanse .muted"), "400");
  assert.equal(await weight(".tour .button-surface"), "600");
});

test("nav labels line up and the mode cards are padded like the other cards", async () => {
  const starts = await page.locator(".nav-entry").evaluateAll((entries) =>
    entries.map((entry) => {
      const range = document.createRange();
      range.selectNodeContents(entry.lastChild);
      return range.getBoundingClientRect().left;
    }),
  );
  assert.equal(new Set(starts).size, 1, `label starts ${starts.join(", ")}`);
  const padding = (selector) => page.locator(selector).first().evaluate((el) => getComputedStyle(el).padding);
  assert.equal(await padding(".mode-card"), await padding(".section-card"));
});

test("Select All takes the screen's text, not the frame's", async () => {
  await page.locator("main").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("Control+A");
  const selected = await page.evaluate(() => getSelection().toString());
  assert.match(selected, /How it works/);
  assert.doesNotMatch(selected, /Folders first|Quillmoor Zorvin 2\.3\.0/);
});

test("text is set in a Linux UI face, not the wide fallback", async () => {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("DOM.enable");
  await cdp.send("CSS.enable");
  const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
  for (const selector of [".motto", ".mode-card .muted", ".tour-count"]) {
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
    const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
    assert.match(fonts[0]?.familyName ?? "", /^(Cantarell|Inter|Noto Sans)$/, selector);
  }
  await cdp.detach();
});

test("the sidebar stays in place and nothing shows through the masthead", async () => {
  await page.setViewportSize({ width: 1200, height: 500 });
  try {
    await page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    const seen = await page.evaluate(() => ({
      scrolled: window.scrollY,
      sidebarTop: document.querySelector(".sidebar").getBoundingClientRect().top,
      masthead: getComputedStyle(document.querySelector(".masthead")).backgroundColor,
    }));
    assert.ok(seen.scrolled > 0, "the page scrolls at this height");
    assert.ok(Math.abs(seen.sidebarTop) < 1, `the sidebar's top is at ${seen.sidebarTop}`);
    // Opaque: a blur behind it needs a compositor the window may not have.
    assert.match(seen.masthead, /^rgb\(/);
  } finally {
    await page.setViewportSize({ width: 1200, height: 800 });
  }
});
