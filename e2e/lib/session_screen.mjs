// What the session screen says about its stream, read off the page.

// Pictures drawn so far, -1 while no stream is shown.
export async function picturesDrawn(viewer) {
  return Number(await viewer.run(`return document.querySelector('[data-testid="frame-count"]')?.dataset.pictures ?? -1`));
}

// The quality indicator's figures (status, recoveries, skipped video...), as the page keeps them.
export function streamHealth(viewer) {
  return viewer.run(`return { ...document.querySelector('[data-testid="quality-indicator"]').dataset }`);
}
