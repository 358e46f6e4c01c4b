import { describe, expect, it } from "vitest";
import { describeFailure, isExpiredSignIn } from "./failures";

describe("describeFailure", () => {
  const refused = "Connection failed: error sending request for url (http://relay:1/api/auth/login): Couldn't connect to server";
  // A limit that passed arrives as its kind, not as curl's words.
  const slow = "Request failed: error sending request for url (http://relay:1/api/machines): operation timed out";
  const connectTimeout = "Connection failed: error sending request for url (http://relay:1/api/auth/login): connection timed out";
  const badUrl = "Connection failed: builder error for url (http:///api/auth/login)";
  const proxy407 =
    "Connection failed: error sending request for url (http://relay:1/api/auth/login): the proxy 10.0.0.1:3128 asks for credentials (status 407)";
  const proxyDown = "Request failed: error sending request for url (http://relay:1/api/machines): cannot reach the proxy 10.0.0.1:3128: Connection refused";
  const proxySocks = "Connection failed: error sending request for url (http://relay:1/api/auth/login): proxy scheme not supported: socks5 (set in all_proxy)";
  const proxySummary = "The proxy did not let the connection through. Check the proxy settings (http_proxy, https_proxy, no_proxy).";

  const cases: Array<{ reason: unknown; summary: string; detail: string | null }> = [
    { reason: refused, summary: "Can't reach the server. Check the server URL and your network.", detail: refused },
    { reason: slow, summary: "The server did not answer in time.", detail: slow },
    { reason: connectTimeout, summary: "The server did not answer in time.", detail: connectTimeout },
    { reason: badUrl, summary: "The server URL is not valid.", detail: badUrl },
    { reason: proxy407, summary: proxySummary, detail: proxy407 },
    { reason: proxyDown, summary: proxySummary, detail: proxyDown },
    { reason: proxySocks, summary: proxySummary, detail: proxySocks },
    {
      reason: "error decoding response body",
      summary: "The server's answer could not be read. Check the server URL.",
      detail: "error decoding response body",
    },
    { reason: "Invalid username or password", summary: "Invalid username or password", detail: null },
    { reason: "Login failed", summary: "Login failed", detail: null },
    { reason: "Invalid or expired token", summary: "Your sign-in has expired. Please sign in again.", detail: null },
    { reason: new Error("Connection failed: boom"), summary: "Can't reach the server. Check the server URL and your network.", detail: "Connection failed: boom" },
    { reason: 42, summary: "42", detail: null },
  ];

  it.each(cases)("$reason", ({ reason, summary, detail }) => {
    expect(describeFailure(reason)).toEqual({ summary, detail });
  });
});

describe("isExpiredSignIn", () => {
  it.each([
    ["Invalid or expired token", true],
    ["Missing bearer token", true],
    [new Error("Invalid or expired token"), true],
    ["Unauthorized: Invalid or expired token", true],
    ["Unauthorized (401)", true],
    ["WebSocket connection failed: Unauthorized (401)", true],
    ["WebSocket connection failed: Connection refused", false],
    ["Failed to fetch machines", false],
    ["Invalid username or password", false],
    ["Request failed: Invalid or expired token in a proxy page", false],
    [null, false],
  ])("%j is %s", (reason, expected) => {
    expect(isExpiredSignIn(reason)).toBe(expected);
  });
});
