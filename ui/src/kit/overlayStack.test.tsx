import { describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { Dialog, DialogContent, DialogTitle } from "./Dialog";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "./DropdownMenu";
import { openOverlayCount, useKitOverlayOpen } from "./overlayStack";

function Flag() {
  return <output data-testid="overlay">{String(useKitOverlayOpen())}</output>;
}

function Page({ dialogs }: { dialogs: boolean[] }) {
  return (
    <>
      <Flag />
      {dialogs.map((open, index) => (
        <Dialog key={index} open={open}>
          <DialogContent aria-describedby={undefined}>
            <DialogTitle>Dialog {index}</DialogTitle>
          </DialogContent>
        </Dialog>
      ))}
      <DropdownMenu>
        <DropdownMenuTrigger>Menu</DropdownMenuTrigger>
        <DropdownMenuContent>
          <DropdownMenuItem>Item</DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
    </>
  );
}

describe("open overlays", () => {
  it("count every open dialog and menu of the kit, and only while open", async () => {
    const flag = () => screen.getByTestId("overlay").textContent;
    const view = render(<Page dialogs={[false, false]} />);
    expect(flag()).toBe("false");

    const steps: { dialogs: boolean[]; count: number }[] = [
      { dialogs: [true, false], count: 1 },
      { dialogs: [true, true], count: 2 },
      { dialogs: [false, true], count: 1 },
      { dialogs: [false, false], count: 0 },
    ];
    for (const step of steps) {
      view.rerender(<Page dialogs={step.dialogs} />);
      expect(openOverlayCount(), step.dialogs.join()).toBe(step.count);
      expect(flag(), step.dialogs.join()).toBe(String(step.count > 0));
    }

    await userEvent.click(screen.getByRole("button", { name: "Menu" }));
    expect(screen.getByRole("menu")).toBeInTheDocument();
    expect(openOverlayCount()).toBe(1);
    await userEvent.keyboard("{Escape}");
    expect(openOverlayCount()).toBe(0);

    view.rerender(<Page dialogs={[true]} />);
    view.unmount();
    expect(openOverlayCount()).toBe(0);
  });
});
