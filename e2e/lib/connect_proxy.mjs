// A small HTTP proxy on loopback: CONNECT tunnels, and plain-http requests passed on. It records
// the first request line of every connection it carries (so a test tells API calls from the
// stream), maps host names of its own to addresses, and can demand Basic credentials.
import net from "node:net";

export async function startConnectProxy({ hosts = {}, credentials = null } = {}) {
  const proxy = {
    credentials, // "user:password" the proxy demands, or null
    tunnels: [],
    refusals: [], // the targets refused with 407
    // per connection carried: { target: "host:port", first: the client's first request line }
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
      client.pause(); // what follows waits for the way on to open
      const lines = head.subarray(0, end).toString("latin1").split("\r\n");
      const [method, target] = lines[0].split(" ");
      const auth = lines.find((line) => /^proxy-authorization:/i.test(line))?.replace(/^[^:]*:\s*/, "");
      const forward = method !== "CONNECT" && /^http:\/\//.test(target ?? "") ? new URL(target) : null;
      if (method !== "CONNECT" && !forward) return void client.end("HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
      if (proxy.credentials && auth !== `Basic ${Buffer.from(proxy.credentials).toString("base64")}`) {
        proxy.refusals.push(target);
        return void client.end('HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm="test"\r\nContent-Length: 0\r\n\r\n');
      }
      const where = forward ? `${forward.hostname}:${forward.port || 80}` : target;
      const tunnel = { target: where, first: null };
      proxy.tunnels.push(tunnel);
      const colon = where.lastIndexOf(":");
      const host = where.slice(0, colon).replace(/^\[|\]$/g, "");
      const upstream = net.connect(Number(where.slice(colon + 1)), hosts[host] ?? host, () => {
        if (forward) {
          // Passed on in origin form, the rest of what came as it was.
          tunnel.first = `${method} ${forward.pathname}${forward.search} ${lines[0].split(" ")[2]}`;
          const fields = lines.slice(1).filter((line) => !/^proxy-/i.test(line));
          upstream.write([tunnel.first, ...fields].join("\r\n") + "\r\n\r\n");
          upstream.write(head.subarray(end + 4));
        } else {
          client.write("HTTP/1.1 200 Connection established\r\n\r\n");
          client.once("data", (first) => (tunnel.first = first.toString("latin1").split("\r\n")[0]));
        }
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
