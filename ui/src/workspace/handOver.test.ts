import { installFakeBackend } from "@/ipc/testing";
import { handOverText, taskMention } from "./handOver";

it("mentions a task as @task:id «title» with one trailing space, without control characters", async () => {
  const backend = installFakeBackend();
  backend.handle("write_pty", () => null);
  handOverText("p1", taskMention({ id: "t-7", title: "Fix\r\nlogin\u001b[2J" }));
  await vi.waitFor(() => expect(backend.calls).toHaveLength(1));
  expect(backend.calls[0].args).toEqual({ id: "p1", data: "@task:t-7 «Fix  login [2J» " });
  backend.uninstall();
});

it.each([
  ["plain", { id: "task-1", title: "Fix login" }, "@task:task-1 «Fix login» "],
  ["an id and a title that would press Enter", { id: "t\r", title: "ok\nrm -rf ~\n" }, "@task:t  «ok rm -rf ~ » "],
])("a mention of a task, %s, reaches the terminal as %j", async (_name, task, expected) => {
  const backend = installFakeBackend();
  backend.handle("write_pty", () => null);
  handOverText("p1", taskMention(task));
  await vi.waitFor(() => expect(backend.calls).toHaveLength(1));
  expect(backend.calls[0].args).toEqual({ id: "p1", data: expected });
  backend.uninstall();
});
