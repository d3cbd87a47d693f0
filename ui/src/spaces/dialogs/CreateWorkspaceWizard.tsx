// The three-step wizard that builds a new space's creation request: identity, project folder,
// then grid and startup agents.
import { useState } from "react";
import { ArrowLeft, ArrowRight, Check, Minus, Plus } from "lucide-react";
import { Button, Dialog, DialogContent, mergeClassNames } from "@/kit";
import { clampGridSize } from "@/panes/paneTree";
import type { CreateSpaceRequest } from "../spacesModel";
import { commandsForSlots, totalAgents, type AgentCounts } from "./agentCounts";
import {
  DialogAside,
  FolderField,
  GridPreview,
  IconUpload,
  NameAndColor,
  PreviewCard,
  StartupAgentsSection,
  StartupOrder,
  UrlField,
} from "./SpaceFormParts";
import { DEFAULT_HUE, layoutPresets, wizardSteps } from "./spaceOptions";

export interface CreateWorkspaceWizardProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onCreate: (request: CreateSpaceRequest) => void;
}

type Step = 1 | 2 | 3;

export function CreateWorkspaceWizard({ open, onOpenChange, onCreate }: CreateWorkspaceWizardProps) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="flex max-h-[86vh] min-h-[620px] max-w-[896px] overflow-hidden p-0">
        {/* Mounted only while open, so every close starts the next run from scratch. */}
        <WizardBody
          onCreate={(request) => {
            onCreate(request);
            onOpenChange(false);
          }}
        />
      </DialogContent>
    </Dialog>
  );
}

function WizardBody({ onCreate }: { onCreate: (request: CreateSpaceRequest) => void }) {
  const [step, setStep] = useState<Step>(1);
  const [name, setName] = useState("");
  const [hue, setHue] = useState<number>(DEFAULT_HUE);
  const [icon, setIcon] = useState<string | null>(null);
  const [folder, setFolder] = useState("");
  const [grid, setGrid] = useState({ rows: 1, cols: 1 });
  const [url, setUrl] = useState("");
  const [counts, setCounts] = useState<AgentCounts>({});

  const named = name.trim() !== "";
  const paneCount = grid.rows * grid.cols;
  const assigned = totalAgents(counts);
  const slots = commandsForSlots(counts, paneCount);
  const displayName = name.trim() || "New workspace";
  const current = wizardSteps[step - 1];

  const goTo = (next: Step) => {
    if (next === 1 || named) setStep(next);
  };
  const create = () => {
    const request: CreateSpaceRequest = { name, hue, terminalGrid: { ...grid }, startupCommands: slots };
    if (url.trim() !== "") request.defaultUrl = url.trim();
    if (folder.trim() !== "") request.workdir = folder.trim();
    if (icon) request.iconDataUrl = icon;
    onCreate(request);
  };
  const setGridSize = (key: "rows" | "cols", value: number) => setGrid((previous) => ({ ...previous, [key]: clampGridSize(value) }));

  return (
    <>
      <DialogAside
        width={280}
        glowSize={224}
        hue={hue}
        caption="Workspace setup"
        title="Create workspace"
        description="Name, folder, terminals and agents of a new workspace"
      >
        <PreviewCard name={displayName} hue={hue} icon={icon} folder={folder} panes={paneCount} agents={assigned}>
          <GridPreview rows={grid.rows} cols={grid.cols} hue={hue} className="h-28 w-full" />
        </PreviewCard>
        <nav className="relative flex flex-col gap-1" aria-label="Steps">
          {wizardSteps.map((each) => (
            <button
              key={each.step}
              type="button"
              aria-current={each.step === step ? "step" : undefined}
              disabled={each.step !== 1 && !named}
              className={mergeClassNames(
                "flex items-center gap-2 rounded-md px-2 py-1.5 text-left text-xs text-muted-foreground hover:bg-sidebar-accent disabled:opacity-50",
                each.step === step && "bg-sidebar-accent text-foreground",
              )}
              onClick={() => goTo(each.step)}
            >
              <span className="flex size-5 items-center justify-center rounded-full border border-border text-[10px]">
                {each.step < step ? <Check className="size-3 text-primary" aria-label="done" /> : each.step}
              </span>
              {each.title}
            </button>
          ))}
        </nav>
        <div className="relative flex flex-col gap-2">
          <p className="text-[11px] font-medium tracking-wide text-muted-foreground uppercase">Startup order</p>
          <StartupOrder commands={slots} />
        </div>
      </DialogAside>

      <section className="flex min-w-0 flex-1 flex-col">
        <header className="flex flex-col gap-2 border-b border-border px-6 pt-5 pb-4">
          <p className="text-xs text-muted-foreground">
            Step {step} of {wizardSteps.length}
          </p>
          <div className="flex items-center gap-2">
            <h3 className="text-base font-semibold">{current.title}</h3>
            <span className="brand-glow-pill rounded-full border px-2 py-0.5 text-[11px]">{current.detail}</span>
          </div>
          <div className="flex gap-1.5">
            {wizardSteps.map((each) => (
              <span key={each.step} className={mergeClassNames("h-1 flex-1 rounded-full bg-muted", each.step <= step && "bg-primary")} />
            ))}
          </div>
        </header>

        <div key={step} className="wizard-step-enter min-h-0 flex-1 overflow-y-auto px-6 py-5">
          {step === 1 && (
            <div className="flex flex-col gap-5">
              <IconUpload name={displayName} hue={hue} icon={icon} size={112} onChange={setIcon} />
              <NameAndColor
                id="wizard-name"
                large
                name={name}
                onNameChange={setName}
                onEnter={() => goTo(2)}
                hue={hue}
                onHueChange={setHue}
              />
            </div>
          )}
          {step === 2 && (
            <div className="flex flex-col gap-3">
              <h4 className="text-sm font-semibold">Project folder</h4>
              <p className="text-xs text-muted-foreground">
                Terminals, editor, git, and app launcher use this directory as the workspace root.
              </p>
              <FolderField value={folder} onChange={setFolder} onEnter={() => goTo(3)} />
            </div>
          )}
          {step === 3 && (
            <div className="flex flex-col gap-6">
              <div className="flex flex-col gap-2">
                <div className="flex items-baseline justify-between">
                  <h4 className="text-sm font-semibold">Terminal layout</h4>
                  <span className="text-xs text-muted-foreground">{paneCount} panes</span>
                </div>
                <div className="grid grid-cols-4 gap-2">
                  {layoutPresets.map((preset) => {
                    const chosen = preset.rows === grid.rows && preset.cols === grid.cols;
                    return (
                      <button
                        key={preset.label}
                        type="button"
                        aria-pressed={chosen}
                        className={mergeClassNames(
                          "flex flex-col items-center gap-2 rounded-lg border border-border p-2 text-xs hover:bg-accent",
                          chosen && "brand-glow-border bg-accent",
                        )}
                        onClick={() => setGrid({ rows: preset.rows, cols: preset.cols })}
                      >
                        <GridPreview rows={preset.rows} cols={preset.cols} hue={hue} className="h-8 w-12" />
                        {preset.label}
                      </button>
                    );
                  })}
                </div>
              </div>
              <div className="flex flex-col gap-2">
                <h4 className="text-sm font-semibold">Custom grid</h4>
                <div className="flex items-center gap-4">
                  <GridPreview rows={grid.rows} cols={grid.cols} hue={hue} className="h-28 flex-1" />
                  <div className="flex flex-col gap-2">
                    <Stepper label="Rows" value={grid.rows} onChange={(value) => setGridSize("rows", value)} />
                    <Stepper label="Cols" value={grid.cols} onChange={(value) => setGridSize("cols", value)} />
                  </div>
                </div>
              </div>
              <StartupAgentsSection
                counts={counts}
                paneCount={paneCount}
                columns={3}
                note="Assigned left to right, row by row. Empty slots stay as plain terminals."
                onCountsChange={setCounts}
              />
              <UrlField id="wizard-url" hint="(optional)" value={url} onChange={setUrl} onEnter={create} />
            </div>
          )}
        </div>

        <footer className="flex items-center justify-between border-t border-border px-6 py-4">
          <Button variant="ghost" disabled={step === 1} onClick={() => setStep((step - 1) as Step)}>
            <ArrowLeft aria-hidden="true" />
            Back
          </Button>
          {step < 3 ? (
            <Button disabled={step === 1 && !named} onClick={() => goTo((step + 1) as Step)}>
              Next
              <ArrowRight aria-hidden="true" />
            </Button>
          ) : (
            <Button onClick={create}>
              <Check aria-hidden="true" />
              Create workspace
            </Button>
          )}
        </footer>
      </section>
    </>
  );
}

function Stepper({ label, value, onChange }: { label: string; value: number; onChange: (value: number) => void }) {
  return (
    <div className="flex items-center gap-2">
      <span className="w-10 text-xs text-muted-foreground">{label}</span>
      <Button variant="outline" size="icon" className="size-7" aria-label={`Fewer ${label}`} disabled={value <= 1} onClick={() => onChange(value - 1)}>
        <Minus aria-hidden="true" />
      </Button>
      <span className="w-5 text-center text-sm tabular-nums" data-testid={`stepper-${label}`}>
        {value}
      </span>
      <Button variant="outline" size="icon" className="size-7" aria-label={`More ${label}`} disabled={value >= 5} onClick={() => onChange(value + 1)}>
        <Plus aria-hidden="true" />
      </Button>
    </div>
  );
}
