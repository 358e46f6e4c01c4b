import type { FailureText } from "../lib/failures";

/** A failure in words: the short sentence, and the technical text in smaller type below it. */
export default function FailureBox({ failure, testId }: { failure: FailureText; testId: string }) {
  return (
    <div
      role="alert"
      data-testid={testId}
      className="min-w-0 rounded-lg border border-red-500/20 bg-red-500/10 px-3 py-2 text-sm text-red-400"
    >
      <p data-testid={`${testId}-summary`}>{failure.summary}</p>
      {failure.detail && (
        <p data-testid={`${testId}-detail`} className="mt-1 break-words font-mono text-xs text-red-400/70">
          {failure.detail}
        </p>
      )}
    </div>
  );
}
