// Command errors arrive as plain strings; anything else is described as well as it can be.
export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  const message = (err as { message?: unknown } | null)?.message;
  return typeof message === "string" ? message : String(err);
}
