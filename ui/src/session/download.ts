// Hands bytes to the engine's download facility; the native shell saves them into the user's
// download folder under the suggested name, never over an existing file.
export function saveFile(bytes: Uint8Array<ArrayBuffer>, name: string, type: string): void {
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  const a = document.createElement("a");
  a.href = url;
  a.download = name;
  a.style.display = "none";
  document.body.appendChild(a);
  a.click();
  a.remove();
  // The download reads the object URL after this returns, so free it later.
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}
