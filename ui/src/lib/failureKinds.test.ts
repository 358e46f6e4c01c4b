import { describe, expect, it } from "vitest";
import { FAILURE_TEXTS, readFailure } from "./failureKinds";
import { sharedVectorRows } from "../test/sharedVectors";

describe("failure kinds", () => {
  // The backend writes its texts from a table checked against the same file.
  it("are the shared file's, in its order", () => {
    expect(Object.entries(FAILURE_TEXTS)).toEqual(sharedVectorRows("failure_texts.txt"));
  });

  const cases: Array<{ text: string; kinds: string[]; values?: Record<string, string>[]; rest: string }> = [
    {
      text: "Connection failed: error sending request for url (http://relay:1/api/auth/login): Couldn't connect to server",
      kinds: ["connection_failed", "request_not_sent"],
      rest: "Couldn't connect to server",
    },
    {
      text: "Request failed: error sending request for url (https://relay/api/machines): operation timed out",
      kinds: ["request_failed", "request_not_sent", "answer_timed_out"],
      rest: "",
    },
    { text: "Connection failed: builder error for url (http:///api/auth/login)", kinds: ["connection_failed", "unusable_url"], rest: "" },
    {
      text: "WebSocket connection failed: The WebSocket handshake was declined by the remote peer (HTTP 404)",
      kinds: ["stream_connect_failed", "upgrade_refused"],
      values: [
        { detail: "The WebSocket handshake was declined by the remote peer (HTTP 404)" },
        { detail: "The WebSocket handshake was declined by the remote peer", status: "404" },
      ],
      rest: "The WebSocket handshake was declined by the remote peer",
    },
    { text: "WebSocket connection failed: Unauthorized (401)", kinds: ["stream_connect_failed", "unauthorized"], rest: "" },
    { text: "Unauthorized: Invalid or expired token", kinds: ["unauthorized_because", "token_expired"], rest: "" },
    { text: "error decoding response body", kinds: ["unreadable_answer"], rest: "" },
    { text: "Failed to send key exchange: keygen failed", kinds: ["key_exchange_not_sent", "keygen_failed"], rest: "" },
    { text: "Failed to send key exchange: pubkey failed", kinds: ["key_exchange_not_sent", "pubkey_failed"], rest: "" },
    // A server's own words are no kind of ours, also where they look like part of one.
    { text: "Invalid username or password", kinds: [], rest: "Invalid username or password" },
    { text: "Unauthorized", kinds: [], rest: "Unauthorized" },
    { text: "Bad gateway (HTTP 5xx)", kinds: [], rest: "Bad gateway (HTTP 5xx)" },
    { text: "", kinds: [], rest: "" },
  ];

  it.each(cases)("$text", ({ text, kinds, values, rest }) => {
    const read = readFailure(text);
    expect(read.parts.map((part) => part.kind)).toEqual(kinds);
    if (values) expect(read.parts.map((part) => part.values)).toEqual(values);
    expect(read.rest).toBe(rest);
  });
});
