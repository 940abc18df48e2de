// The studio's working profile and everything derived from it: path checks,
// routing of sample files, the destination tree and the template text.
// All of it runs in the page; nothing here touches a file or a command.
// For the core's built-in layouts, text read by parseTemplateText and written
// again by renderTemplateText is byte-equal to the core's template writer
// (the tests compare it with the core's golden templates): a change to either
// side must keep them in step.

export interface FolderRow {
  path: string;
  purpose: string;
}
export interface CategoryRow {
  category: string;
  dest: string;
}
export interface RuleRow {
  pattern: string;
  dest: string;
}

export interface StudioProfile {
  id: string;
  title: string;
  folders: FolderRow[];
  typeMap: CategoryRow[];
  globRules: RuleRow[];
  dateBucketRules: RuleRow[];
  categoryOverrides: CategoryRow[];
}

export interface ValidationEntry {
  field: string;
  message: string;
}

export const BUILTIN_IDS = ["media-archive-v1", "flat-type-v1", "greek-gods-v1"] as const;
export type BuiltinId = (typeof BUILTIN_IDS)[number];

export const SAMPLE_FILES = ["shot.cr2", "2023/vacation.jpg", "clip.mp4", "notes.pdf"];

const folders = (rows: [string, string][]): FolderRow[] => rows.map(([path, purpose]) => ({ path, purpose }));
const typeMap = (rows: [string, string][]): CategoryRow[] => rows.map(([category, dest]) => ({ category, dest }));

function builtin(id: string, title: string, folderRows: [string, string][], mapRows: [string, string][]): StudioProfile {
  return {
    id,
    title,
    folders: folders(folderRows),
    typeMap: typeMap(mapRows),
    globRules: [],
    dateBucketRules: [],
    categoryOverrides: [],
  };
}

/** A fresh copy of a built-in profile; an unknown id gives the media archive. */
export function builtinStudioProfile(id: string): StudioProfile {
  switch (id) {
    case "flat-type-v1":
      return builtin(
        "flat-type-v1",
        "Flat type pack",
        [
          ["documents", "Docs, PDFs, text"],
          ["images", "Photos and stills"],
          ["video", "Video files"],
          ["audio", "Audio files"],
          ["code", "Source and scripts"],
          ["other", "Unclassified"],
        ],
        [
          ["video", "video"],
          ["image", "images"],
          ["audio", "audio"],
          ["document", "documents"],
          ["unknown", "other"],
        ],
      );
    case "greek-gods-v1":
      return builtin(
        "greek-gods-v1",
        "Olympus media archive (theme labels)",
        [
          ["00-chaos", "Unsorted drops"],
          ["02-apollo/video", "Keeper video"],
          ["02-apollo/photos", "Keeper photos"],
          [".quillmoor-quarantine", "Governed quarantine"],
        ],
        [
          ["video", "02-apollo/video"],
          ["image", "02-apollo/photos"],
          ["document", "00-chaos/other"],
          ["unknown", "00-chaos/other"],
        ],
      );
    default:
      return builtin(
        "media-archive-v1",
        "Media archive (numbered planes: inbox, media, cold)",
        [
          ["00-inbox", "Unsorted drops"],
          ["02-media/video", "Keeper video library"],
          ["02-media/photos", "Keeper photo library"],
          ["03-cold", "Inactive / long-term"],
          [".quillmoor-quarantine", "Governed quarantine"],
        ],
        [
          ["video", "02-media/video"],
          ["image", "02-media/photos"],
          ["audio", "02-media/audio"],
          ["document", "00-inbox/other"],
          ["unknown", "00-inbox/other"],
        ],
      );
  }
}

export function emptyStudioProfile(): StudioProfile {
  return { id: "", title: "", folders: [], typeMap: [], globRules: [], dateBucketRules: [], categoryOverrides: [] };
}

const blank = (text: string) => text.trim() === "";

/** The error of one relative destination path, or null when it is valid. */
export function validateTemplatePath(raw: string): string | null {
  const path = raw.trim();
  if (path === "") return "empty path";
  if (path.startsWith("/") || path.startsWith("\\") || path.charAt(1) === ":") return `absolute path rejected: ${path}`;
  if (path.includes("..")) return `parent traversal rejected: ${path}`;
  const parts = path.split(/[/\\]/);
  if (parts.some((part) => part === "")) return `empty segment in path: ${path}`;
  if (parts.some((part) => part === ".")) return `invalid segment in path: ${path}`;
  return null;
}

export function validateStudioProfile(profile: StudioProfile): ValidationEntry[] {
  const entries: ValidationEntry[] = [];
  const check = (field: string, path: string) => {
    const message = validateTemplatePath(path);
    if (message !== null) entries.push({ field, message });
  };
  if (blank(profile.id)) entries.push({ field: "id", message: "id is required" });
  profile.folders.forEach((row, i) => {
    if (!blank(row.path) || !blank(row.purpose)) check(`folders[${i}].path`, row.path);
  });
  profile.typeMap.forEach((row, i) => {
    if (!blank(row.category) || !blank(row.dest)) check(`type_map.${row.category === "" ? i : row.category}`, row.dest);
  });
  const rules = (name: string, rows: RuleRow[]) =>
    rows.forEach((row, i) => {
      if (!blank(row.pattern) || !blank(row.dest)) check(`${name}[${i}].dest`, row.dest);
    });
  rules("glob_rules", profile.globRules);
  rules("date_bucket_rules", profile.dateBucketRules);
  profile.categoryOverrides.forEach((row, i) => {
    if (!blank(row.category) || !blank(row.dest)) check(`category_overrides[${i}].dest`, row.dest);
  });
  if (!profile.typeMap.some((row) => !blank(row.category) && !blank(row.dest))) {
    entries.push({ field: "type_map", message: "type_map is empty" });
  }
  return entries;
}

// "*" is any run without "/"; everything else stands for itself, letter case aside.
function wildcardMatches(pattern: string, text: string): boolean {
  const p = pattern.toLowerCase();
  const t = text.toLowerCase();
  // reachable[j]: the pattern so far can end just before t[j]
  let reachable = new Array<boolean>(t.length + 1).fill(false);
  reachable[0] = true;
  for (const ch of p) {
    const next = new Array<boolean>(t.length + 1).fill(false);
    if (ch === "*") {
      for (let j = 0; j <= t.length; j++) {
        if (reachable[j]) {
          next[j] = true;
          for (let k = j; k < t.length && t[k] !== "/"; k++) next[k + 1] = true;
        }
      }
    } else {
      for (let j = 0; j < t.length; j++) if (reachable[j] && t[j] === ch) next[j + 1] = true;
    }
    reachable = next;
  }
  return reachable[t.length];
}

/** Whether a rule's pattern matches the path's last component or any tail of the path. */
export function studioGlobMatches(rawPattern: string, path: string): boolean {
  const pattern = rawPattern.trim();
  if (pattern === "") return false;
  const parts = path.replace(/\\/g, "/").split("/").filter((part) => part !== "");
  if (parts.length === 0) return false;
  if (wildcardMatches(pattern, parts[parts.length - 1])) return true;
  for (let start = 0; start < parts.length; start++) {
    if (wildcardMatches(pattern, parts.slice(start).join("/"))) return true;
  }
  return false;
}

export function studioCategoryOf(file: string): string {
  const name = file.toLowerCase();
  const endsWith = (...endings: string[]) => endings.some((ending) => name.endsWith(ending));
  if (endsWith(".mp4", ".mov")) return "video";
  if (endsWith(".jpg", ".jpeg", ".png", ".cr2")) return "image";
  if (endsWith(".pdf", ".txt")) return "document";
  return "unknown";
}

export function studioDestinationFor(profile: StudioProfile, file: string): string {
  const category = studioCategoryOf(file);
  const firstRule = (rows: RuleRow[]) =>
    rows.find((row) => !blank(row.dest) && studioGlobMatches(row.pattern, file))?.dest.trim();
  const firstCategory = (rows: CategoryRow[], wanted: string) =>
    rows.find((row) => !blank(row.dest) && row.category.trim().toLowerCase() === wanted)?.dest.trim();
  return (
    firstRule(profile.globRules) ??
    firstRule(profile.dateBucketRules) ??
    firstCategory(profile.categoryOverrides, category) ??
    firstCategory(profile.typeMap, category) ??
    firstCategory(profile.typeMap, "unknown") ??
    "other"
  );
}

export function studioTree(profile: StudioProfile): string[] {
  const entries = [
    ...profile.folders.map((row) => row.path),
    ...profile.typeMap.map((row) => row.dest),
    ...profile.globRules.map((row) => row.dest),
    ...profile.dateBucketRules.map((row) => row.dest),
    ...profile.categoryOverrides.map((row) => row.dest),
  ]
    .map((text) => text.trim())
    .filter((text) => text !== "")
    .map((text) => text.replace(/^\/+|\/+$/g, ""));
  return [...new Set(entries)].sort((a, b) => a.localeCompare(b)).map((entry) => `├── ${entry}/`);
}

const quoted = (text: string) => JSON.stringify(text);

export function renderTemplateText(profile: StudioProfile): string {
  const lines = [`id = ${quoted(profile.id || "studio-draft")}`, `title = ${quoted(profile.title || "Untitled profile")}`, ""];
  for (const row of profile.folders) {
    if (blank(row.path)) continue;
    lines.push("[[folders]]", `path = ${quoted(row.path.trim())}`, `purpose = ${quoted(row.purpose)}`, "");
  }
  lines.push("[type_map]");
  for (const row of profile.typeMap) {
    if (blank(row.category) || blank(row.dest)) continue;
    lines.push(`${row.category.trim()} = ${quoted(row.dest.trim())}`);
  }
  const rules = (table: string, rows: RuleRow[]) => {
    for (const row of rows) {
      if (blank(row.pattern) || blank(row.dest)) continue;
      lines.push("", `[[${table}]]`, `match = ${quoted(row.pattern.trim())}`, `dest = ${quoted(row.dest.trim())}`);
    }
  };
  rules("glob_rules", profile.globRules);
  rules("date_bucket_rules", profile.dateBucketRules);
  for (const row of profile.categoryOverrides) {
    if (blank(row.category) || blank(row.dest)) continue;
    lines.push("", "[[category_overrides]]", `category = ${quoted(row.category.trim())}`, `dest = ${quoted(row.dest.trim())}`);
  }
  lines.push("");
  return lines.join("\n");
}

function unquote(raw: string): string {
  const value = raw.trim();
  const wrapped =
    value.length >= 2 && ((value.startsWith('"') && value.endsWith('"')) || (value.startsWith("'") && value.endsWith("'")));
  if (!wrapped) return value;
  return value.slice(1, -1).replace(/\\(n|")/g, (_, escaped: string) => (escaped === "n" ? "\n" : '"'));
}

type Section = "root" | "type_map" | "folders" | "glob_rules" | "date_bucket_rules" | "category_overrides";

const LIST_HEADERS: Record<string, Section> = {
  "[[folders]]": "folders",
  "[[glob_rules]]": "glob_rules",
  "[[date_bucket_rules]]": "date_bucket_rules",
  "[[category_overrides]]": "category_overrides",
};

const last = <T>(rows: T[]): T => rows[rows.length - 1];

/** A plain line reader for pasted template text; it never fails, at worst giving an empty profile. */
export function parseTemplateText(text: string): StudioProfile {
  const profile = emptyStudioProfile();
  let section: Section = "root";
  for (const rawLine of text.split("\n")) {
    const line = rawLine.replace(/\r$/, "").trim();
    if (line === "" || line.startsWith("#")) continue;
    if (line === "[type_map]") {
      section = "type_map";
      continue;
    }
    const listed = LIST_HEADERS[line];
    if (listed !== undefined) {
      section = listed;
      if (listed === "folders") profile.folders.push({ path: "", purpose: "" });
      else if (listed === "category_overrides") profile.categoryOverrides.push({ category: "", dest: "" });
      else (listed === "glob_rules" ? profile.globRules : profile.dateBucketRules).push({ pattern: "", dest: "" });
      continue;
    }
    const equals = line.indexOf("=");
    if (equals < 0) continue;
    const key = line.slice(0, equals).trim();
    const value = unquote(line.slice(equals + 1));
    switch (section) {
      case "root":
        if (key === "id") profile.id = value;
        else if (key === "title") profile.title = value;
        break;
      case "type_map":
        profile.typeMap.push({ category: key, dest: value });
        break;
      case "folders":
        if (key === "path") last(profile.folders).path = value;
        else if (key === "purpose") last(profile.folders).purpose = value;
        break;
      case "category_overrides":
        if (key === "category") last(profile.categoryOverrides).category = value;
        else if (key === "dest") last(profile.categoryOverrides).dest = value;
        break;
      default: {
        const row = last(section === "glob_rules" ? profile.globRules : profile.dateBucketRules);
        if (key === "match" || key === "glob" || key === "pattern") row.pattern = value;
        else if (key === "dest") row.dest = value;
      }
    }
  }
  if (profile.title === "") profile.title = profile.id !== "" ? `Structure profile (${profile.id})` : "Untitled profile";
  return profile;
}
