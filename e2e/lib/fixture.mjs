// The peers most test files share: a development server of their own and the viewer, with a
// token for the server's API. Use as
//   before(async () => ({ server, viewer, token } = await openFixture("name")));
//   after(() => closeFixture({ server, viewer }));
// A viewer that fails to start takes its server down with it, so nothing outlives the file.
import { apiToken, startDevserver } from "./devserver.mjs";
import { Viewer } from "./viewer.mjs";

// serverArgs: the development server's arguments; viewerOptions: Viewer.launch's.
export async function openFixture(name, { serverArgs = ["--demo"], viewerOptions } = {}) {
  const server = await startDevserver(`devserver-${name}`, serverArgs);
  try {
    const viewer = await Viewer.launch(name, viewerOptions);
    return { server, viewer, token: await apiToken(server.url) };
  } catch (error) {
    await server.stop();
    throw error;
  }
}

export async function closeFixture({ server, viewer }) {
  await viewer?.close();
  await server?.stop();
}
