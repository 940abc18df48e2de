export type Tone = "primary" | "success" | "warning" | "error" | "info" | "neutral";
