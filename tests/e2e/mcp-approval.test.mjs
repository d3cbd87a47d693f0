// The approval prompt in the real page: requests emitted by the back end queue up, and the
// buttons answer them with resolve_mcp_approval.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { openApp, waitFor, waitForListener } from "./harness.mjs";

let app;

before(async () => {
  app = await openApp();
  await waitForListener(app.page, "mcp-approval-requested");
});

after(async () => {
  await app?.stop();
});

test("two approvals show one after the other; Approve once answers the first", async () => {
  for (const [id, title, detail] of [
    ["approval-e2e-0", "Run terminal command", "npm run dev"],
    ["approval-e2e-1", "Close terminal", "terminal-1"],
  ])
    await app.page.evaluate(
      (payload) => window.__brambleyardTest.invoke("test_bridge_emit", { event: "mcp-approval-requested", payload }),
      { id, title, detail },
    );
  const dialog = app.page.getByRole("dialog", { name: "Run terminal command" });
  await dialog.waitFor();
  assert.equal(await app.page.getByText("npm run dev").count(), 1);
  // The prompt leaves the keys where they are until the user moves there with the shortcut it
  // names; its buttons take no answer for their first half second, then Reject has the keys.
  await app.page.keyboard.press("Control+Shift+A");
  await waitFor(async () => (await app.page.evaluate(() => document.activeElement?.textContent)) === "Reject", {
    what: "Reject to take the focus",
  });
  await app.page.getByRole("button", { name: "Approve once" }).click();
  await app.page.getByRole("dialog", { name: "Close terminal" }).waitFor();
  const answers = await waitFor(() => {
    const sent = app.calls.filter((call) => call.command === "resolve_mcp_approval");
    return sent.length === 1 ? sent : null;
  });
  assert.deepEqual(answers[0].args, { id: "approval-e2e-0", approved: true });
});
