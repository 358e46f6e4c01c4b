// What the session screen says about its stream, read off the page, and what a user does on it.
import { execFileSync } from "node:child_process";
import { readdirSync } from "node:fs";
import path from "node:path";
import { sleep, waitFor } from "./harness.mjs";

// Pictures drawn so far, -1 while no stream is shown.
export async function picturesDrawn(viewer) {
  return Number(await viewer.run(`return document.querySelector('[data-testid="frame-count"]')?.dataset.pictures ?? -1`));
}

// The quality indicator's figures (status, recoveries, skipped video...), as the page keeps them.
export function streamHealth(viewer) {
  return viewer.run(`return { ...document.querySelector('[data-testid="quality-indicator"]').dataset }`);
}

// The toolbar's clipboard exchange with the agent, as a user does it: `text` is put in the local
// clipboard, goes to the agent, and the agent's answer comes back into the local clipboard, which
// is returned. `agent()` reads the agent's view of the session.
export async function exchangeClipboard(viewer, agent, text) {
  const written = await viewer.session.executeAsync(
    "const [t, done] = arguments; navigator.clipboard.writeText(t).then(() => done(true), (e) => done(String(e)));",
    text,
  );
  if (written !== true) throw new Error(`the local clipboard took no text: ${written}`);
  await viewer.click('[data-testid="clipboard-button"]');
  await waitFor("the agent to get the text", async () => (await agent()).clipboard === text);
  await sleep(500); // the first sync has finished by now
  // The agent answers at once with a clipboard text of its own. The sync that sent ours may
  // already have fetched it; if not, the next one does. Sync again only while the local
  // clipboard still holds our own text, so a reply is never sent back to the agent.
  const readLocal = () =>
    viewer.session.executeAsync(
      "const [done] = arguments; navigator.clipboard.readText().then(done, (e) => done('error: ' + e));",
    );
  return waitFor(
    "the agent's text in the local clipboard",
    async () => {
      const value = await readLocal();
      if (value !== text) return value;
      await viewer.click('[data-testid="clipboard-button"]');
      await sleep(300);
      return false;
    },
    { intervalMs: 50 },
  );
}

// Records the session for `ms` with the toolbar's button; returns what ffprobe reads of the one
// MP4 file saved in the download folder: codec, size and the number of pictures.
export async function recordAndProbe(viewer, ms) {
  await viewer.click('[data-testid="record-button"]');
  await viewer.waitForElement('[data-testid="rec-badge"]');
  await viewer.screenshot("recording");
  await sleep(ms);
  await viewer.click('[data-testid="record-button"]');
  const downloads = path.join(viewer.home, "Downloads");
  const file = await waitFor("the saved recording", () => {
    const names = readdirSync(downloads).filter((name) => /^tarnwick-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.mp4$/.test(name));
    return names.length === 1 && path.join(downloads, names[0]);
  });
  await sleep(500);
  const probe = JSON.parse(
    execFileSync(
      "ffprobe",
      ["-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries", "stream=codec_name,nb_read_frames,width,height", "-of", "json", file],
      { encoding: "utf8" },
    ),
  );
  const [stream] = probe.streams;
  return { file, codec: stream.codec_name, size: [stream.width, stream.height], pictures: Number(stream.nb_read_frames) };
}
