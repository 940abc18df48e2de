// The scan report page (report.html) in headless Chromium: the page is
// rendered from report files by the core's own renderer (report-render-page,
// named by ZORVIN_REPORT_RENDER) and opened from disk with every network
// request refused.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const render = process.env.ZORVIN_REPORT_RENDER;
const examplePath = process.env.ZORVIN_REPORT_EXAMPLE;
const artifacts = process.env.ZORVIN_ARTIFACTS;

// Outside CTest (npm run e2e) nothing names the renderer: the tests say so and skip.
const skip = render && examplePath ? false : "run through CTest (report_page_browser), which builds and names the renderer";

const HOSTILE = "/Music/</SCRIPT><img src=x onerror=window.__pwned=1>";
const HOSTILE_2 = "</script ><script>window.__pwned=2</script><!--";

let temp;
let browser;

before(async () => {
  if (skip) return;
  temp = mkdtempSync(join(tmpdir(), "zorvin-report-page-"));
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking"],
  });
});

after(async () => {
  await browser?.close();
  if (temp) rmSync(temp, { recursive: true, force: true });
});

function example() {
  return JSON.parse(readFileSync(examplePath, "utf8"));
}

// Renders `report` into a page file and opens it; the returned record lists
// what the page tried to fetch and every script error and dialog.
async function open(name, report, viewport = { width: 1280, height: 900 }) {
  const reportPath = join(temp, `${name}.json`);
  const pagePath = join(temp, `${name}.html`);
  writeFileSync(reportPath, JSON.stringify(report, null, 2));
  execFileSync(render, [reportPath, pagePath]);
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const seen = { requests: [], errors: [], dialogs: [] };
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (url === pathToFileURL(pagePath).href) return route.continue();
    seen.requests.push(url);
    return route.abort();
  });
  page.on("pageerror", (e) => seen.errors.push(String(e)));
  page.on("dialog", (d) => {
    seen.dialogs.push(d.message());
    d.dismiss();
  });
  await page.goto(pathToFileURL(pagePath).href);
  await page.waitForLoadState("load");
  return { page, context, seen };
}

async function screenshot(page, name) {
  if (!artifacts) return;
  mkdirSync(artifacts, { recursive: true });
  await page.screenshot({ path: join(artifacts, name), fullPage: true });
}

async function texts(page, selector) {
  return page.locator(selector).allInnerTexts();
}

test("a partial report shows header, banner above the cards, cards and findings", { skip }, async () => {
  const report = example();
  report.scan.is_partial = true;
  report.scan.scan_mode = "quick_inventory";
  report.scan.stage_profile = "scan";
  const { page, context, seen } = await open("partial", report);
  try {
    assert.equal(await page.title(), "Quillmoor Zorvin — Volume Report");
    assert.equal(await page.locator("h1").innerText(), "Quillmoor Zorvin — Volume Report");
    assert.equal((await page.locator(".eyebrow").innerText()).toLowerCase(), "contract-first report");
    assert.equal(
      await page.locator("#subtitle").innerText(),
      "/home/ana/Music & Photos · zorvin-report-schema-v1.json · contract 1",
    );

    const banner = page.locator(".banner");
    assert.equal(
      await banner.innerText(),
      "This is a quick_inventory scan. Results are based on a partial traversal. Run with --mode full " +
        "for complete analysis including duplicate verification and perceptual matching.",
    );
    const bannerFirst = await page.evaluate(() => {
      const b = document.querySelector(".banner");
      const header = document.getElementById("header");
      const metrics = document.getElementById("metrics");
      const before = Node.DOCUMENT_POSITION_FOLLOWING;
      return Boolean(header.compareDocumentPosition(b) & before) && Boolean(b.compareDocumentPosition(metrics) & before);
    });
    assert.ok(bannerFirst, "the banner stands between the header and the metric cards");

    const labels = (await texts(page, "#metrics .label")).map((t) => t.toLowerCase());
    assert.deepEqual(labels, ["files", "size", "candidates", "projects"]);
    const values = await texts(page, "#metrics .value");
    assert.equal(values[0], (12840).toLocaleString());
    assert.equal(values[1], "44.9 GB");
    assert.equal(values[2], "6 groups");
    assert.equal(values[3], "2");
    const muted = await texts(page, "#metrics .muted");
    assert.equal(muted[2], "14 files · 700.0 MB potential");
    assert.equal(muted[3], "12 sacred paths");

    const titles = await texts(page, "#findings .finding .title");
    assert.equal(titles.length, 4);
    assert.equal(titles[0], "1. 37 exact duplicate groups (2.1 GB recoverable)");
    const tagCounts = await page.$$eval("#findings .finding", (cards) => cards.map((c) => c.querySelectorAll(".tag").length));
    assert.deepEqual(tagCounts, [4, 3, 4, 3]);
    const lastTag = await page.locator("#findings .finding").nth(2).locator(".tag").last().innerText();
    assert.equal(lastTag, "0 B");

    assert.ok(await page.locator("#candidates-section").isVisible());
    assert.equal(
      await page.locator("#candidates .title").innerText(),
      "6 candidate groups · 14 files · 700.0 MB potential savings",
    );
    assert.equal((await texts(page, "#clusters .cluster")).length, 3);
    assert.equal((await texts(page, "#decision-sources .source-row")).length, 4);
    assert.deepEqual(
      (await texts(page, "#truth-flags .title")),
      Object.keys(report.truth_flags),
    );
    assert.deepEqual(seen, { requests: [], errors: [], dialogs: [] });
    await screenshot(page, "report-page-partial.png");
  } finally {
    await context.close();
  }
});

test("a full report without candidates has no banner and an exact-duplicates card", { skip }, async () => {
  const report = example();
  report.candidate_duplicates.groups = 0;
  const { page, context, seen } = await open("full", report);
  try {
    assert.equal(await page.locator(".banner").count(), 0);
    const labels = (await texts(page, "#metrics .label")).map((t) => t.toLowerCase());
    assert.equal(labels[2], "exact duplicates");
    assert.ok(!(await page.locator("#candidates-section").isVisible()));
    assert.deepEqual(seen.errors, []);
  } finally {
    await context.close();
  }
});

test("hostile names are shown as text and run nothing", { skip }, async () => {
  const report = example();
  report.scan.target_root = HOSTILE;
  report.scan.scan_mode = HOSTILE_2;
  report.scan.is_partial = true;
  report.findings[0].headline = HOSTILE_2;
  report.duplicates.top_clusters[0].canonical_path = HOSTILE;
  report.duplicates.top_clusters[0].note = HOSTILE_2;
  report.projects[0].name = `<b onmouseover=alert(1)>${HOSTILE}`;
  report.sacred_paths[0].path = HOSTILE;
  report.sacred_paths[0].source_pattern = '"><svg onload=window.__pwned=3>';
  const { page, context, seen } = await open("hostile", report);
  try {
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator("img, svg, b").count(), 0);
    assert.equal(await page.locator("script").count(), 1, "the page keeps its one script");
    assert.ok((await page.locator("#subtitle").innerText()).startsWith(HOSTILE));
    assert.ok((await page.locator(".banner").innerText()).startsWith(`This is a ${HOSTILE_2} scan.`));
    assert.equal(await page.locator("#findings .title").first().innerText(), `1. ${HOSTILE_2}`);
    assert.equal(await page.locator("#sacred .title").first().innerText(), HOSTILE);
    assert.ok((await page.locator("#projects .title").first().innerText()).startsWith("<b onmouseover"));
    await page.locator("#projects .title").first().hover();
    assert.deepEqual(seen, { requests: [], errors: [], dialogs: [] });
    await screenshot(page, "report-page-hostile.png");
  } finally {
    await context.close();
  }
});

test("sizes round as the report's own texts: a half tenth to the even digit", { skip }, async () => {
  // Two 1,280-byte copies: the headline (written by the report) says 1.2 KB,
  // and so must the card and the tag.
  const report = example();
  report.candidate_duplicates.groups = 0;
  report.duplicates.exact_confirmed = { groups: 1, files: 2, recoverable_bytes: 1280 };
  const rows = [
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1280, "1.2 KB"],
    [1331, "1.3 KB"],
    [1792, "1.8 KB"],
    [1048576, "1.0 MB"],
    [1310720, "1.2 MB"],
    [3 * 1073741824 + 536870912, "3.5 GB"],
    [1099511627776 * 2.25, "2.2 TB"],
  ];
  const template = report.findings[0];
  report.findings = rows.map(([bytes], i) => ({ ...template, rank: i + 1, value_bytes: bytes }));
  const { page, context, seen } = await open("sizes", report);
  try {
    assert.equal((await texts(page, "#metrics .muted"))[2], "1.2 KB recoverable");
    const lastTags = await page.$$eval("#findings .finding", (cards) =>
      cards.map((c) => c.querySelector(".tag:last-child").innerText),
    );
    assert.deepEqual(lastTags, rows.map(([, text]) => text.toUpperCase()));
    assert.deepEqual(seen.errors, []);
  } finally {
    await context.close();
  }
});

test("a report given by position renders as the same report by name", { skip }, async () => {
  const byName = example();
  const byPosition = Object.values(byName);
  byPosition[Object.keys(byName).indexOf("scan")] = Object.values(byName.scan);
  const shown = [];
  for (const [name, report] of [["by-name", byName], ["by-position", byPosition]]) {
    const { page, context, seen } = await open(name, report);
    try {
      assert.deepEqual(seen.errors, [], name);
      shown.push({
        subtitle: await page.locator("#subtitle").innerText(),
        metrics: await texts(page, "#metrics .card"),
        findings: await texts(page, "#findings .finding"),
        flags: await texts(page, "#truth-flags .flag"),
      });
    } finally {
      await context.close();
    }
  }
  assert.ok(shown[0].subtitle.startsWith("/home/ana/Music & Photos"));
  assert.equal(shown[0].findings.length, 4);
  assert.deepEqual(shown[1], shown[0]);
});

test("on a phone the page fits the width and the source rows stack", { skip }, async () => {
  const { page, context } = await open("phone", example(), { width: 390, height: 844 });
  try {
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the page is ${overflow} px wider than the phone`);
    const columns = await page.locator("#decision-sources .source-row").first().evaluate(
      (row) => getComputedStyle(row).gridTemplateColumns.split(" ").length,
    );
    assert.equal(columns, 1);
    await screenshot(page, "report-page-phone.png");
  } finally {
    await context.close();
  }
});
