import { describe, expect, it } from "vitest";
import { hasUserInfo, withoutUserInfo } from "./serverUrlUserInfo";

describe("user information in the server URL", () => {
  it.each([
    { url: "http://alice:S3cret@relay.test:8080", found: true, kept: "http://relay.test:8080" },
    { url: "https://alice@relay.test/base", found: true, kept: "https://relay.test/base" },
    { url: "http://a@b:p@ss@relay.test", found: true, kept: "http://relay.test" },
    { url: "alice:S3cret@relay.test:8080", found: true, kept: "relay.test:8080" },
    { url: "http://relay.test/users/@me", found: false, kept: "http://relay.test/users/@me" },
    { url: "http://relay.test?to=a@b", found: false, kept: "http://relay.test?to=a@b" },
    { url: "http://localhost:8080", found: false, kept: "http://localhost:8080" },
    { url: "", found: false, kept: "" },
  ])("$url", ({ url, found, kept }) => {
    expect(hasUserInfo(url)).toBe(found);
    expect(withoutUserInfo(url)).toBe(kept);
  });
});
