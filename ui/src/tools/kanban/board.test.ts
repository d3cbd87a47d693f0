import { moveTask, newId, normalizeBoard, serializeBoard, type KanbanBoard } from "./board";

const task = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  title: `Task ${id}`,
  description: "",
  priority: "medium",
  ...extra,
});

describe("normalizeBoard", () => {
  it.each<[string, unknown, KanbanBoard]>([
    ["the initial board", { version: 1, columns: [] }, { version: 1, columns: [] }],
    ["an empty array", [], { version: 1, columns: [] }],
    ["null", null, { version: 1, columns: [] }],
    ["columns that are not an array", { version: 1, columns: {} }, { version: 1, columns: [] }],
    ["any version becomes 1", { version: 7, columns: [] }, { version: 1, columns: [] }],
    [
      "columns without a string id or title, or without a task list, are skipped",
      {
        columns: [
          { id: 1, title: "Number id", tasks: [] },
          { id: "b", tasks: [] },
          { id: "c", title: "No tasks" },
          "text",
          { id: "d", title: "Kept", tasks: [], color: "red" },
        ],
      },
      { version: 1, columns: [{ id: "d", title: "Kept", tasks: [] }] },
    ],
    [
      "tasks with an unknown priority or a missing description are skipped; extra members stay",
      {
        columns: [
          {
            id: "c",
            title: "Doing",
            tasks: [
              task("keep", { owner: "agent" }),
              task("urgent", { priority: "urgent" }),
              task("upper", { priority: "High" }),
              { id: "nodesc", title: "x", priority: "low" },
              task("numeric-title", { title: 3 }),
              null,
            ],
          },
        ],
      },
      { version: 1, columns: [{ id: "c", title: "Doing", tasks: [task("keep", { owner: "agent" }) as never] }] },
    ],
  ])("%s", (_name, input, expected) => {
    expect(normalizeBoard(JSON.stringify(input))).toEqual(expected);
  });

  it("throws on text that is not JSON", () => {
    expect(() => normalizeBoard("{not json")).toThrow();
  });

  it("a saved board keeps only listed members of board and columns, and tasks whole", () => {
    const board = normalizeBoard(
      JSON.stringify({ version: 1, extra: true, columns: [{ id: "c", title: "T", wip: 3, tasks: [task("a", { x: 1 })] }] }),
    );
    expect(JSON.parse(serializeBoard(board))).toEqual({
      version: 1,
      columns: [{ id: "c", title: "T", tasks: [task("a", { x: 1 })] }],
    });
    expect(serializeBoard({ version: 1, columns: [] })).toBe('{\n  "version": 1,\n  "columns": []\n}');
  });
});

describe("moveTask", () => {
  const board = normalizeBoard(
    JSON.stringify({
      columns: [
        { id: "todo", title: "To do", tasks: [task("a"), task("b")] },
        { id: "done", title: "Done", tasks: [task("c")] },
      ],
    }),
  );
  const ids = (b: KanbanBoard) => b.columns.map((column) => column.tasks.map((t) => t.id));

  it.each([
    ["to another column appends at its end", "todo", "a", "done", [["b"], ["c", "a"]]],
    ["to its own column does nothing", "todo", "a", "todo", [["a", "b"], ["c"]]],
    ["to a column that is gone does nothing", "todo", "a", "gone", [["a", "b"], ["c"]]],
  ])("%s", (_name, from, taskId, to, expected) => {
    expect(ids(moveTask(board, from, taskId, to))).toEqual(expected);
  });
});

describe("ids", () => {
  it("makes lower-case version-4 UUIDs", () => {
    expect(newId()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});
