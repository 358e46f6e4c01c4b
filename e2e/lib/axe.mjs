// Checks the page in the real window with axe-core (its default rule set), injected through the
// driver. Returns the violations as "rule: selector, selector" lines.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const axeSource = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

export async function axeViolations(viewer) {
  const installed = await viewer.run("return typeof window.axe === 'object'");
  // Run as the driver's script itself: the page's content policy refuses eval. axe-core sets
  // window.axe on its own.
  if (!installed) await viewer.run(axeSource);
  const result = await viewer.session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.axe.run(document).then(
       (r) => done(r.violations.map((v) => v.id + ": " + v.nodes.map((n) => n.target.join(" ")).join(", "))),
       (e) => done(["axe failed: " + e]));`,
  );
  return result;
}
