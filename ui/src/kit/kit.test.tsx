import { describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { AgentIcon } from "./AgentIcon";
import { Button } from "./Button";
import { mergeClassNames } from "./classNames";
import { Dialog, DialogContent, DialogTitle } from "./Dialog";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "./DropdownMenu";
import { Input } from "./Input";

const classesOf = (element: Element) => element.getAttribute("class")?.split(" ") ?? [];

describe("mergeClassNames", () => {
  it("joins strings, arrays and objects and lets the later of two conflicting classes win", () => {
    const cases: { values: Parameters<typeof mergeClassNames>; result: string }[] = [
      { values: ["a", ["b", ["c"]], { d: true, e: false }, null, undefined, false, ""], result: "a b c d" },
      { values: ["h-9 px-4", "h-10"], result: "px-4 h-10" },
      { values: ["p-6", "p-0"], result: "p-0" },
      { values: ["bg-primary text-sm", "bg-brand text-primary-foreground"], result: "text-sm bg-brand text-primary-foreground" },
      { values: ["bg-input/30", "bg-transparent"], result: "bg-transparent" },
    ];
    for (const { values, result } of cases) expect(mergeClassNames(...values), result).toBe(result);
  });
});

describe("kit components", () => {
  it("let a caller's class replace a conflicting default", () => {
    render(
      <>
        <Button className="h-10">Go</Button>
        <Input aria-label="Name" className="h-7 bg-transparent" />
      </>,
    );
    const button = classesOf(screen.getByRole("button", { name: "Go" }));
    expect(button).toContain("h-10");
    expect(button).not.toContain("h-9");
    const input = classesOf(screen.getByRole("textbox", { name: "Name" }));
    expect(input).toEqual(expect.arrayContaining(["h-7", "bg-transparent"]));
    expect(input).not.toContain("h-9");
    expect(input).not.toContain("bg-input/30");
  });

  it("dresses a link as a button without adding a button element", () => {
    render(
      <Button asChild variant="outline" size="sm">
        <a href="#docs">Docs</a>
      </Button>,
    );
    const link = screen.getByRole("link", { name: "Docs" });
    expect(classesOf(link)).toEqual(expect.arrayContaining(["h-8", "border-input"]));
    expect(screen.queryByRole("button")).toBeNull();
  });

  it("renders dialog content with the caller's padding and a labelled close button", async () => {
    const closes: boolean[] = [];
    render(
      <Dialog open onOpenChange={(open) => closes.push(open)}>
        <DialogContent className="p-0" aria-describedby={undefined}>
          <DialogTitle>Settings</DialogTitle>
        </DialogContent>
      </Dialog>,
    );
    const dialog = screen.getByRole("dialog", { name: "Settings" });
    expect(classesOf(dialog)).toContain("p-0");
    expect(classesOf(dialog)).not.toContain("p-6");
    await userEvent.click(screen.getByRole("button", { name: "Close" }));
    await userEvent.keyboard("{Escape}");
    expect(closes).toEqual([false, false]);
  });

  it("marks menu parts with their slots and variants", async () => {
    render(
      <DropdownMenu>
        <DropdownMenuTrigger>Open</DropdownMenuTrigger>
        <DropdownMenuContent>
          <DropdownMenuItem inset>Rename</DropdownMenuItem>
          <DropdownMenuItem variant="destructive">Delete</DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>,
    );
    await userEvent.click(screen.getByText("Open"));
    const rename = screen.getByRole("menuitem", { name: "Rename" });
    const remove = screen.getByRole("menuitem", { name: "Delete" });
    expect(rename.dataset).toMatchObject({ slot: "dropdown-menu-item", inset: "true", variant: "default" });
    expect(remove.dataset).toMatchObject({ slot: "dropdown-menu-item", variant: "destructive" });
    expect(remove.dataset.inset).toBeUndefined();
    expect(screen.getByRole("menu").dataset.slot).toBe("dropdown-menu-content");
  });
});

describe("AgentIcon", () => {
  it("draws the terminal icon for unknown ids and one mark for both Claude ids", () => {
    const markup = (id?: string | null) => render(<AgentIcon id={id} className="size-4" />).container.innerHTML;
    const terminal = markup("terminal");
    for (const id of [undefined, null, "", "vim"]) expect(markup(id), String(id)).toBe(terminal);
    expect(markup("claude")).toBe(markup("claude-bypass"));
    expect(markup("claude")).not.toBe(terminal);
    for (const id of ["terminal", "claude", "codex", "gemini", "pi", "droid", "opencode"]) {
      const svg = render(<AgentIcon id={id} className="size-4" />).container.querySelector("svg");
      expect(svg?.getAttribute("aria-hidden"), id).toBe("true");
      expect(classesOf(svg!), id).toContain("size-4");
    }
  });
});
