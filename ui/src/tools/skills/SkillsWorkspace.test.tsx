import { afterEach, beforeEach, expect, it } from "vitest";
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeBackend, type FakeBackend } from "@/ipc/testing";
import type { AgentSkill } from "@/ipc/skills";
import { SkillsWorkspace } from "./SkillsWorkspace";
import { initials } from "./skills";

let backend: FakeBackend;

function skill(name: string, scope: string, source: string, description = ""): AgentSkill {
  return { name, description, scope, source, path: `/skills/${source}/${name}`, has_agent_metadata: false };
}

const catalogue: AgentSkill[] = [
  { ...skill("brambleyard-workspace", "built-in", "BrambleYard", "Use the workspace tools"), path: "/h/.codex/skills/ours" },
  skill("review", "global", "Codex"),
  skill("deploy", "global", "Agents", "Ships it"),
  skill("lint", "project", "Project Codex"),
  skill("docs", "project", "Project agents"),
  skill("sys", "system", "Codex system"),
];

beforeEach(() => {
  backend = installFakeBackend();
  backend.handle("list_agent_skills", () => catalogue);
});
afterEach(() => backend.uninstall());

const counts = () =>
  within(screen.getByRole("group", { name: "Scope" }))
    .getAllByRole("button")
    .map((button) => button.textContent);
const names = () => screen.queryAllByTestId("skill-card").map((card) => within(card).getByRole("heading").textContent);

it("counts scopes before searching; a search for codex finds the three Codex sources only", async () => {
  const user = userEvent.setup();
  render(<SkillsWorkspace workdir="/work/proj" />);
  await waitFor(() => expect(names()).toHaveLength(6));
  expect(backend.calls.filter((call) => call.command === "list_agent_skills").map((call) => call.args)).toEqual([
    { projectPath: "/work/proj" },
  ]);
  const before = counts();
  expect(before).toEqual(["All6", "Built-in1", "Project2", "Global2", "System1"]);

  await user.type(screen.getByPlaceholderText("Search skills"), "  CODEX ");
  expect(names()).toEqual(["review", "lint", "sys"]);
  expect(counts()).toEqual(before);

  await user.click(screen.getByRole("button", { name: /^Project/ }));
  expect(names()).toEqual(["lint"]);
  await user.clear(screen.getByPlaceholderText("Search skills"));
  await user.type(screen.getByPlaceholderText("Search skills"), "nothing like it");
  expect(screen.getByText("No skills found")).toBeInTheDocument();
});

it("a card shows its badges, the description or its stand-in, and the path", async () => {
  render(<SkillsWorkspace />);
  await waitFor(() => expect(names()).toHaveLength(6));
  expect(backend.calls[0].args).toEqual({ projectPath: null });
  const [ours, review] = screen.getAllByTestId("skill-card");
  expect(ours).toHaveTextContent("BW");
  expect(ours).toHaveTextContent("Built-in");
  expect(ours).toHaveTextContent("Use the workspace tools");
  expect(within(ours).getByTitle("/h/.codex/skills/ours")).toBeInTheDocument();
  expect(review).toHaveTextContent("No description in SKILL.md frontmatter.");
  expect(review).toHaveTextContent("Global");
  expect(initials("-alpha--beta-gamma")).toBe("AB");
  expect(initials("émile")).toBe("É");
});

it("shows a failure and loads again on Refresh", async () => {
  const user = userEvent.setup();
  backend.handle("list_agent_skills", () => Promise.reject("not an Error"));
  render(<SkillsWorkspace workdir="/p" />);
  expect(await screen.findByRole("alert")).toHaveTextContent("Unable to load agent skills.");
  backend.handle("list_agent_skills", () => Promise.reject(new Error("disk on fire")));
  await user.click(screen.getByRole("button", { name: "Refresh" }));
  expect(await screen.findByRole("alert")).toHaveTextContent("disk on fire");
  backend.handle("list_agent_skills", () => catalogue);
  await user.click(screen.getByRole("button", { name: "Refresh" }));
  await waitFor(() => expect(names()).toHaveLength(6));
  expect(screen.queryByRole("alert")).toBeNull();
});
