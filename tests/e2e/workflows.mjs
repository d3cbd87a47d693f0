// What a user does again and again in the end-to-end tests, done through the page as they would,
// and the store files the back end keeps, read from disk.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { terminalTexts, waitFor } from "./harness.mjs";

/** The stored value of a store key, parsed, or undefined when its file does not exist. */
export function readStoreFile(dataDir, key) {
  const file = join(dataDir, "store", `${key}.json`);
  return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : undefined;
}

/** Writes store files before a start, as an earlier run of the app would have left them. */
export function seedStore(dataDir, entries) {
  mkdirSync(join(dataDir, "store"), { recursive: true });
  for (const [key, value] of Object.entries(entries)) writeFileSync(join(dataDir, "store", `${key}.json`), JSON.stringify(value));
}

export async function openManager(page) {
  // The wheel's handle only shows on hover; a user moves the pointer to the left edge.
  await page.getByTestId("wheel-handle").hover();
  await page.getByRole("button", { name: "Open workspace wheel" }).click();
  await page.getByRole("button", { name: /Workspace\s*Manager/ }).click();
}

/** Runs the creation wizard from the manager of `app` (from openApp); `agents` are counter labels
 * such as "Claude". Without a colour the name is typed straight away and Enter goes on. Resolves
 * once the space, its layout and the active space are on disk. */
export async function createSpaceWithWizard({ page, dataDir }, { name, color, folder, grid, agents = [] }) {
  await openManager(page);
  await page.getByRole("button", { name: "New workspace" }).click();
  if (color) {
    await page.getByLabel("Workspace name").fill(name);
    await page.getByRole("radio", { name: color }).click();
    await page.getByRole("button", { name: "Next" }).click();
  } else {
    // The caret starts in the name field: type and press Enter, as a user does.
    await page.getByLabel("Workspace name").waitFor();
    await page.keyboard.type(name);
    await page.keyboard.press("Enter");
  }
  await page.getByText("Step 2 of 3").waitFor();
  if (folder) await page.getByLabel("Project folder").fill(folder);
  await page.getByRole("button", { name: "Next" }).click();
  if (grid) await page.getByRole("button", { name: grid }).click();
  for (const agent of agents) await page.getByRole("button", { name: `More ${agent}` }).click();
  await page.getByRole("button", { name: "Create workspace" }).click();
  // The manager closes once the space exists and has become the active one.
  await page.getByRole("dialog").waitFor({ state: "detached" });
  await page.getByTestId("title-bar").getByText(name, { exact: true }).waitFor();
  // Saves go out after the page shows the space; the callers read them from disk.
  await waitFor(() => {
      const space = readStoreFile(dataDir, "brambleyard-spaces")?.find((stored) => stored.name === name);
      return space && readStoreFile(dataDir, "brambleyard-active-space") === space.id && readStoreFile(dataDir, `brambleyard-layout-${space.id}`);
    }, { what: `the space ${name} on disk` });
}

/** Waits until terminal `index` of the page shows `pattern`; resolves to its text. */
export async function waitForTerminalText(page, index, pattern, what = String(pattern)) {
  let text;
  try {
    return await waitFor(async () => {
      text = (await terminalTexts(page))[index];
      return text !== undefined && pattern.test(text) ? text : null;
    });
  } catch {
    throw new Error(`terminal ${index} did not show ${what}; it shows:\n${text?.trimEnd()}`);
  }
}

/** Types into terminal `index` as a user does: focus it by clicking, then keys. */
export async function typeInTerminal(page, index, text) {
  await page.locator(".xterm-screen").nth(index).click();
  await page.keyboard.type(text);
}
