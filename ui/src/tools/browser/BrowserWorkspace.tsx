// The Browser tab of the tool panel: a toolbar and a frame over which the space's child web view
// floats; outside the desktop shell an inline frame takes the view's place.
import { useRef, useState, type ButtonHTMLAttributes, type RefObject } from "react";
import {
  ArrowLeft,
  ArrowRight,
  Camera,
  CircleX,
  Globe,
  Lock,
  Maximize2,
  Minimize2,
  RotateCw,
  TriangleAlert,
  X,
} from "lucide-react";
import { prepareRegionScreenshot } from "@/ipc/screenshot";
import { mergeClassNames } from "@/kit";
import { normaliseAddress } from "./address";
import { useBrowser } from "./useBrowser";

export interface BrowserWorkspaceProps {
  spaceId: string;
  defaultUrl?: string;
  isVisible?: boolean;
  isOverlayOpen?: boolean;
}

/** A new space starts a new view from scratch: its own address, web view and error. */
export function BrowserWorkspace(props: BrowserWorkspaceProps) {
  return <SpaceBrowser key={props.spaceId} {...props} />;
}

const FRAME_SANDBOX = "allow-same-origin allow-scripts allow-forms allow-popups allow-downloads";

function SpaceBrowser({ spaceId, defaultUrl, isVisible = true, isOverlayOpen = false }: BrowserWorkspaceProps) {
  const frame = useRef<HTMLDivElement>(null);
  const addressInput = useRef<HTMLInputElement>(null);
  const browser = useBrowser({ spaceId, defaultUrl, shown: isVisible && !isOverlayOpen, frame, addressInput });
  const pageAddress = normaliseAddress(browser.address);

  return (
    <div
      className={mergeClassNames(
        "relative flex h-full min-h-0 flex-col bg-background",
        browser.fullWindow && "fixed inset-0 z-50",
      )}
      data-full-window={browser.fullWindow}
    >
      {browser.loading && (
        <div
          role="progressbar"
          aria-label="Loading"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(browser.progress)}
          className="absolute top-0 left-0 z-10 h-0.5 bg-brand shadow-[0_0_8px_var(--brand)] transition-[width] duration-100"
          style={{ width: `${browser.progress}%` }}
        />
      )}
      <div className="flex h-10 shrink-0 items-center gap-1 border-b border-border px-2">
        <ToolbarButton title="Back (Alt+Left)" aria-label="Back" onClick={browser.back}>
          <ArrowLeft />
        </ToolbarButton>
        <ToolbarButton title="Forward (Alt+Right)" aria-label="Forward" onClick={browser.forward}>
          <ArrowRight />
        </ToolbarButton>
        {browser.loading ? (
          <ToolbarButton title="Stop" aria-label="Stop" onClick={browser.stop}>
            <X />
          </ToolbarButton>
        ) : (
          <ToolbarButton title="Reload (Ctrl+R)" aria-label="Reload" onClick={browser.reload}>
            <RotateCw />
          </ToolbarButton>
        )}
        <AddressField address={browser.address} input={addressInput} onNavigate={browser.navigate} />
        <ToolbarButton
          title="Screenshot (Ctrl+Shift+S)"
          aria-label="Screenshot"
          onClick={() => void prepareRegionScreenshot().catch(() => {})}
        >
          <Camera />
        </ToolbarButton>
        <ToolbarButton
          title={browser.fullWindow ? "Exit fullscreen (Esc)" : "Fullscreen"}
          aria-label={browser.fullWindow ? "Exit fullscreen" : "Fullscreen"}
          onClick={() => browser.switchFullWindow(!browser.fullWindow)}
        >
          {browser.fullWindow ? <Minimize2 /> : <Maximize2 />}
        </ToolbarButton>
      </div>
      <div
        ref={frame}
        data-testid="browser-frame"
        className="relative m-2 min-h-0 flex-1 overflow-hidden rounded-lg border border-border bg-card"
      >
        {!browser.desktop ? (
          <iframe
            key={pageAddress}
            src={pageAddress}
            title={"Browser for " + spaceId}
            sandbox={FRAME_SANDBOX}
            referrerPolicy="no-referrer"
            className="h-full w-full border-0 bg-white"
          />
        ) : (
          browser.error !== null && <CreationError text={browser.error} onRetry={browser.retry} />
        )}
      </div>
    </div>
  );
}

function ToolbarButton({ className, ...props }: ButtonHTMLAttributes<HTMLButtonElement>) {
  return (
    <button
      type="button"
      className={mergeClassNames(
        "flex size-7 shrink-0 items-center justify-center rounded-md text-muted-foreground " +
          "hover:bg-accent hover:text-foreground [&_svg]:size-4",
        className,
      )}
      {...props}
    />
  );
}

interface AddressFieldProps {
  address: string;
  input: RefObject<HTMLInputElement | null>;
  onNavigate: (text: string) => void;
}

function AddressField({ address, input, onNavigate }: AddressFieldProps) {
  const [focused, setFocused] = useState(false);
  const [editText, setEditText] = useState("");
  const Mark = address.startsWith("https://") ? Lock : Globe;
  const clearable = focused && editText !== "" && editText !== address;

  return (
    <div
      className={
        "flex h-7 min-w-0 flex-1 items-center gap-1.5 rounded-md border border-input bg-input/30 px-2 " +
        "focus-within:ring-1 focus-within:ring-ring"
      }
    >
      <Mark
        className="size-3.5 shrink-0 text-muted-foreground"
        aria-hidden="true"
        data-testid={Mark === Lock ? "address-lock" : "address-globe"}
      />
      <input
        ref={input}
        aria-label="Address"
        className="min-w-0 flex-1 bg-transparent font-mono text-xs text-foreground outline-none placeholder:text-muted-foreground"
        placeholder="https://localhost:3000"
        spellCheck={false}
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="off"
        value={focused ? editText : address}
        onChange={(event) => setEditText(event.target.value)}
        onFocus={(event) => {
          const field = event.currentTarget;
          setFocused(true);
          setEditText(address);
          requestAnimationFrame(() => field.select());
        }}
        onBlur={() => {
          setFocused(false);
          setEditText("");
        }}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            onNavigate(editText);
            event.currentTarget.blur();
          } else if (event.key === "Escape") {
            setEditText(address);
            event.currentTarget.blur();
          }
        }}
      />
      {clearable && (
        <button
          type="button"
          aria-label="Clear address"
          tabIndex={-1}
          className="shrink-0 text-muted-foreground hover:text-foreground"
          onMouseDown={(event) => {
            event.preventDefault();
            setEditText("");
          }}
        >
          <CircleX className="size-3.5" aria-hidden="true" />
        </button>
      )}
    </div>
  );
}

function CreationError({ text, onRetry }: { text: string; onRetry: () => void }) {
  return (
    <div role="alert" className="flex h-full flex-col items-center justify-center gap-2 p-6 text-center">
      <TriangleAlert className="size-6 text-destructive" aria-hidden="true" />
      <div className="text-sm font-medium text-foreground">Failed to load</div>
      <pre className="max-w-full overflow-auto whitespace-pre-wrap text-xs text-muted-foreground">{text}</pre>
      <button
        type="button"
        className="mt-1 rounded-md border border-border px-3 py-1 text-xs text-foreground hover:bg-accent"
        onClick={onRetry}
      >
        retry
      </button>
    </div>
  );
}
