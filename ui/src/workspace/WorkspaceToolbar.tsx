// The workspace's top row: the "New terminal" menu on the left; the voice history and
// microphone, Settings and the files toggle on the right.
import { Fragment } from "react";
import { FolderTree, Plus, Settings } from "lucide-react";
import { agentLaunchOptions, type LaunchOption } from "@/agents/agentCatalogue";
import {
  AgentIcon,
  Button,
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
  mergeClassNames,
} from "@/kit";
import { MicrophoneButton } from "@/voice/MicrophoneButton";
import { TranscriptHistoryMenu } from "@/voice/TranscriptHistoryMenu";
import type { VoiceInput } from "@/voice/useVoiceInput";

export interface WorkspaceToolbarProps {
  filesShown: boolean;
  onToggleFiles: () => void;
  onNewTerminal: (option: LaunchOption) => void;
  onOpenSettings?: () => void;
  voice?: VoiceInput;
  activeId?: string | null;
}

export function WorkspaceToolbar({ filesShown, onToggleFiles, onNewTerminal, onOpenSettings, voice, activeId = null }: WorkspaceToolbarProps) {
  const filesLabel = filesShown ? "Hide files" : "Show files";
  return (
    <div className="workspace-toolbar flex h-9 shrink-0 items-center justify-between gap-2 border-b border-border bg-sidebar px-3">
      <div className="flex items-center gap-1">
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button variant="ghost" size="sm" className="h-7" title="New terminal or agent" aria-label="New terminal or agent">
              <Plus aria-hidden="true" />
              <span className="workspace-action-label">New terminal</span>
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent align="start">
            {agentLaunchOptions.map((option, index) => (
              <Fragment key={option.id}>
                <DropdownMenuItem onSelect={() => onNewTerminal(option)}>
                  <AgentIcon id={option.id} className="size-4" />
                  {option.label}
                </DropdownMenuItem>
                {index === 0 && <DropdownMenuSeparator />}
              </Fragment>
            ))}
          </DropdownMenuContent>
        </DropdownMenu>
      </div>
      <div className="flex items-center gap-1">
        {voice && (
          <>
            <TranscriptHistoryMenu history={voice.history} activeId={activeId} onClear={voice.clearHistory} />
            <MicrophoneButton phase={voice.phase} onStart={() => void voice.start()} onStop={() => void voice.stop()} />
          </>
        )}
        {onOpenSettings && (
          <Button variant="ghost" size="icon" className="size-7" title="Settings" aria-label="Settings" onClick={onOpenSettings}>
            <Settings aria-hidden="true" />
          </Button>
        )}
        <Button
          variant="ghost"
          size="sm"
          className={mergeClassNames("h-7", filesShown && "bg-primary/15 text-primary hover:bg-primary/20 hover:text-primary")}
          title={filesLabel}
          aria-label={filesLabel}
          aria-pressed={filesShown}
          onClick={onToggleFiles}
        >
          <FolderTree aria-hidden="true" />
          <span className="workspace-action-label">Files</span>
        </Button>
      </div>
    </div>
  );
}
