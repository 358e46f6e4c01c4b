import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { emitShellEvent, installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import DownloadNotice, { DOWNLOAD_NOTICE_MS } from "./DownloadNotice";

describe("download notice", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
    render(<DownloadNotice />);
  });
  afterEach(() => vi.useRealTimers());

  const saved = { name: "tarnwick-2024-03-05T14-07-09.mp4", folder: "/home/u/Downloads", path: "/home/u/Downloads/tarnwick-2024-03-05T14-07-09.mp4" };

  it("names the file and folder, and opens the folder through the shell", async () => {
    expect(screen.queryByTestId("download-notice")).toBeNull();
    act(() => emitShellEvent("velmora-download", saved));
    expect(screen.getByTestId("download-notice-text")).toHaveTextContent(
      "Recording saved as tarnwick-2024-03-05T14-07-09.mp4 in /home/u/Downloads",
    );
    await act(async () => fireEvent.click(screen.getByTestId("open-folder-button")));
    expect(bridge.shell.calls).toEqual([{ op: "open_folder", args: { path: saved.path } }]);
    expect(screen.queryByText("The folder could not be opened.")).toBeNull();
  });

  it("says in words when the folder cannot be opened, and when the file could not be written", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.shell.refuse("open_folder", "not a file saved this run");
    act(() => emitShellEvent("velmora-download", saved));
    await act(async () => fireEvent.click(screen.getByTestId("open-folder-button")));
    expect(screen.getByText("The folder could not be opened.")).toBeInTheDocument();

    act(() => emitShellEvent("velmora-download", { name: "rec.mp4", error: "Permission denied" }));
    const notice = screen.getByTestId("download-notice");
    expect(notice.dataset.kind).toBe("failed");
    expect(notice).toHaveTextContent("The recording rec.mp4 could not be saved.");
    expect(notice).toHaveTextContent("Permission denied");
    expect(screen.queryByTestId("open-folder-button")).toBeNull();
  });

  it("says which folder could not take the recording and why, when it went to another", () => {
    const refused = [
      { folder: "/home/u/Downloads", reason: "Read-only file system" },
      { folder: "/home/u/Videos", reason: "No space left on device" },
    ];
    act(() => emitShellEvent("velmora-download", { ...saved, folder: "/home/u", path: "/home/u/rec.mp4", refused: [...refused, { folder: 7 }] }));
    expect(screen.getByTestId("download-notice-text")).toHaveTextContent(`Recording saved as ${saved.name} in /home/u`);
    expect(screen.getAllByTestId("download-notice-why").map((line) => line.textContent)).toEqual([
      "Not saved in /home/u/Downloads: Read-only file system.",
      "Not saved in /home/u/Videos: No space left on device.",
    ]);
    act(() => emitShellEvent("velmora-download", saved));
    expect(screen.queryByTestId("download-notice-why")).toBeNull();
  });

  it("ignores a report it cannot read, and goes after a while", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    act(() => emitShellEvent("velmora-download", { path: 3 }));
    act(() => emitShellEvent("velmora-download"));
    expect(screen.queryByTestId("download-notice")).toBeNull();
    act(() => emitShellEvent("velmora-download", saved));
    act(() => vi.advanceTimersByTime(DOWNLOAD_NOTICE_MS));
    expect(screen.queryByTestId("download-notice")).toBeNull();
  });
});
