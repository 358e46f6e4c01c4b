import { describe, expect, it } from "vitest";
import { normalizeServerUrl } from "./serverUrl";

const NO_SCHEME = "The server URL must start with http:// or https://.";
const NO_HOST = "The server URL needs the server's address after http:// or https://.";
const SPACES = "The server URL cannot contain spaces.";

describe("normalizeServerUrl", () => {
  const cases: Array<[typed: string, expected: string | { assumed: string } | { refused: string }]> = [
    ["http://localhost:8080", "http://localhost:8080"],
    ["https://relay.example.org", "https://relay.example.org"],
    ["  http://relay:8080  ", "http://relay:8080"],
    ["http://relay:8080/", "http://relay:8080"],
    ["http://relay:8080///", "http://relay:8080"],
    [" https://relay/base/path/ ", "https://relay/base/path"],
    ["HTTP://Relay:1", "http://Relay:1"],
    ["HtTpS://relay", "https://relay"],
    ["http://[::1]:8080/", "http://[::1]:8080"],
    ["", { refused: NO_SCHEME }],
    ["   ", { refused: NO_SCHEME }],
    // No scheme: https, and the screen says so.
    ["localhost:8080", { assumed: "https://localhost:8080" }],
    [" relay.example.com:8080/ ", { assumed: "https://relay.example.com:8080" }],
    ["[::1]:8080", { assumed: "https://[::1]:8080" }],
    ["10.0.0.7", { assumed: "https://10.0.0.7" }],
    ["ftp://relay", { refused: NO_SCHEME }],
    ["ws://relay:8080", { refused: NO_SCHEME }],
    ["http:/relay", { refused: NO_SCHEME }],
    ["://relay", { refused: NO_SCHEME }],
    ["http://", { refused: NO_HOST }],
    ["https:///", { refused: NO_HOST }],
    ["http:///relay", { refused: NO_HOST }],
    ["http://my relay:8080", { refused: SPACES }],
  ];

  it.each(cases)("%j", (typed, expected) => {
    const result = normalizeServerUrl(typed);
    if (typeof expected === "string") expect(result).toEqual({ ok: true, url: expected, assumedHttps: false });
    else if ("assumed" in expected) expect(result).toEqual({ ok: true, url: expected.assumed, assumedHttps: true });
    else expect(result).toEqual({ ok: false, message: expected.refused });
  });
});
