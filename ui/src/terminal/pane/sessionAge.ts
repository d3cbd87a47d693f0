// How long ago an agent session was last changed, in the resume menu's short form.

export function formatSessionAge(modified: number, nowMs: number = Date.now()): string {
  const s = Math.floor(nowMs / 1000 - modified);
  if (s < 60) return "just now";
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ago`;
  const d = Math.floor(h / 24);
  if (d < 30) return `${d}d ago`;
  return `${Math.floor(d / 30)}mo ago`;
}
