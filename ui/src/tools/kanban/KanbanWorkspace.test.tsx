import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeBackend, type FakeBackend } from "@/ipc/testing";
import { KanbanWorkspace } from "./KanbanWorkspace";

// No delete is confirmed unless a test says so.
const refuse = async () => false;

const BOARD = JSON.stringify({
  version: 1,
  columns: [
    {
      id: "todo",
      title: "To do",
      tasks: [
        { id: "t1", title: "Write docs", description: "", priority: "low", owner: "agent" },
        { id: "bad", title: "Skipped", priority: "urgent", description: "" },
      ],
    },
    { id: "done", title: "Done", tasks: [] },
  ],
});

let backend: FakeBackend;
let saved: string[];

beforeEach(() => {
  backend = installFakeBackend();
  saved = [];
  backend.handle("load_kanban_board", () => BOARD);
  backend.handle("save_kanban_board", (args) => {
    saved.push(args.value as string);
    return null;
  });
});

afterEach(() => backend.uninstall());

describe("KanbanWorkspace", () => {
  it("shows the normalised board and saves each change as the whole board", async () => {
    const user = userEvent.setup();
    render(<KanbanWorkspace spaceId="s1" confirm={refuse} />);
    expect(await screen.findByText("Write docs")).toBeInTheDocument();
    expect(screen.queryByText("Skipped")).not.toBeInTheDocument();
    expect(screen.getByText("Local save")).toBeInTheDocument();

    const todo = screen.getByRole("region", { name: "To do" });
    await user.click(within(todo).getByText("Add task"));
    const add = within(todo).getByRole("button", { name: "Add" });
    expect(add).toBeDisabled();
    await user.type(within(todo).getByPlaceholderText("Task title"), "  Ship it  ");
    await user.selectOptions(within(todo).getByLabelText("Priority"), "High priority");
    await user.click(add);
    await waitFor(() => expect(saved).toHaveLength(1));
    const afterAdd = JSON.parse(saved[0]);
    expect(afterAdd.columns[0].tasks).toHaveLength(2);
    expect(afterAdd.columns[0].tasks[0]).toEqual({
      id: "t1",
      title: "Write docs",
      description: "",
      priority: "low",
      owner: "agent",
    });
    expect(afterAdd.columns[0].tasks[1]).toMatchObject({ title: "Ship it", description: "", priority: "high" });
    expect(Object.keys(afterAdd.columns[0].tasks[1])).toEqual(["id", "title", "description", "priority"]);

    await user.selectOptions(screen.getByLabelText("Move Write docs"), "Done");
    await waitFor(() => expect(saved).toHaveLength(2));
    const afterMove = JSON.parse(saved[1]);
    expect(afterMove.columns.map((c: { tasks: { id: string }[] }) => c.tasks.map((t) => t.id))).toEqual([
      [afterAdd.columns[0].tasks[1].id],
      ["t1"],
    ]);
    await waitFor(() => expect(screen.getByText("Local save")).toBeInTheDocument());
  });

  it("asks before deleting a column, not before deleting a task", async () => {
    const user = userEvent.setup();
    const confirm = vi.fn().mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    render(<KanbanWorkspace spaceId="s1" confirm={confirm} />);
    await screen.findByText("Write docs");

    await user.click(screen.getByRole("button", { name: "Delete task" }));
    await waitFor(() => expect(saved).toHaveLength(1));
    expect(confirm).not.toHaveBeenCalled();

    const deleteDone = within(screen.getByRole("region", { name: "Done" })).getByRole("button", {
      name: "Delete column",
    });
    await user.click(deleteDone);
    expect(confirm).toHaveBeenCalledWith({
      title: "Delete column",
      description: "Delete this column and all of its tasks?",
      confirmLabel: "Delete",
      destructive: true,
    });
    expect(saved).toHaveLength(1);
    await user.click(deleteDone);
    await waitFor(() => expect(saved).toHaveLength(2));
    expect(JSON.parse(saved[1]).columns.map((c: { id: string }) => c.id)).toEqual(["todo"]);
    // With one column left there is nowhere to move a task.
    expect(screen.queryByLabelText(/^Move /)).not.toBeInTheDocument();
  });

  it("says why a board could not be read and stays read-only until a reload succeeds", async () => {
    const user = userEvent.setup();
    let fail = true;
    backend.handle("load_kanban_board", () => {
      if (fail) throw "Permission denied (os error 13)";
      return BOARD;
    });
    render(<KanbanWorkspace spaceId="s1" confirm={refuse} />);
    expect(await screen.findByText("Read failed")).toBeInTheDocument();
    expect(screen.getByText("Local JSON file could not be read: Permission denied (os error 13)")).toBeInTheDocument();
    expect(screen.queryByText("Save failed")).not.toBeInTheDocument();
    expect(screen.queryByText("Local JSON file could not be saved.")).not.toBeInTheDocument();
    expect(screen.getByText("No columns yet")).toBeInTheDocument();
    expect(screen.queryByText("New column")).not.toBeInTheDocument();
    expect(screen.queryByText("Create column")).not.toBeInTheDocument();

    fail = false;
    await user.click(screen.getByRole("button", { name: "Reload" }));
    expect(await screen.findByText("Write docs")).toBeInTheDocument();
    expect(screen.getByText("New column")).toBeInTheDocument();
    expect(screen.queryByText(/could not be read/)).not.toBeInTheDocument();
    expect(saved).toEqual([]);
  });

  it("applies an agent's board for this space only", async () => {
    render(<KanbanWorkspace spaceId="s1" onMentionTask={() => {}} confirm={refuse} />);
    await screen.findByText("Write docs");
    const agentBoard = {
      version: 1,
      columns: [{ id: "c", title: "Agent column", tasks: [{ id: "a1", priority: "medium", title: "From agent", description: "d" }] }],
    };
    act(() => backend.emit("ai-control-state-changed", { area: "kanban", spaceId: "other", data: { version: 1, columns: [] } }));
    expect(screen.getByText("Write docs")).toBeInTheDocument();
    act(() => backend.emit("ai-control-state-changed", { area: "kanban", spaceId: "s1", data: agentBoard }));
    expect(screen.getByText("From agent")).toBeInTheDocument();
    expect(screen.getByText("Local save")).toBeInTheDocument();
    // Data that is absent or no board object only marks the status; the shown board stays.
    for (const data of [undefined, null, "text", [1]]) {
      act(() => backend.emit("ai-control-state-changed", { area: "kanban", spaceId: "s1", data }));
      expect(screen.getByText("Save failed")).toBeInTheDocument();
      expect(screen.getByText("From agent")).toBeInTheDocument();
    }
    expect(saved).toEqual([]);
  });

  it("creates a column from the trimmed text, and mentions a task", async () => {
    const user = userEvent.setup();
    const mentioned: string[] = [];
    render(<KanbanWorkspace spaceId="s1" onMentionTask={(task) => mentioned.push(task.id)} confirm={refuse} />);
    await screen.findByText("Write docs");
    await user.click(screen.getByRole("button", { name: "Mention task in the active terminal" }));
    expect(mentioned).toEqual(["t1"]);
    expect(saved).toEqual([]);

    await user.click(screen.getByText("New column"));
    await user.type(screen.getByPlaceholderText("For example: In progress"), "  Review {Enter}");
    await waitFor(() => expect(saved).toHaveLength(1));
    expect(JSON.parse(saved[0]).columns.map((c: { title: string }) => c.title)).toEqual(["To do", "Done", "Review"]);
    expect(screen.queryByPlaceholderText("For example: In progress")).not.toBeInTheDocument();
  });

  it("refuses edits while another space's board is loading", async () => {
    const user = userEvent.setup();
    let finishLoad: ((text: string) => void) | null = null;
    const view = render(<KanbanWorkspace spaceId="s1" confirm={refuse} />);
    await screen.findByText("Write docs");
    backend.handle("load_kanban_board", () => new Promise<string>((resolve) => (finishLoad = resolve)));
    view.rerender(<KanbanWorkspace spaceId="s2" confirm={refuse} />);
    await waitFor(() => expect(finishLoad).not.toBeNull());
    expect(screen.getByText("Loading")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Delete task" }));
    expect(saved).toEqual([]);
    act(() => finishLoad!(JSON.stringify({ version: 1, columns: [] })));
    expect(await screen.findByText("No columns yet")).toBeInTheDocument();
    expect(saved).toEqual([]);
  });
});
