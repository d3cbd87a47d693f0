import { appFromFields, appsFromStateChange, newLauncherAppId, parseLauncherApps } from "./launcherApps";

const web = { id: "app-1", name: "Web", command: "npm run dev" };
const api = { id: "app-2", name: "API", command: "cargo run" };

test("an agent's change applies only to the apps of this space, keeping the well-formed entries", () => {
  const cases = [
    { name: "a list for this space", change: { area: "apps", spaceId: "s1", data: [web, api] }, expected: [web, api] },
    {
      name: "an entry without command is dropped, the rest kept in order",
      change: { area: "apps", spaceId: "s1", data: [web, { id: "app-3", name: "Half" }, api] },
      expected: [web, api],
    },
    {
      name: "entries that are not objects or have non-text members are dropped",
      change: { area: "apps", spaceId: "s1", data: [null, "app-4", 7, [web], { ...api, name: 3 }, web] },
      expected: [web],
    },
    {
      name: "extra members are not kept",
      change: { area: "apps", spaceId: "s1", data: [{ ...web, port: 3000 }] },
      expected: [web],
    },
    { name: "an empty list empties the view", change: { area: "apps", spaceId: "s1", data: [] }, expected: [] },
    { name: "another space", change: { area: "apps", spaceId: "s2", data: [web] }, expected: null },
    { name: "another area", change: { area: "kanban", spaceId: "s1", data: [web] }, expected: null },
    { name: "data that is not a list", change: { area: "apps", spaceId: "s1", data: { 0: web } }, expected: null },
    { name: "no data", change: { area: "apps", spaceId: "s1" }, expected: null },
    { name: "space id of another type", change: { area: "apps", spaceId: 1, data: [web] }, expected: null },
  ];
  for (const { name, change, expected } of cases) {
    expect(appsFromStateChange(change, "s1"), name).toEqual(expected);
  }
});

test("a stored value that is not a list reads as an empty list", () => {
  for (const value of [null, "[]", { apps: [web] }, 3]) expect(parseLauncherApps(value), String(value)).toEqual([]);
  expect(parseLauncherApps([api, { id: "x" }, web])).toEqual([api, web]);
});

test("new ids carry the time and up to six random characters in base 36", () => {
  const cases = [
    { now: 36 ** 3 + 35, random: 0.123456789, expected: "app-100z-4fzzzx" },
    { now: 0, random: 0.5, expected: "app-0-i" },
    { now: 35, random: 0, expected: "app-z-" },
  ];
  for (const { now, random, expected } of cases) expect(newLauncherAppId(now, random)).toBe(expected);
  expect(newLauncherAppId()).toMatch(/^app-[0-9a-z]+-[0-9a-z]{0,6}$/);
  expect(newLauncherAppId()).not.toBe(newLauncherAppId());
});

test("the footer's fields make an entry with trimmed texts, the command standing in for a missing name", () => {
  const cases = [
    { name: " Docs ", command: "  mkdocs serve ", expected: { app: { id: "i", name: "Docs", command: "mkdocs serve" } } },
    { name: "  ", command: " code . ", expected: { app: { id: "i", name: "code .", command: "code ." } } },
    { name: "Docs", command: " \t ", expected: { error: "Enter a command to launch." } },
    { name: "", command: "", expected: { error: "Enter a command to launch." } },
  ];
  for (const { name, command, expected } of cases) {
    expect(appFromFields(name, command, "i"), JSON.stringify([name, command])).toEqual(expected);
  }
});
