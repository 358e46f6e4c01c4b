// A small HTTP CONNECT proxy on loopback: it records the first request line of every tunnel
// (so a test tells API calls from the stream), maps host names of its own to addresses, and
// can demand Basic credentials.
import net from "node:net";

export async function startConnectProxy({ hosts = {}, credentials = null } = {}) {
  const proxy = {
    credentials, // "user:password" the proxy demands, or null
    tunnels: [], // per tunnel: { target, first } (first: the client's first line inside it)
    refusals: [], // the targets refused with 407
  };
  const sockets = new Set();
  const server = net.createServer((client) => {
    sockets.add(client);
    client.on("close", () => sockets.delete(client));
    client.on("error", () => {});
    let head = Buffer.alloc(0);
    const onData = (chunk) => {
      head = Buffer.concat([head, chunk]);
      const end = head.indexOf("\r\n\r\n");
      if (end < 0) return;
      client.off("data", onData);
      const lines = head.subarray(0, end).toString("latin1").split("\r\n");
      const [method, target] = lines[0].split(" ");
      const auth = lines.find((line) => /^proxy-authorization:/i.test(line))?.replace(/^[^:]*:\s*/, "");
      if (method !== "CONNECT") return void client.end("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
      if (proxy.credentials && auth !== `Basic ${Buffer.from(proxy.credentials).toString("base64")}`) {
        proxy.refusals.push(target);
        return void client.end('HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm="test"\r\nContent-Length: 0\r\n\r\n');
      }
      const tunnel = { target, first: null };
      proxy.tunnels.push(tunnel);
      const colon = target.lastIndexOf(":");
      const host = target.slice(0, colon).replace(/^\[|\]$/g, "");
      const upstream = net.connect(Number(target.slice(colon + 1)), hosts[host] ?? host, () => {
        client.write("HTTP/1.1 200 Connection established\r\n\r\n");
        client.once("data", (first) => (tunnel.first = first.toString("latin1").split("\r\n")[0]));
        client.pipe(upstream);
        upstream.pipe(client);
      });
      sockets.add(upstream);
      upstream.on("close", () => sockets.delete(upstream));
      upstream.on("error", () => client.destroy());
      client.on("close", () => upstream.destroy());
    };
    client.on("data", onData);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  proxy.port = server.address().port;
  proxy.stop = () => {
    for (const socket of sockets) socket.destroy();
    return new Promise((resolve) => server.close(resolve));
  };
  return proxy;
}
