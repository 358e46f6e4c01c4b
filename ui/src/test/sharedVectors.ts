// The vector files the backend's tests read too, so both sides check against the same rows.
// Read with node's fs: the files lie outside what Vite may serve. The project has no node
// typings, so the module is loaded by a name TypeScript does not resolve, and the test runner's
// __dirname (this file's folder) is declared here.
declare const __dirname: string;
const fsModule = "node:fs";
const { readFileSync } = await import(/* @vite-ignore */ fsModule);

/** The file's rows, comments and blank lines left out, each split at " | " and trimmed. */
export function sharedVectorRows(name: string): string[][] {
  const text: string = readFileSync(`${__dirname}/../../../backend/tests/vectors/${name}`, "utf8");
  return text
    .split("\n")
    .filter((line) => line.trim() !== "" && !line.startsWith("#"))
    .map((line) => line.split(" | ").map((part) => part.trim()));
}
