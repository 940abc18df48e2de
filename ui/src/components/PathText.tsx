import { visibleControls } from "../lib/paths";

/** A path or file name as text of its own: isolated from the text around it, its direction controls shown as escapes. */
export function PathText({ path, className }: { path: string; className?: string }) {
  return (
    <bdi className={className} title={visibleControls(path)}>
      {visibleControls(path)}
    </bdi>
  );
}
