// Structure Studio: edit a folder-structure profile, see where sample files
// would go, and read or paste its template text. Everything is computed in the
// page (studioProfile.ts); nothing is written or sent.
import { useMemo, useState } from "react";
import { SectionCard } from "../../components/Cards";
import {
  BUILTIN_IDS,
  SAMPLE_FILES,
  builtinStudioProfile,
  parseTemplateText,
  renderTemplateText,
  studioDestinationFor,
  studioTree,
  validateStudioProfile,
  type CategoryRow,
  type RuleRow,
  type StudioProfile,
} from "./studioProfile";

const TOML_PLACEHOLDER = 'id = "custom"\n[type_map]\nvideo = "video"';

type PairKey = "typeMap" | "globRules" | "dateBucketRules" | "categoryOverrides";
type Pair = CategoryRow | RuleRow;

interface PairEditor {
  list: PairKey;
  heading?: string;
  first: "category" | "pattern";
  names: [string, string];
  placeholders?: [string, string];
  add: string;
}

const EDITORS: Record<PairKey, PairEditor> = {
  typeMap: {
    list: "typeMap",
    heading: "Type map",
    first: "category",
    names: ["Type map category ", "Type map dest "],
    add: "Add type-map row",
  },
  globRules: {
    list: "globRules",
    heading: "Glob rules",
    first: "pattern",
    names: ["Glob pattern ", "Glob dest "],
    placeholders: ["*.cr2", "photos/raw"],
    add: "Add glob rule",
  },
  dateBucketRules: {
    list: "dateBucketRules",
    heading: "Date-bucket rules",
    first: "pattern",
    names: ["Date pattern ", "Date dest "],
    placeholders: ["2023/*", "archive/2023"],
    add: "Add date-bucket rule",
  },
  categoryOverrides: {
    list: "categoryOverrides",
    heading: "Category overrides",
    first: "category",
    names: ["Override category ", "Override dest "],
    placeholders: ["video", "media/films"],
    add: "Add category override",
  },
};

function PairRows(props: {
  editor: PairEditor;
  rows: Pair[];
  onChange: (rows: Pair[]) => void;
}) {
  const { editor, rows, onChange } = props;
  const first = editor.first;
  const set = (index: number, field: string, value: string) =>
    onChange(rows.map((row, i) => (i === index ? { ...row, [field]: value } : row)));
  const empty = (): Pair => (first === "category" ? { category: "", dest: "" } : { pattern: "", dest: "" });
  return (
    <div className="studio-pairs">
      <h3>{editor.heading}</h3>
      {rows.map((row, index) => (
        <div className="studio-pair" key={index}>
          <input
            aria-label={`${editor.names[0]}${index}`}
            placeholder={editor.placeholders?.[0]}
            value={(row as unknown as Record<string, string>)[first]}
            onChange={(e) => set(index, first, e.target.value)}
          />
          <input
            aria-label={`${editor.names[1]}${index}`}
            placeholder={editor.placeholders?.[1]}
            value={row.dest}
            onChange={(e) => set(index, "dest", e.target.value)}
          />
        </div>
      ))}
      <button type="button" className="link-button" onClick={() => onChange([...rows, empty()])}>
        {editor.add}
      </button>
    </div>
  );
}

export function StructureStudioScreen() {
  const [source, setSource] = useState<string>("media-archive-v1");
  const [profile, setProfile] = useState<StudioProfile>(() => builtinStudioProfile("media-archive-v1"));
  const [paste, setPaste] = useState("");
  const [loadError, setLoadError] = useState<string | null>(null);

  const validation = useMemo(() => validateStudioProfile(profile), [profile]);
  const tree = useMemo(() => studioTree(profile), [profile]);
  const rendered = useMemo(() => renderTemplateText(profile), [profile]);

  const pick = (id: string) => {
    setSource(id);
    setProfile(builtinStudioProfile(id));
    setLoadError(null);
  };

  const load = () => {
    const loaded = parseTemplateText(paste);
    if (loaded.id.trim() === "" && loaded.typeMap.length === 0) {
      setLoadError("TOML needs id and a type_map.");
      return;
    }
    setSource("file");
    setProfile(loaded);
    setLoadError(null);
  };

  const setRows = (key: PairKey) => (rows: Pair[]) => setProfile((p) => ({ ...p, [key]: rows }));
  const pairs = (key: PairKey) => (
    <PairRows editor={EDITORS[key]} rows={profile[key] as Pair[]} onChange={setRows(key)} />
  );

  return (
    <div className="screen-body studio">
      <SectionCard
        title="Structure Studio"
        description="Pick a built-in profile or paste a template. Edits stay local until you export TOML. Zorvin still requires human approval before any move."
      >
        <div className="chip-row" role="group" aria-label="Built-in profiles">
          {BUILTIN_IDS.map((id) => (
            <button
              type="button"
              key={id}
              className={`chip${source === id ? " active" : ""}`}
              aria-pressed={source === id}
              onClick={() => pick(id)}
            >
              {id}
            </button>
          ))}
        </div>
        <label className="field-label" htmlFor="studio-toml-load">
          Load from file (paste TOML)
        </label>
        <textarea
          id="studio-toml-load"
          className="mono"
          rows={4}
          placeholder={TOML_PLACEHOLDER}
          value={paste}
          onChange={(e) => setPaste(e.target.value)}
        />
        <div>
          <button type="button" className="button-surface" onClick={load}>
            Load TOML
          </button>
        </div>
        {loadError && <p className="error-text">{loadError}</p>}
      </SectionCard>

      <SectionCard title="Profile" description="Identity and type map.">
        <div className="studio-identity">
          <label>
            Id
            <input aria-label="Profile id" value={profile.id} onChange={(e) => setProfile((p) => ({ ...p, id: e.target.value }))} />
          </label>
          <label>
            Title
            <input
              aria-label="Profile title"
              value={profile.title}
              onChange={(e) => setProfile((p) => ({ ...p, title: e.target.value }))}
            />
          </label>
        </div>
        {pairs("typeMap")}
      </SectionCard>

      <SectionCard
        title="Rules"
        description="Glob and date-bucket rules run before the type map. Category overrides replace a type-map dest."
      >
        {pairs("globRules")}
        {pairs("dateBucketRules")}
        {pairs("categoryOverrides")}
      </SectionCard>

      <SectionCard title="Live validation" description="Same relative-path grammar as template hardening.">
        {validation.length === 0 ? (
          <p>No path errors. Export is safe to save.</p>
        ) : (
          <ul className="studio-errors">
            {validation.map((entry, i) => (
              <li key={i} className="error-text">
                {entry.field}: {entry.message}
              </li>
            ))}
          </ul>
        )}
      </SectionCard>

      <SectionCard
        title="Destination preview"
        description="Tree from folders, type map, and rules. Sample files show live routing."
      >
        <pre className="mono studio-tree">{tree.join("\n")}</pre>
        <ul className="studio-routes">
          {SAMPLE_FILES.map((file) => (
            <li key={file} className="mono">
              {file} → {studioDestinationFor(profile, file)}
            </li>
          ))}
        </ul>
      </SectionCard>

      <SectionCard title="Export TOML">
        <textarea aria-label="Exported TOML" className="mono" rows={12} readOnly value={rendered} />
      </SectionCard>
    </div>
  );
}
