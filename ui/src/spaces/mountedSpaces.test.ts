import { describe, expect, it } from "vitest";
import { nextMountedSpaceIds } from "./mountedSpaces";

describe("nextMountedSpaceIds", () => {
  it("keeps the active space and the two active before it", () => {
    const all = ["A", "B", "C", "D"];
    const steps: { name: string; active: string | null; list?: string[]; mounted: string[] }[] = [
      { name: "activate A", active: "A", mounted: ["A"] },
      { name: "activate B", active: "B", mounted: ["A", "B"] },
      { name: "activate C", active: "C", mounted: ["A", "B", "C"] },
      { name: "activate D", active: "D", mounted: ["B", "C", "D"] },
      { name: "back to A", active: "A", mounted: ["C", "D", "A"] },
      { name: "back to D", active: "D", mounted: ["C", "A", "D"] },
      { name: "no active space leaves the set", active: null, mounted: ["C", "A", "D"] },
      { name: "an active id naming no space leaves the set", active: "Z", mounted: ["C", "A", "D"] },
      { name: "C deleted while B is activated", active: "B", list: ["A", "B", "D"], mounted: ["A", "D", "B"] },
    ];
    let mounted: string[] = [];
    for (const step of steps) {
      mounted = nextMountedSpaceIds(mounted, step.active, step.list ?? all);
      expect(mounted, step.name).toEqual(step.mounted);
    }
  });
});
